// The image list's pure rules: size parser, visible rows, arrow-key moves and the drop filter.
import type { ImageInfo } from "../host/commands";

export type { ImageInfo };

export type SortOrder = "asc" | "desc" | null;

// Same factors as the back end's size text, so parsing gives back the byte count to the text's precision.
const UNITS: Record<string, number> = { bytes: 1, kb: 1024, mb: 1_024_000, gb: 1_024_000_000 };

export function parseSize(text: string): number {
  const m = /^([0-9.]+)\s*(bytes|kb|mb|gb)$/.exec(text.trim().toLowerCase());
  if (!m) return 0;
  const lead = /^\d*\.?\d*/.exec(m[1])![0];
  const n = parseFloat(lead);
  return Number.isFinite(n) ? n * UNITS[m[2]] : 0;
}

export interface Row {
  image: ImageInfo;
  index: number;
}

export function visibleRows(images: ImageInfo[], query: string, sort: SortOrder): Row[] {
  const q = query.trim().toLowerCase();
  const rows = images
    .map((image, index) => ({ image, index }))
    .filter((r) => q === "" || r.image.name.toLowerCase().includes(q));
  if (sort) {
    const sign = sort === "asc" ? 1 : -1;
    // Array.prototype.sort is stable, so equal sizes keep their list order in both directions.
    const sizes = new Map(rows.map((r) => [r.index, parseSize(r.image.file_size)]));
    rows.sort((a, b) => sign * (sizes.get(a.index)! - sizes.get(b.index)!));
  }
  return rows;
}

export function nextSort(s: SortOrder): SortOrder {
  return s === null ? "asc" : s === "asc" ? "desc" : null;
}

// The index to select for an arrow key, or null when nothing moves.
export function arrowMove(rows: Row[], selectedIndex: number, key: "ArrowDown" | "ArrowUp"): number | null {
  if (rows.length === 0) return null;
  const p = rows.findIndex((r) => r.index === selectedIndex);
  const n = p === -1 ? 0 : key === "ArrowDown" ? Math.min(p + 1, rows.length - 1) : Math.max(p - 1, 0);
  return n === p ? null : rows[n].index;
}

