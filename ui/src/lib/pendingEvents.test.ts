import { expect, test } from 'vitest';
import { PendingEvents, REPLAY_WINDOW_MS } from './pendingEvents';

function buffer() {
  const clock = { now: 1000 };
  return { clock, events: new PendingEvents<string>(() => clock.now) };
}

test('the events of the id that arrives replay in arrival order; the others are forgotten', () => {
  const { events } = buffer();
  events.hold(1, 'old hits');
  events.hold(2, 'hits a');
  events.hold(1, 'old done');
  events.hold(2, 'progress');
  events.hold(2, 'hits b');
  events.hold(2, 'done');
  expect(events.claim(2)).toEqual(['hits a', 'progress', 'hits b', 'done']);
  expect({ size: events.size, again: events.claim(1) }).toEqual({ size: 0, again: [] });
});

test('an event waits the replay window and no longer', () => {
  const { clock, events } = buffer();
  events.hold(3, 'first');
  clock.now += 500;
  events.hold(3, 'second');
  clock.now += REPLAY_WINDOW_MS - 500;
  const atLimit = events.claim(3);
  events.hold(3, 'first');
  clock.now += 500;
  events.hold(3, 'second');
  clock.now += REPLAY_WINDOW_MS - 499;
  expect({ atLimit, pastLimit: events.claim(3) }).toEqual({ atLimit: ['first', 'second'], pastLimit: ['second'] });
});

test('expired events are dropped as new ones arrive, so a stream nobody claims stays small', () => {
  const { clock, events } = buffer();
  for (let i = 0; i < 100; i++) {
    events.hold(9, `batch ${i}`);
    clock.now += 100;
  }
  expect(events.size).toBe(REPLAY_WINDOW_MS / 100 + 1);
});

test('an id that never sent anything claims nothing; clear forgets everything', () => {
  const { events } = buffer();
  events.hold(1, 'x');
  const none = events.claim(7);
  events.hold(1, 'y');
  events.clear();
  expect({ none, cleared: events.claim(1) }).toEqual({ none: [], cleared: [] });
});

test('take hands out one id and leaves the others waiting, each in its own time', () => {
  const { clock, events } = buffer();
  events.hold(4, 'progress of 4');
  clock.now += 1000;
  events.hold(5, 'progress of 5');
  events.hold(4, 'done of 4');
  events.hold(5, 'done of 5');
  const four = events.take(4);
  const sizeAfter = events.size;
  clock.now += REPLAY_WINDOW_MS;
  const five = events.take(5);
  expect({ four, sizeAfter, five, left: events.size }).toEqual({
    four: ['progress of 4', 'done of 4'],
    sizeAfter: 2,
    five: ['progress of 5', 'done of 5'],
    left: 0,
  });
});
