// Geometry of the crop canvas: fitting the picture, hit-testing the selection and turning drags into reports.
import type { Fit } from "../worktab/fit";
import { largestFit } from "./ratio";

export { fitImage } from "../worktab/fit";
export type { Fit };

export interface Sel {
  x: number;
  y: number;
  w: number;
  h: number;
}

// The selection moved by a pointer delta (canvas pixels), kept inside the image where it fits.
export function movedSelection(sel: Sel, dx: number, dy: number, fit: Fit, iw: number, ih: number): { x: number; y: number } {
  const x = Math.min(Math.max(sel.x + dx / fit.scale, 0), Math.max(0, iw - sel.w));
  const y = Math.min(Math.max(sel.y + dy / fit.scale, 0), Math.max(0, ih - sel.h));
  return { x, y };
}

// A new rectangle from two canvas points, or null when it has no area in image pixels. With a ratio it is the
// largest rectangle of that ratio inside the drawn one, in the corner where the drag began.
export function drawnRect(ax: number, ay: number, bx: number, by: number, fit: Fit, iw: number, ih: number, ratio: number | null = null): Sel | null {
  const toImg = (p: number, o: number, max: number) => Math.min(Math.max(Math.round((p - o) / fit.scale), 0), max);
  const x1 = toImg(ax, fit.ox, iw);
  const x2 = toImg(bx, fit.ox, iw);
  const y1 = toImg(ay, fit.oy, ih);
  const y2 = toImg(by, fit.oy, ih);
  const w = Math.abs(x2 - x1);
  const h = Math.abs(y2 - y1);
  if (w <= 0 || h <= 0) return null;
  if (!ratio) return { x: Math.min(x1, x2), y: Math.min(y1, y2), w, h };
  const r = largestFit(ratio, w, h);
  return { x: x1 <= x2 ? x1 : x1 - r.w, y: y1 <= y2 ? y1 : y1 - r.h, ...r };
}

export function inside(px: number, py: number, sel: Sel, fit: Fit): boolean {
  const x = fit.ox + sel.x * fit.scale;
  const y = fit.oy + sel.y * fit.scale;
  return px >= x && px <= x + sel.w * fit.scale && py >= y && py <= y + sel.h * fit.scale;
}

// The eight handles of the selection, by the edges they move: "n" the top, "se" the bottom and right, ...
export type Handle = "n" | "s" | "e" | "w" | "ne" | "nw" | "se" | "sw";
export const HANDLES: readonly Handle[] = ["nw", "n", "ne", "e", "se", "s", "sw", "w"];
// Half the side of a handle's square on screen; a press this close to one takes it.
export const HANDLE_REACH = 6;

// A handle's place on screen: 0, ½ or 1 of the selection's width and height.
function handleFractions(h: Handle): [number, number] {
  const fx = h.includes("w") ? 0 : h.includes("e") ? 1 : 0.5;
  const fy = h.includes("n") ? 0 : h.includes("s") ? 1 : 0.5;
  return [fx, fy];
}

export function handlePoint(h: Handle, sel: Sel, fit: Fit): { x: number; y: number } {
  const [fx, fy] = handleFractions(h);
  return { x: fit.ox + (sel.x + fx * sel.w) * fit.scale, y: fit.oy + (sel.y + fy * sel.h) * fit.scale };
}

// The handle under a canvas point, corners first (they overlap the edges' on a small selection).
export function handleAt(px: number, py: number, sel: Sel, fit: Fit): Handle | null {
  const order: Handle[] = ["nw", "ne", "se", "sw", "n", "e", "s", "w"];
  return order.find((h) => {
    const p = handlePoint(h, sel, fit);
    return Math.abs(px - p.x) <= HANDLE_REACH && Math.abs(py - p.y) <= HANDLE_REACH;
  }) ?? null;
}

export const HANDLE_CURSORS: Record<Handle, string> = {
  n: "ns-resize",
  s: "ns-resize",
  e: "ew-resize",
  w: "ew-resize",
  ne: "nesw-resize",
  sw: "nesw-resize",
  nw: "nwse-resize",
  se: "nwse-resize",
};

// The selection after its handle `h` moved by (dx, dy) image pixels, in whole pixels inside iw × ih and at
// least 1 × 1. What stays put: the opposite edge or corner, and on the axis a handle does not move the
// selection's own extent. With a ratio (w / h) an edge handle changes the other side about its centre and a
// corner handle takes the larger of its two changes; the size then comes down until it fits in the room the
// fixed point leaves (a fixed left edge at x0 leaves iw − x0, a fixed centre cx leaves 2·min(cx, iw − cx)).
export function resizedSelection(sel: Sel, h: Handle, dx: number, dy: number, iw: number, ih: number, ratio: number | null): Sel {
  const [fx, fy] = handleFractions(h);
  const movesX = fx !== 0.5;
  const movesY = fy !== 0.5;
  // The fixed point's fraction: the opposite edge (1 − f) where the handle moves that axis, else the centre
  // with a ratio (the side follows), else the edge the selection already has (the side does not change).
  const ax = movesX ? 1 - fx : ratio ? 0.5 : 0;
  const ay = movesY ? 1 - fy : ratio ? 0.5 : 0;
  const px = sel.x + ax * sel.w;
  const py = sel.y + ay * sel.h;
  let w = movesX ? sel.w + (fx === 1 ? dx : -dx) : sel.w;
  let hh = movesY ? sel.h + (fy === 1 ? dy : -dy) : sel.h;
  const room = (a: number, p: number, size: number) => (a === 0 ? size - p : a === 1 ? p : 2 * Math.min(p, size - p));
  const maxW = Math.max(1, room(ax, px, iw));
  const maxH = Math.max(1, room(ay, py, ih));
  if (ratio) {
    // The side the pointer changed more, relative to the ratio, leads.
    const lead = !movesY || (movesX && Math.abs(w - sel.w) >= Math.abs(hh - sel.h) * ratio) ? "w" : "h";
    if (lead === "w") hh = w / ratio;
    else w = hh * ratio;
    const k = Math.min(1, maxW / Math.max(w, 1e-9), maxH / Math.max(hh, 1e-9));
    w *= k;
    hh *= k;
  }
  w = Math.round(Math.min(Math.max(w, 1), maxW));
  hh = Math.round(Math.min(Math.max(hh, 1), maxH));
  const x = Math.min(Math.max(Math.round(px - ax * w), 0), iw - w);
  const y = Math.min(Math.max(Math.round(py - ay * hh), 0), ih - hh);
  return { x, y, w, h: hh };
}
