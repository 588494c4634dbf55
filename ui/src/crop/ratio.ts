// The crop's aspect ratio: the choices of the size group, the largest rectangle of a ratio that fits, and the
// other side of a typed one. All sizes are whole pixels of at least 1.
export type Ratio = "free" | "1:1" | "4:3" | "3:2" | "16:9" | "4:5" | "9:16" | "image";

export const RATIOS: { value: Ratio; label: string }[] = [
  { value: "free", label: "Free" },
  { value: "1:1", label: "1:1" },
  { value: "4:3", label: "4:3" },
  { value: "3:2", label: "3:2" },
  { value: "16:9", label: "16:9" },
  { value: "4:5", label: "4:5" },
  { value: "9:16", label: "9:16" },
  { value: "image", label: "Image's own" },
];

interface Size {
  width: number;
  height: number;
}

// Width over height of a ratio; "image" is that of `image`. null: no ratio (Free, or no image to take it from).
export function ratioValue(r: Ratio, image: Size | null): number | null {
  if (r === "free") return null;
  if (r === "image") return image && image.width > 0 && image.height > 0 ? image.width / image.height : null;
  const [a, b] = r.split(":").map(Number);
  return a / b;
}

// The largest w × h with w / h as close to `r` as whole pixels allow inside maxW × maxH: the full width when
// the bound's own ratio is taller than r, else the full height. Rounding the other side can overshoot its
// bound by at most half a pixel, so it is clamped.
export function largestFit(r: number, maxW: number, maxH: number): { w: number; h: number } {
  if (maxW < 1 || maxH < 1) return { w: 0, h: 0 };
  if (maxW / maxH <= r) return { w: maxW, h: Math.max(1, Math.min(maxH, Math.round(maxW / r))) };
  return { w: Math.max(1, Math.min(maxW, Math.round(maxH * r))), h: maxH };
}

// A typed side with the other following the ratio; when the other would pass its bound, both come down to the
// largest size of the ratio inside the bounds.
export function withSide(side: "w" | "h", value: number, r: number, maxW: number, maxH: number): { w: number; h: number } {
  const w = side === "w" ? value : Math.max(1, Math.round(value * r));
  const h = side === "h" ? value : Math.max(1, Math.round(value / r));
  if (w <= maxW && h <= maxH) return { w, h };
  return largestFit(r, maxW, maxH);
}
