import { afterEach, expect, test } from 'vitest';
import { askEarly, dropEarly, takeEarly } from './earlyAnswers';

afterEach(dropEarly);

test('an answer asked for early is handed out once, then the key is free for a fresh call', async () => {
  askEarly('list_dir /home/me', Promise.resolve('early listing'));
  askEarly('list_dir /home/me', Promise.resolve('second ask is ignored'));
  const first = takeEarly<string>('list_dir /home/me');
  expect({ first: await first, again: takeEarly('list_dir /home/me'), other: takeEarly('list_dir /srv') }).toEqual({
    first: 'early listing',
    again: undefined,
    other: undefined,
  });
});

test('a failure reaches whoever takes the answer; one never taken fails quietly', async () => {
  askEarly('list_dir /gone', Promise.reject(new Error('/gone: No such file or directory (os error 2)')));
  askEarly('list_dir /also-gone', Promise.reject(new Error('never taken')));
  await expect(takeEarly('list_dir /gone')).rejects.toThrow('/gone: No such file or directory (os error 2)');
});

test('once start-up ends, nothing asked for early is handed out', () => {
  askEarly('start_path', Promise.resolve('/home/me'));
  dropEarly();
  expect(takeEarly('start_path')).toBeUndefined();
});
