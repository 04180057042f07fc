// The main window's background timers: re-reading photos folders and polling the rescue.
import { rescueSummary } from '../client';
import { RESCUE_UNSEEN, rescuePollStep } from './rescuePoll';

export const PHOTOS_REFRESH_MS = 4_000;
export const RESCUE_POLL_MS = 3_000;

export interface RefreshablePanel {
  isShowingPhotos(): boolean;
  refresh(quiet?: boolean): Promise<boolean>;
}

export function startPhotosRefresh(panels: () => readonly (RefreshablePanel | undefined)[]): () => void {
  const timer = setInterval(() => {
    for (const panel of panels()) if (panel?.isShowingPhotos()) void panel.refresh(true);
  }, PHOTOS_REFRESH_MS);
  return () => clearInterval(timer);
}

// A failed poll changes nothing: the rescue may simply not be running.
export function startRescuePoll(onFlash: (text: string) => void, onChanged: () => void): () => void {
  let seen = RESCUE_UNSEEN;
  const timer = setInterval(() => {
    rescueSummary().then(
      (summary) => {
        const step = rescuePollStep(seen, summary);
        seen = step.seen;
        if (step.flash !== null) onFlash(step.flash);
        if (step.refresh) onChanged();
      },
      () => {},
    );
  }, RESCUE_POLL_MS);
  return () => clearInterval(timer);
}
