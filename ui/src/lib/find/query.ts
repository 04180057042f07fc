// The find form's values and how they become the query the native search reads.
import type { Query } from '../types';

/** What the form holds besides the folder to search; kept between openings of the dialog. */
export interface FindForm {
  name: string;
  text: string;
  regex: boolean;
  caseSensitive: boolean;
  hidden: boolean;
  minMB: string;
  maxMB: string;
  days: string;
}

export const BLANK_FORM: Readonly<FindForm> = {
  name: '',
  text: '',
  regex: false,
  caseSensitive: false,
  hidden: false,
  minMB: '',
  maxMB: '',
  days: '',
};

const BYTES_PER_MB_POWER = 6;

/** The folder a search walks: the field trimmed, trailing "/" dropped, "/" when nothing is left. */
export function searchRoot(field: string): string {
  return field.trim().replace(/\/+$/, '') || '/';
}

/** A field's number: finite and not negative, or null for anything else (silently). */
export function fieldNumber(text: string): number | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const value = Number(trimmed);
  return Number.isFinite(value) && value >= 0 ? value : null;
}

// A plain decimal is scaled by moving its exponent in the text, so 0.0001245 MB is exactly
// 124.5 bytes and rounds up; multiplying the parsed number gives 124.49999999999999.
const PLAIN_DECIMAL = /^\+?(\d+\.?\d*|\.\d+)(?:e([+-]?\d+))?$/i;

function scaled(text: string, value: number, power: number): number {
  const parts = PLAIN_DECIMAL.exec(text.trim());
  if (parts) {
    const shifted = Number(`${parts[1]}e${Number(parts[2] ?? 0) + power}`);
    if (Number.isFinite(shifted)) return shifted;
  }
  return value * 10 ** power;
}

// Math.round takes halves up, which is what the form promises for the numbers it sends.
function roundedField(text: string, power: number): number | null {
  const value = fieldNumber(text);
  return value === null ? null : Math.round(scaled(text, value, power));
}

export const megabytesToBytes = (text: string) => roundedField(text, BYTES_PER_MB_POWER);
export const wholeDays = (text: string) => roundedField(text, 0);

export function buildQuery(form: FindForm, inField: string): Query {
  return {
    root: searchRoot(inField),
    name: form.name,
    text: form.text,
    regex: form.regex,
    case_sensitive: form.caseSensitive,
    hidden: form.hidden,
    min_bytes: megabytesToBytes(form.minMB),
    max_bytes: megabytesToBytes(form.maxMB),
    within_days: wholeDays(form.days),
  };
}

// Kept for as long as the page lives, not across restarts.
let remembered: FindForm = { ...BLANK_FORM };

export const rememberedForm = (): FindForm => ({ ...remembered });

export function rememberForm(form: FindForm): void {
  remembered = { ...form };
}
