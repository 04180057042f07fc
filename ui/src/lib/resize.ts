// Follows an element's inner size as it changes; where the engine cannot tell (no ResizeObserver),
// the size is read once.

export function watchSize(element: HTMLElement, onsize: (width: number, height: number) => void): () => void {
  const measure = () => onsize(element.clientWidth, element.clientHeight);
  measure();
  if (typeof ResizeObserver === 'undefined') return () => {};
  const observer = new ResizeObserver(measure);
  observer.observe(element);
  return () => observer.disconnect();
}
