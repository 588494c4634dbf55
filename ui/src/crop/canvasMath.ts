// Geometry of the crop canvas: fitting the picture, hit-testing the selection and turning drags into reports.
import type { Fit } from "../worktab/fit";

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

// A new rectangle from two canvas points, or null when it has no area in image pixels.
export function drawnRect(ax: number, ay: number, bx: number, by: number, fit: Fit, iw: number, ih: number): Sel | null {
  const toImg = (p: number, o: number, max: number) => Math.min(Math.max(Math.round((p - o) / fit.scale), 0), max);
  const x1 = toImg(ax, fit.ox, iw);
  const x2 = toImg(bx, fit.ox, iw);
  const y1 = toImg(ay, fit.oy, ih);
  const y2 = toImg(by, fit.oy, ih);
  const w = Math.abs(x2 - x1);
  const h = Math.abs(y2 - y1);
  return w > 0 && h > 0 ? { x: Math.min(x1, x2), y: Math.min(y1, y2), w, h } : null;
}

export function inside(px: number, py: number, sel: Sel, fit: Fit): boolean {
  const x = fit.ox + sel.x * fit.scale;
  const y = fit.oy + sel.y * fit.scale;
  return px >= x && px <= x + sel.w * fit.scale && py >= y && py <= y + sel.h * fit.scale;
}
