// A stand-in native side for the page's tests: folders, folder sizes and held answers.
import type { DirSize, Listing } from '../lib/types';
import { installBridge, type SentMessage } from './bridge';

type Answer = { ok: unknown } | { fail: string };

export class FakeNative {
  /** Listings by path; a text is the failure the native side answers. */
  readonly folders = new Map<string, Listing | string>();
  /** Folder sizes by path; a text is the failure. */
  readonly sizes = new Map<string, number | string>();
  /** Any other command's answer; a missing one fails as an unknown command does. */
  readonly others = new Map<string, unknown>();
  readonly calls: SentMessage[];
  private readonly held = new Set<string>();
  private waiting: { key: string; go: () => void }[] = [];

  constructor() {
    this.calls = installBridge((message) => this.answer(message));
  }

  /** Keeps answers for this path (or command) waiting until released. */
  hold(key: string): void {
    this.held.add(key);
  }

  release(key: string): void {
    this.held.delete(key);
    const now = this.waiting.filter((wait) => wait.key === key);
    this.waiting = this.waiting.filter((wait) => wait.key !== key);
    now.forEach((wait) => wait.go());
  }

  sent(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
  }

  private answer({ cmd, args }: SentMessage): Promise<unknown> {
    const key = typeof args.path === 'string' ? args.path : cmd;
    return new Promise((resolve, reject) => {
      const go = () => {
        const answer = this.lookup(cmd, args);
        if ('ok' in answer) resolve(answer.ok);
        else reject(answer.fail);
      };
      if (this.held.has(key)) this.waiting.push({ key, go });
      else go();
    });
  }

  private lookup(cmd: string, args: Record<string, unknown>): Answer {
    const path = String(args.path);
    if (cmd === 'list_dir') {
      const folder = this.folders.get(path) ?? `${path}: No such file or directory (os error 2)`;
      // A copy, as a fresh answer would be.
      return typeof folder === 'string' ? { fail: folder } : { ok: structuredClone(folder) };
    }
    if (cmd === 'dir_size') {
      const size = this.sizes.get(path) ?? `${path}: No such file or directory (os error 2)`;
      return typeof size === 'string' ? { fail: size } : { ok: { files: 1, bytes: size } satisfies DirSize };
    }
    if (this.others.has(cmd)) return { ok: this.others.get(cmd) };
    return { fail: `Command ${cmd} not found` };
  }
}
