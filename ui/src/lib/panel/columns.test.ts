import { expect, test } from 'vitest';
import { COLUMN_WIDTHS, GAUGE_MIN_PANEL_WIDTH, NAME_MIN_WIDTH, showsSpaceGauge, visibleColumns } from './columns';

const all = NAME_MIN_WIDTH + COLUMN_WIDTHS.ext + COLUMN_WIDTHS.size + COLUMN_WIDTHS.date;

test('the date gives way first, then the size, then the extension; the name always stays', () => {
  const cases = [
    { width: 0, expected: { ext: true, size: true, date: true } },
    { width: 1200, expected: { ext: true, size: true, date: true } },
    { width: all, expected: { ext: true, size: true, date: true } },
    { width: all - 1, expected: { ext: true, size: true, date: false } },
    { width: all - COLUMN_WIDTHS.date, expected: { ext: true, size: true, date: false } },
    { width: all - COLUMN_WIDTHS.date - 1, expected: { ext: true, size: false, date: false } },
    { width: NAME_MIN_WIDTH + COLUMN_WIDTHS.ext, expected: { ext: true, size: false, date: false } },
    { width: NAME_MIN_WIDTH + COLUMN_WIDTHS.ext - 1, expected: { ext: false, size: false, date: false } },
    { width: 40, expected: { ext: false, size: false, date: false } },
  ];
  for (const { width, expected } of cases) expect(visibleColumns(width), `${width}`).toEqual(expected);
});

test('at every width the columns shown leave the name its room', () => {
  for (let width = 1; width <= all + 10; width++) {
    const shown = visibleColumns(width);
    const taken = (['ext', 'size', 'date'] as const).reduce((sum, c) => sum + (shown[c] ? COLUMN_WIDTHS[c] : 0), 0);
    if (taken > 0) expect(width - taken, `${width}`).toBeGreaterThanOrEqual(NAME_MIN_WIDTH);
    // A column shows only while every column that gives way after it shows too.
    if (shown.date) expect(shown.size).toBe(true);
    if (shown.size) expect(shown.ext).toBe(true);
  }
});

test('the free-space gauge leaves a narrow path row to the path', () => {
  const cases = [
    { width: 0, shows: true },
    { width: GAUGE_MIN_PANEL_WIDTH, shows: true },
    { width: GAUGE_MIN_PANEL_WIDTH - 1, shows: false },
    { width: 170, shows: false },
  ];
  for (const { width, shows } of cases) expect(showsSpaceGauge(width), `${width}`).toBe(shows);
});
