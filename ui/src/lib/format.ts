// How the page writes sizes, dates and key combinations, and the platform's words.

export const platformWords = {
  trash: 'Recycle Bin',
  fileManager: 'Explorer',
  computer: 'PC',
  os: 'Windows',
  info: 'Properties',
  mod: 'Ctrl',
} as const;

const UNITS = ['KB', 'MB', 'GB', 'TB'] as const;

// Integer arithmetic throughout: floating-point division turns halves such as
// 2250 / 1000 = 2.25 into 2.2499..., which would round the wrong way.
export function formatSize(bytes: number): string {
  const n = BigInt(Math.max(0, Math.trunc(Number.isFinite(bytes) ? bytes : 0)));
  if (n < 1000n) return `${n} B`;
  let divisor = 1000n;
  let unit = 0;
  // The unit is fixed before rounding, so 999,999 bytes stay "1000 KB".
  while (unit < UNITS.length - 1 && n >= divisor * 1000n) {
    divisor *= 1000n;
    unit += 1;
  }
  if (n >= divisor * 100n) return `${(n + divisor / 2n) / divisor} ${UNITS[unit]}`;
  const tenth = divisor / 10n;
  const tenths = (n + tenth / 2n) / tenth;
  return `${tenths / 10n}.${tenths % 10n} ${UNITS[unit]}`;
}

const twoDigits = (value: number) => String(value).padStart(2, '0');

/** Local date and time as "YYYY-MM-DD HH:mm"; empty for an unknown (0) time. */
export function formatDate(ms: number | null | undefined): string {
  if (!ms) return '';
  const date = new Date(ms);
  const day = `${date.getFullYear()}-${twoDigits(date.getMonth() + 1)}-${twoDigits(date.getDate())}`;
  return `${day} ${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}`;
}

/** "Mod+B" as the user reads it: "Ctrl+B". */
export function shortcutLabel(combo: string): string {
  // A combination whose key is "+" itself ends in "++".
  const plusKey = combo.length > 1 && combo.endsWith('++');
  const parts = (plusKey ? combo.slice(0, -2) : combo).split('+');
  const key = plusKey ? '+' : parts.pop()!;
  const modifiers = parts.map((part) => (part === 'Mod' ? platformWords.mod : part));
  return [...modifiers, key].join('+');
}
