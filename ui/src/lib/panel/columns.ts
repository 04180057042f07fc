// What a file panel shows at its width: the name keeps room for itself, and the other columns give
// way one by one, the date first, then the size, then the extension; the path keeps room beside the
// free-space gauge, which gives way before it.

export type OptionalColumn = 'ext' | 'size' | 'date';
export type ColumnSet = Record<OptionalColumn, boolean>;

export const COLUMN_WIDTHS: Readonly<Record<OptionalColumn, number>> = { ext: 56, size: 84, date: 128 };
/** Room for a dozen characters of a name, the up row's ".." always whole. */
export const NAME_MIN_WIDTH = 100;
const GIVE_WAY: readonly OptionalColumn[] = ['date', 'size', 'ext'];

/** `width` is the panel's inner width; 0 (not measured yet) shows every column. */
export function visibleColumns(width: number): ColumnSet {
  const shown: ColumnSet = { ext: true, size: true, date: true };
  if (!(width > 0)) return shown;
  let needed = NAME_MIN_WIDTH + COLUMN_WIDTHS.ext + COLUMN_WIDTHS.size + COLUMN_WIDTHS.date;
  for (const column of GIVE_WAY) {
    if (width >= needed) break;
    shown[column] = false;
    needed -= COLUMN_WIDTHS[column];
  }
  return shown;
}

/** Room for a path of a few folders beside the gauge, the star and the list button. */
export const GAUGE_MIN_PANEL_WIDTH = 360;

/** Whether the path row has room for the free-space gauge; 0 (not measured yet) shows it. */
export const showsSpaceGauge = (width: number) => !(width > 0) || width >= GAUGE_MIN_PANEL_WIDTH;
