// What the page says about updates: check answers, the About line and the status line's notice.

export const UP_TO_DATE = 'Quorvel is up to date.';
export const CHECKING = 'Checking for updates…';

export const checkFailed = (error: string) => `Could not check for updates: ${error}`;
export const updateFailed = (error: string) => `Update failed: ${error}`;

/** The outcome of a check as the About section quotes it. */
export const checkResult = {
  ready: (version: string) => `${version} is ready`,
  upToDate: 'up to date',
  failed: (error: string) => `could not check: ${error}`,
};

export interface LastCheck {
  /** When the check ended, in ms since 1970. */
  at: number;
  result: string;
}

const twoDigits = (value: number) => String(value).padStart(2, '0');

/** "Last checked for updates at 14:05: up to date.", in local time. */
export function lastCheckLine({ at, result }: LastCheck): string {
  const date = new Date(at);
  return `Last checked for updates at ${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}: ${result}.`;
}

export type UpdateNotice =
  | { kind: 'none' }
  | { kind: 'installing'; text: string }
  | { kind: 'ready'; text: string; button: string };

export function updateNotice(ready: { version: string } | null, busy: boolean, percent: number): UpdateNotice {
  if (ready === null) return { kind: 'none' };
  if (busy) return { kind: 'installing', text: `Updating to ${ready.version}… ${percent}%` };
  return { kind: 'ready', text: `${ready.version} is ready. `, button: 'Restart to update' };
}

/** Download progress in whole percent; 0 while the size is unknown, never above 100. */
export function downloadPercent(received: number, expected: number): number {
  if (!(expected > 0)) return 0;
  return Math.min(100, Math.round((received * 100) / expected));
}
