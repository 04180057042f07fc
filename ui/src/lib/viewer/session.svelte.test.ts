import { afterEach, describe, expect, test, vi } from 'vitest';
import { COPY_MESSAGE_MS, ViewerSession, type ViewerBackend, type ViewerFile } from './session.svelte';

interface Pending<T> {
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

// A native side whose answers the test gives, in any order, when it likes.
class HeldBackend implements ViewerBackend {
  calls: string[] = [];
  reads: Pending<Uint8Array>[] = [];
  extracts: Pending<string>[] = [];
  addresses: Pending<string>[] = [];
  media: Pending<string>[] = [];

  readSlice(path: string, offset: number, len: number) {
    this.calls.push(`read_slice ${path} ${offset} ${len}`);
    return new Promise<Uint8Array>((resolve, reject) => this.reads.push({ resolve, reject }));
  }
  tempExtract(path: string) {
    this.calls.push(`temp_extract ${path}`);
    return new Promise<string>((resolve, reject) => this.extracts.push({ resolve, reject }));
  }
  cancelTempExtract(path: string) {
    this.calls.push(`cancel ${path}`);
    return Promise.resolve(null);
  }
  assetAddress(path: string) {
    this.calls.push(`asset ${path}`);
    return new Promise<string>((resolve, reject) => this.addresses.push({ resolve, reject }));
  }
  mediaAddress(path: string) {
    this.calls.push(`media ${path}`);
    return new Promise<string>((resolve, reject) => this.media.push({ resolve, reject }));
  }
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const bytes = (...values: number[]) => Uint8Array.from(values);
const text = (value: string) => new TextEncoder().encode(value);
const file = (path: string, more: Partial<ViewerFile> = {}): ViewerFile => {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  return { path, name, size: 100, ext: dot > 0 ? name.slice(dot + 1).toLowerCase() : '', ...more };
};

function open(viewed: ViewerFile) {
  const backend = new HeldBackend();
  const session = new ViewerSession(viewed, backend);
  session.start();
  return { backend, session };
}

afterEach(() => {
  vi.useRealTimers();
});

describe('the first mode', () => {
  const zeroAt = (at: number) => {
    const content = new Uint8Array(10_000).fill(0x41);
    content[at] = 0;
    return content;
  };
  const cases: { name: string; viewed: ViewerFile; content: Uint8Array; before: number; after: number }[] = [
    { name: 'report.log holding a NUL opens as text', viewed: file('/p/report.log'), content: bytes(0x61, 0, 0x62), before: 1, after: 1 },
    { name: 'no known extension, a NUL at byte 8,192: hex', viewed: file('/p/core.dump'), content: zeroAt(8_191), before: 1, after: 2 },
    { name: 'no known extension, the only NUL at byte 8,193: text', viewed: file('/p/core.dump'), content: zeroAt(8_192), before: 1, after: 1 },
    { name: 'a remote PNG is chosen by its bytes', viewed: file('qv://c1/a.png'), content: bytes(0x89, 0x50, 0x4e, 0x47, 0, 0), before: 1, after: 2 },
    { name: 'an SVG opens as an image', viewed: file('/p/logo.svg'), content: text('<svg/>'), before: 3, after: 3 },
    { name: 'a PDF opens as PDF whatever its bytes', viewed: file('/p/a.pdf'), content: bytes(0, 0, 0), before: 6, after: 6 },
    { name: 'an empty file without extension: text', viewed: file('/p/empty'), content: bytes(), before: 1, after: 1 },
  ];
  for (const { name, viewed, content, before, after } of cases) {
    test(name, async () => {
      const { backend, session } = open(viewed);
      const whileReading = session.mode;
      backend.reads[0].resolve(content);
      await settle();
      expect({ whileReading, after: session.mode }).toEqual({ whileReading: before, after });
    });
  }

  test('a failed read of a file without extension gives text', async () => {
    const { backend, session } = open(file('/p/core'));
    backend.reads[0].reject(new Error('/p/core: Permission denied (os error 13)'));
    await settle();
    expect({ mode: session.mode, body: session.body }).toEqual({ mode: 1, body: 'text' });
  });

  test('a mode the user picked while the read ran is kept', async () => {
    const { backend, session } = open(file('/p/core'));
    session.setMode(3);
    backend.reads[0].resolve(bytes(0, 1, 2));
    await settle();
    expect(session.mode).toBe(3);
  });
});

describe('what is asked of the native side', () => {
  const cases = [
    {
      name: 'a local file: one read of the first MiB, and its own path registered at once',
      path: '/home/me/a b.png',
      expected: ['read_slice /home/me/a b.png 0 1048576', 'asset /home/me/a b.png'],
    },
    {
      name: 'an archive member: a read and a local copy, started together',
      path: '/home/me/pics.ZIP!/d/photo.jpg',
      expected: ['read_slice /home/me/pics.ZIP!/d/photo.jpg 0 1048576', 'temp_extract /home/me/pics.ZIP!/d/photo.jpg'],
    },
    { name: 'a remote file: only the read', path: 'qv://c1/a.png', expected: ['read_slice qv://c1/a.png 0 1048576'] },
    {
      name: 'a local sound: its media address as well',
      path: '/home/me/a b.wav',
      expected: ['read_slice /home/me/a b.wav 0 1048576', 'media /home/me/a b.wav', 'asset /home/me/a b.wav'],
    },
    { name: 'a remote video: only the read', path: 'qv://c1/a.mp4', expected: ['read_slice qv://c1/a.mp4 0 1048576'] },
  ];
  for (const { name, path, expected } of cases) {
    test(name, () => expect(open(file(path)).backend.calls).toEqual(expected));
  }

  test('an archive member is shown from the address of its local copy', async () => {
    const { backend, session } = open(file('/p/pics.zip!/photo.jpg'));
    expect({ mode: session.mode, address: session.address }).toEqual({ mode: 3, address: '' });
    backend.extracts[0].resolve('/tmp/view/1/photo.jpg');
    await settle();
    backend.addresses[0].resolve('asset://localhost/tmp/view/1/photo.jpg');
    await settle();
    expect({ calls: backend.calls.at(-1), local: session.localSource, address: session.address, body: session.body }).toEqual({
      calls: 'asset /tmp/view/1/photo.jpg',
      local: '/tmp/view/1/photo.jpg',
      address: 'asset://localhost/tmp/view/1/photo.jpg',
      body: 'image',
    });
  });
});

describe('the media address', () => {
  test('an archive member plays from the media address of its local copy', async () => {
    const { backend, session } = open(file('/p/songs.zip!/a.ogg'));
    backend.extracts[0].resolve('/tmp/view/2/a.ogg');
    await settle();
    backend.media[0].resolve('http://127.0.0.1:4000/0f');
    backend.addresses[0].resolve('asset://localhost/tmp/view/2/a.ogg');
    await settle();
    expect({ calls: backend.calls.slice(2), media: session.mediaAddress, address: session.address, body: session.body }).toEqual({
      calls: ['media /tmp/view/2/a.ogg', 'asset /tmp/view/2/a.ogg'],
      media: 'http://127.0.0.1:4000/0f',
      address: 'asset://localhost/tmp/view/2/a.ogg',
      body: 'audio',
    });
  });

  test('asked once, when the user first switches to Media', async () => {
    const { backend, session } = open(file('/p/a.png'));
    await settle();
    const beforeMedia = backend.media.length;
    session.setMode(4);
    session.setMode(3);
    session.setMode(4);
    backend.media[0].resolve('http://127.0.0.1:4000/aa');
    await settle();
    expect({ beforeMedia, asked: backend.calls.filter((c) => c.startsWith('media')), media: session.mediaAddress }).toEqual({
      beforeMedia: 0,
      asked: ['media /p/a.png'],
      media: 'http://127.0.0.1:4000/aa',
    });
  });

  test('a refusal is shown in Text; an answer after closing changes nothing', async () => {
    const refused = open(file('/p/a.wav'));
    refused.backend.media[0].reject(new Error('Media playback is not available'));
    await settle();
    refused.session.setMode(1);
    const late = open(file('/p/b.wav'));
    late.session.close();
    late.backend.media[0].resolve('http://127.0.0.1:4000/bb');
    await settle();
    expect({ error: refused.session.error, shown: refused.session.showError, late: late.session.mediaAddress }).toEqual({
      error: 'Media playback is not available',
      shown: true,
      late: '',
    });
  });
});

describe('failures', () => {
  test('a failed read: its text unchanged, an empty text block, the notice when the file is large', async () => {
    const { backend, session } = open(file('/p/big.txt', { size: 5_000_000 }));
    backend.reads[0].reject(new Error('/p/big.txt: Permission denied (os error 13)'));
    await settle();
    expect({ error: session.error, showError: session.showError, text: session.text, notice: session.notice }).toEqual({
      error: '/p/big.txt: Permission denied (os error 13)',
      showError: true,
      text: '',
      notice: 'Showing the first 1.0 MB of 5.0 MB.',
    });
  });

  test('a failed copy-out: the other modes have no address, Text and Hex show the text', async () => {
    const { backend, session } = open(file('/p/a.zip!/x.png'));
    backend.reads[0].resolve(bytes(1, 2));
    backend.extracts[0].reject(new Error('Command temp_extract not found'));
    await settle();
    const inImage = { showError: session.showError, address: session.address };
    session.setMode(2);
    expect({ inImage, inHex: session.showError, error: session.error }).toEqual({
      inImage: { showError: false, address: '' },
      inHex: true,
      error: 'Command temp_extract not found',
    });
  });

  test('of two failures the one that ends later is shown', async () => {
    const { backend, session } = open(file('/p/a.zip!/x.bin'));
    backend.extracts[0].reject(new Error('extract failed'));
    await settle();
    backend.reads[0].reject(new Error('read failed'));
    await settle();
    expect(session.error).toBe('read failed');
  });

  test('a refused registration is shown like a failed copy', async () => {
    const { backend, session } = open(file('/p/a.html'));
    backend.addresses[0].reject(new Error('Not a local file: /p/a.html'));
    await settle();
    expect({ address: session.address, error: session.error }).toEqual({ address: '', error: 'Not a local file: /p/a.html' });
  });
});

describe('the body', () => {
  const cases: { name: string; path: string; mode: 1 | 2 | 3 | 4 | 5 | 6; body: string }[] = [
    { name: 'a remote file in Image', path: 'qv://c1/a.png', mode: 3, body: 'needsLocalCopy' },
    { name: 'a remote file in PDF', path: 'qv://c1/a.pdf', mode: 6, body: 'needsLocalCopy' },
    { name: 'a remote file in Hex', path: 'qv://c1/a.png', mode: 2, body: 'hex' },
    { name: 'Media on a text file is a video player', path: '/p/a.txt', mode: 4, body: 'video' },
    { name: 'Media on an audio file is an audio player', path: '/p/a.ogg', mode: 4, body: 'audio' },
    { name: 'Text on an SVG', path: '/p/a.svg', mode: 1, body: 'text' },
    { name: 'HTML', path: '/p/a.html', mode: 5, body: 'html' },
  ];
  for (const { name, path, mode, body } of cases) {
    test(name, () => {
      const { session } = open(file(path));
      session.setMode(mode);
      expect(session.body).toBe(body);
    });
  }

  test('text drops a byte-order mark; hex dumps the same bytes', async () => {
    const { backend, session } = open(file('/p/a.txt'));
    backend.reads[0].resolve(bytes(0xef, 0xbb, 0xbf, 0x68, 0x69));
    await settle();
    expect({ text: session.text, hex: session.hex.slice(0, 24) }).toEqual({ text: 'hi', hex: '00000000  ef bb bf 68 69' });
  });

  test('an empty file: empty text and no notice', async () => {
    const { backend, session } = open(file('/p/empty.txt', { size: 0 }));
    backend.reads[0].resolve(bytes());
    await settle();
    expect({ text: session.text, notice: session.notice, error: session.error }).toEqual({ text: '', notice: null, error: '' });
  });

  test('a file of exactly 1 MiB: no notice in Text, the notice in Hex', async () => {
    const { backend, session } = open(file('/p/a.txt', { size: 1_048_576 }));
    const whileReading = session.notice;
    backend.reads[0].resolve(new Uint8Array(1_048_576));
    await settle();
    const inText = session.notice;
    session.setMode(2);
    expect({ whileReading, inText, inHex: session.notice }).toEqual({
      whileReading: null,
      inText: null,
      inHex: 'Showing the first 131 KB of 1.0 MB.',
    });
  });
});

describe('after the viewer closed', () => {
  test('late answers change nothing', async () => {
    const { backend, session } = open(file('/p/a.zip!/core'));
    session.close();
    backend.reads[0].resolve(bytes(0, 0));
    backend.extracts[0].resolve('/tmp/x/core');
    await settle();
    // The copy still being made when the viewer closed is cancelled; nothing else is asked.
    expect({ mode: session.mode, buffer: session.buffer, local: session.localSource, calls: backend.calls }).toEqual({
      mode: 1,
      buffer: null,
      local: '',
      calls: ['read_slice /p/a.zip!/core 0 1048576', 'temp_extract /p/a.zip!/core', 'cancel /p/a.zip!/core'],
    });
  });

  test('closing stops a copy still being made, and only that', async () => {
    const cases = [
      { name: 'closed while copying', answerFirst: false, cancels: ['cancel /p/a.zip!m.png'] },
      { name: 'closed after the copy', answerFirst: true, cancels: [] },
    ];
    for (const { name, answerFirst, cancels } of cases) {
      const { backend, session } = open(file('/p/a.zip!m.png'));
      if (answerFirst) {
        backend.extracts[0].resolve('/run/copy/m.png');
        await settle();
      }
      session.close();
      if (!answerFirst) backend.extracts[0].reject(new Error('cancelled'));
      await settle();
      expect({ name, cancels: backend.calls.filter((c) => c.startsWith('cancel')), error: session.error }).toEqual({
        name,
        cancels,
        error: '',
      });
    }
  });

  test('late failures change nothing', async () => {
    const { backend, session } = open(file('/p/a.png'));
    session.close();
    backend.reads[0].reject(new Error('gone'));
    backend.addresses[0].reject(new Error('gone'));
    await settle();
    expect({ error: session.error, buffer: session.buffer }).toEqual({ error: '', buffer: null });
  });
});

describe('the copy message', () => {
  test('shows the answer for 2 seconds; a second copy restarts the time with its own text', async () => {
    vi.useFakeTimers();
    const { session } = open(file('/p/a.txt'));
    await session.copy(() => 'Copied a.txt');
    vi.advanceTimersByTime(COPY_MESSAGE_MS - 500);
    await session.copy(() => Promise.resolve('Copied a.txt again'));
    vi.advanceTimersByTime(COPY_MESSAGE_MS - 1);
    const justBefore = session.copyMessage;
    vi.advanceTimersByTime(1);
    expect({ justBefore, after: session.copyMessage }).toEqual({ justBefore: 'Copied a.txt again', after: '' });
  });

  test('a failure is shown as its text', async () => {
    const { session } = open(file('/p/a.txt'));
    await session.copy(() => Promise.reject(new Error('Clipboard unavailable')));
    expect(session.copyMessage).toBe('Clipboard unavailable');
    session.close();
  });

  test('an earlier copy answering last does not replace the later one', async () => {
    const { session } = open(file('/p/a.txt'));
    let first!: (text: string) => void;
    const slow = session.copy(() => new Promise<string>((resolve) => (first = resolve)));
    await session.copy(() => 'second');
    first('first');
    await slow;
    expect(session.copyMessage).toBe('second');
    session.close();
  });

  test('an answer after closing is not shown', async () => {
    const { session } = open(file('/p/a.txt'));
    let answer!: (text: string) => void;
    const copying = session.copy(() => new Promise<string>((resolve) => (answer = resolve)));
    session.close();
    answer('Copied a.txt');
    await copying;
    expect(session.copyMessage).toBe('');
  });
});
