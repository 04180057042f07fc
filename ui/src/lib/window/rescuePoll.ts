// What each answer of the rescue poll means for the page.
import { notVerifiedText } from '../rescue/texts';
import type { RescueSummary } from '../types';

export interface RescueSeen {
  revision: number;
  deleted: number;
  failed: number;
}

export const RESCUE_UNSEEN: RescueSeen = { revision: -1, deleted: -1, failed: -1 };

export interface RescueStep {
  seen: RescueSeen;
  flash: string | null;
  refresh: boolean;
}

/** Where the rescue panel is, for the person who wants to know why a download failed. */
const SHOWS_WHY = '; Ctrl+Shift+P shows why.';

export function rescuePollStep(
  seen: RescueSeen,
  summary: Pick<RescueSummary, 'revision' | 'deleted' | 'total' | 'failed'>,
): RescueStep {
  let flash: string | null = null;
  if (seen.deleted >= 0 && summary.deleted > seen.deleted) {
    const count = summary.deleted - seen.deleted;
    flash = `${count} ${count === 1 ? 'item' : 'items'} trashed at Google and removed from the list`;
  }
  // NOTE: a failure outweighs a deletion: it asks the person to act, so it takes the one line.
  if (seen.failed >= 0 && summary.failed > seen.failed) {
    flash = notVerifiedText(summary.failed - seen.failed, SHOWS_WHY);
  }
  const refresh =
    Number.isFinite(seen.revision) && seen.revision >= 0 && summary.revision > seen.revision && summary.total !== 0;
  return { seen: { revision: summary.revision, deleted: summary.deleted, failed: summary.failed }, flash, refresh };
}
