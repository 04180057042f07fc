// The rescue panel's meter: the figures of the last summary, left to right.
import { formatSize } from '../format';
import type { RescueSummary } from '../types';
import type { StateTone } from './rows';

export interface Figure {
  value: string;
  label: string;
  tone: StateTone;
}

/** The failed count shows only when something failed. */
export function meterFigures(summary: RescueSummary): Figure[] {
  const figures: (Figure | null)[] = [
    { value: String(summary.total), label: 'items seen', tone: 'plain' },
    { value: String(summary.verified), label: 'archived & verified', tone: 'plain' },
    summary.failed === 0 ? null : { value: String(summary.failed), label: 'failed checks', tone: 'danger' },
    { value: formatSize(summary.bytes_verified), label: 'safe on disk', tone: 'plain' },
    { value: formatSize(summary.bytes_deleted), label: 'freed upstream', tone: 'success' },
  ];
  return figures.filter((figure) => figure !== null);
}
