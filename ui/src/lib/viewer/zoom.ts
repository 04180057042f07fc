// The zoom of images and videos: steps of 1.25, kept between 0.1 and 8.

export const ZOOM_STEP = 1.25;
export const ZOOM_MAX = 8;
export const ZOOM_MIN = 0.1;

export const zoomIn = (zoom: number) => Math.min(ZOOM_MAX, zoom * ZOOM_STEP);
export const zoomOut = (zoom: number) => Math.max(ZOOM_MIN, zoom / ZOOM_STEP);

/** The width of an image or video at this zoom: zoom 1 fits the body's width. */
export const zoomWidth = (zoom: number) => `${zoom * 100}%`;
