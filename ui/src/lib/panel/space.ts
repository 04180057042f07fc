// The free-space gauge of a panel's path row.

export interface SpaceUse {
  /** Share of the volume in use, between 0 and 1. */
  used: number;
  /** More than 90 % in use. */
  tight: boolean;
}

/** The gauge for a listing's figures; null when the listing has none to show. */
export function spaceGauge(free: number | null, total: number | null): { free: number; total: number } | null {
  if (typeof free !== 'number' || typeof total !== 'number' || !(total > 0)) return null;
  return { free, total };
}

export function spaceUse(free: number, total: number): SpaceUse {
  const used = Math.min(1, Math.max(0, (total - free) / total));
  return { used, tight: used > 0.9 };
}
