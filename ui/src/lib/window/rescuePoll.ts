// What each answer of the rescue poll means for the page.
import type { RescueSummary } from '../types';

export interface RescueSeen {
  revision: number;
  deleted: number;
}

export const RESCUE_UNSEEN: RescueSeen = { revision: -1, deleted: -1 };

export interface RescueStep {
  seen: RescueSeen;
  flash: string | null;
  refresh: boolean;
}

export function rescuePollStep(seen: RescueSeen, summary: Pick<RescueSummary, 'revision' | 'deleted' | 'total'>): RescueStep {
  let flash: string | null = null;
  if (seen.deleted >= 0 && summary.deleted > seen.deleted) {
    const count = summary.deleted - seen.deleted;
    flash = `${count} ${count === 1 ? 'item' : 'items'} trashed at Google and removed from the list`;
  }
  const refresh =
    Number.isFinite(seen.revision) && seen.revision >= 0 && summary.revision > seen.revision && summary.total !== 0;
  return { seen: { revision: summary.revision, deleted: summary.deleted }, flash, refresh };
}
