import { afterEach, describe, expect, test, vi } from 'vitest';
import { invoke, listen } from './transport';
import { installBridge, removeBridge } from '../test/bridge';

afterEach(() => {
  removeBridge();
  vi.restoreAllMocks();
});

describe('invoke', () => {
  test('sends the command and its arguments without undefined members', async () => {
    const sent = installBridge(() => null);
    await invoke('rescue_bridge_start', { port: undefined, keep: null, flag: false });
    await invoke('start_path');
    expect(sent).toEqual([
      { cmd: 'rescue_bridge_start', args: { keep: null, flag: false } },
      { cmd: 'start_path', args: {} },
    ]);
    expect(Object.keys(sent[0].args)).toEqual(['keep', 'flag']);
  });

  test('answers what the native side resolved; marked base64 becomes bytes', async () => {
    const answers: Record<string, unknown> = {
      read_slice: { $qvBytes: 'AP8ACg==' },
      empty: { $qvBytes: '' },
      list_dir: { path: '/tmp', parent: '/' },
      // Only an object whose one member is a "$qvBytes" text is a byte answer.
      lookalike: { $qvBytes: 'AA==', other: 1 },
      notText: { $qvBytes: 5 },
    };
    installBridge(({ cmd }) => answers[cmd]);
    expect(await invoke('read_slice')).toEqual(new Uint8Array([0, 255, 0, 10]));
    expect(await invoke('empty')).toEqual(new Uint8Array([]));
    expect(await invoke('list_dir')).toEqual({ path: '/tmp', parent: '/' });
    expect(await invoke('lookalike')).toEqual({ $qvBytes: 'AA==', other: 1 });
    expect(await invoke('notText')).toEqual({ $qvBytes: 5 });
  });

  test('an answer marked as JSON text is parsed; lookalikes pass unchanged', async () => {
    const answers: Record<string, unknown> = {
      list_dir: { $qvJson: '{"path":"/tmp","entries":[{"name":"a \\"b\\""}],"free_bytes":null}' },
      number: { $qvJson: '42' },
      lookalike: { $qvJson: '[1]', other: 1 },
      notText: { $qvJson: [1] },
    };
    installBridge(({ cmd }) => answers[cmd]);
    expect(await invoke('list_dir')).toEqual({ path: '/tmp', entries: [{ name: 'a "b"' }], free_bytes: null });
    expect(await invoke('number')).toBe(42);
    expect(await invoke('lookalike')).toEqual({ $qvJson: '[1]', other: 1 });
    expect(await invoke('notText')).toEqual({ $qvJson: [1] });
  });

  const text = 'Say "hi"\nthen\u2028go: \u201cpattern\u201d';
  const rejections = [
    { name: 'a bare text', reason: 'Command foo not found', expected: 'Command foo not found' },
    { name: 'an Error', reason: new Error('/tmp/x: No such file (os error 2)'), expected: '/tmp/x: No such file (os error 2)' },
    { name: 'an object with a message', reason: { message: 'Nothing selected' }, expected: 'Nothing selected' },
    { name: 'a text with quotes and line breaks', reason: text, expected: text },
    { name: 'an empty text', reason: '', expected: '' },
  ];
  for (const { name, reason, expected } of rejections) {
    test(`a rejection with ${name} becomes an Error carrying the exact text`, async () => {
      installBridge(() => Promise.reject(reason));
      const error = await invoke('foo').catch((e: unknown) => e);
      expect(error).toBeInstanceOf(Error);
      expect((error as Error).message).toBe(expected);
    });
  }

  test('a handler that throws at once still rejects rather than throwing', async () => {
    window.webkit = {
      messageHandlers: {
        invoke: {
          postMessage() {
            throw new Error('cannot be cloned');
          },
        },
      },
    };
    const call = invoke('foo', { f: () => 1 });
    await expect(call).rejects.toThrow(new Error('cannot be cloned'));
  });

  test('rejects with "No native bridge" outside the program', async () => {
    await expect(invoke('start_path')).rejects.toThrow(new Error('No native bridge'));
  });
});

describe('events', () => {
  const emit = (name: string, payload: string) => window.__qvEvent!(name, payload);

  test('every listener of a name gets the parsed payload; other names get nothing', () => {
    const first: unknown[] = [];
    const second: unknown[] = [];
    const other: unknown[] = [];
    const stops = [
      listen('find-done', (p) => first.push(p)),
      listen('find-done', (p) => second.push(p)),
      listen('transfer-done', (p) => other.push(p)),
    ];
    emit('find-done', '{"id":3,"error":null,"current":"a\\u2028b"}');
    stops.forEach((stop) => stop());
    const expected = [{ id: 3, error: null, current: 'a\u2028b' }];
    expect({ first, second, other }).toEqual({ first: expected, second: expected, other: [] });
  });

  test('a listener that throws does not stop the others', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: unknown[] = [];
    const stops = [
      listen('find-hits', () => {
        throw new Error('broken');
      }),
      listen('find-hits', (p) => seen.push(p)),
    ];
    expect(() => emit('find-hits', '[1]')).not.toThrow();
    stops.forEach((stop) => stop());
    expect(seen).toEqual([[1]]);
  });

  test('unlisten removes only its own registration, also of the same function', () => {
    const seen: number[] = [];
    const handler = (p: number) => seen.push(p);
    const stopFirst = listen('transfer-progress', handler);
    const stopSecond = listen('transfer-progress', handler);
    emit('transfer-progress', '1');
    stopFirst();
    stopFirst();
    emit('transfer-progress', '2');
    stopSecond();
    emit('transfer-progress', '3');
    expect(seen).toEqual([1, 1, 2]);
  });

  test('a listener that unlistens while called does not make its neighbour miss the event', () => {
    const seen: string[] = [];
    const stop = listen('find-progress', () => {
      seen.push('first');
      stop();
    });
    const stopSecond = listen('find-progress', () => seen.push('second'));
    emit('find-progress', '{}');
    emit('find-progress', '{}');
    stopSecond();
    expect(seen).toEqual(['first', 'second', 'second']);
  });

  test('an unreadable payload is dropped without reaching listeners', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: unknown[] = [];
    const stop = listen('find-done', (p) => seen.push(p));
    expect(() => emit('find-done', '{not json')).not.toThrow();
    stop();
    expect(seen).toEqual([]);
  });
});
