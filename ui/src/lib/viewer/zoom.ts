// The zoom of images and videos: steps of 1.25, kept between 0.1 and 8.

export const ZOOM_STEP = 1.25;
export const ZOOM_MAX = 8;
export const ZOOM_MIN = 0.1;

export const zoomIn = (zoom: number) => Math.min(ZOOM_MAX, zoom * ZOOM_STEP);
export const zoomOut = (zoom: number) => Math.max(ZOOM_MIN, zoom / ZOOM_STEP);

/** The width of a video at this zoom: zoom 1 fits the body's width. */
export const zoomWidth = (zoom: number) => `${zoom * 100}%`;

/**
 * The width of an image at this zoom: zoom 1 shrinks an image wider than the view to the view's
 * width and never enlarges a smaller one. Before the image's own width is known (or when it has
 * none, as some SVG files), zoom 1 fits the width.
 */
export function imageWidth(zoom: number, natural: number, view: number): string {
  if (!(natural > 0) || !(view > 0)) return zoomWidth(zoom);
  return `${zoom * Math.min(natural, view)}px`;
}
