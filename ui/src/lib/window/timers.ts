// The main window's background timers: re-reading photos folders and polling the rescue.
import { rescueSummary } from '../client';
import type { RescueSummary } from '../types';
import { RESCUE_UNSEEN, rescuePollStep } from './rescuePoll';

export const PHOTOS_REFRESH_MS = 4_000;
export const RESCUE_POLL_MS = 3_000;

export interface RefreshablePanel {
  isShowingPhotos(): boolean;
  refresh(quiet?: boolean): Promise<boolean>;
}

export type AskSummary = () => Promise<Pick<RescueSummary, 'revision' | 'deleted' | 'total' | 'failed'>>;

// "photos://" changes as the extension reports, with nothing on disk to watch: it is read again on a clock.
export function startPhotosRefresh(panels: () => readonly (RefreshablePanel | undefined)[]): () => void {
  const timer = setInterval(() => {
    for (const panel of panels()) if (panel?.isShowingPhotos()) void panel.refresh(true);
  }, PHOTOS_REFRESH_MS);
  return () => clearInterval(timer);
}

// A failed poll changes nothing: the rescue may simply not be running.
export function startRescuePoll(
  onFlash: (text: string) => void,
  onChanged: () => void,
  ask: AskSummary = rescueSummary,
): () => void {
  let seen = RESCUE_UNSEEN;
  // NOTE: one question at a time. A summary waits while the rescue file is written; answers that
  // crossed would announce the same deletions twice.
  let asking = false;
  let stopped = false;
  const timer = setInterval(() => {
    if (asking) return;
    asking = true;
    ask()
      .then(
        (summary) => {
          if (stopped) return;
          const step = rescuePollStep(seen, summary);
          seen = step.seen;
          if (step.flash !== null) onFlash(step.flash);
          if (step.refresh) onChanged();
        },
        () => {},
      )
      .finally(() => (asking = false));
  }, RESCUE_POLL_MS);
  return () => {
    stopped = true;
    clearInterval(timer);
  };
}
