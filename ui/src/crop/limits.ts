// Size and position limits of the crop controls, recomputed on every change, and the crop kept inside them.
import { clamp } from "../worktab/flow";
import { largestFit } from "./ratio";
import type { Crop } from "./task";

interface Size {
  width: number;
  height: number;
}

export interface CropLimitInput {
  image: Size | null; // the current image
  sizeConstraint: boolean;
  allInFolder: boolean;
  oneByOne: boolean;
  stats: { min_width: number; min_height: number } | null; // the listed folder's, once they answered
  listed?: readonly Size[]; // the listed images: with "All in the Folder", every one of them is cropped
  cropW: number;
  cropH: number;
}

export interface CropLimits {
  maxW: number;
  maxH: number;
  maxX: number;
  maxY: number;
  minX: number;
  minY: number;
}

// The smallest width and height a folder job has to fit: those of the folder statistics and of the listed
// images, whichever is smaller. The listed images alone decide while the statistics have not answered (or
// failed), so APPLY pressed meanwhile never reaches outside a smaller image of the list.
function folderMinimum(c: CropLimitInput): [number, number] | null {
  let w = c.stats?.min_width ?? Infinity;
  let h = c.stats?.min_height ?? Infinity;
  for (const im of c.listed ?? []) {
    w = Math.min(w, im.width);
    h = Math.min(h, im.height);
  }
  return Number.isFinite(w) && Number.isFinite(h) ? [w, h] : null;
}

function sizeMaximum(c: CropLimitInput): [number, number] {
  if (!c.image) return [9999, 9999];
  if (!c.sizeConstraint) return [Math.max(c.image.width, c.image.height), Math.max(c.image.width, c.image.height)];
  if (c.allInFolder && !c.oneByOne) return folderMinimum(c) ?? [c.image.width, c.image.height];
  return [c.image.width, c.image.height];
}

export function cropLimits(c: CropLimitInput): CropLimits {
  const [maxW, maxH] = sizeMaximum(c);
  return {
    maxW,
    maxH,
    maxX: Math.max(0, maxW - c.cropW),
    maxY: Math.max(0, maxH - c.cropH),
    minX: c.sizeConstraint ? 0 : -maxW,
    minY: c.sizeConstraint ? 0 : -maxH,
  };
}

// The crop clamped into the limits of `input`: a size above its maximum comes down to it, then the custom
// position into the position range of that size. So when a range shrinks (a smaller image or folder, the size
// constraint switched on, a larger size leaving less room) the crop follows it instead of keeping a value the
// controls no longer offer; with the size constraint on it then stays inside the image it was sized for. A size
// of 0 (none set) stays 0, and the crop itself comes back when nothing changes.
// With a ratio chosen, a size too large comes down to the largest of that ratio instead, so it keeps its shape.
export function fitCrop(crop: Crop, input: Omit<CropLimitInput, "cropW" | "cropH">, ratio: number | null = null): Crop {
  const [maxW, maxH] = sizeMaximum({ ...input, cropW: 0, cropH: 0 });
  const over = crop.w > maxW || crop.h > maxH;
  const { w, h } = over && ratio ? largestFit(ratio, maxW, maxH) : { w: Math.min(crop.w, maxW), h: Math.min(crop.h, maxH) };
  const lim = cropLimits({ ...input, cropW: w, cropH: h });
  const x = clamp(crop.x, lim.minX, lim.maxX);
  const y = clamp(crop.y, lim.minY, lim.maxY);
  if (w === crop.w && h === crop.h && x === crop.x && y === crop.y) return crop;
  // A custom position clamped to (0, 0) is held as "top-left"; an anchored crop keeps its anchor.
  return { ...crop, w, h, x, y, anchor: crop.anchor ?? (x === 0 && y === 0 ? "top-left" : null) };
}
