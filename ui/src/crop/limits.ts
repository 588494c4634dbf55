// Size and position limits of the crop controls, recomputed on every change.
export interface CropLimitInput {
  image: { width: number; height: number } | null;
  sizeConstraint: boolean;
  allInFolder: boolean;
  oneByOne: boolean;
  stats: { min_width: number; min_height: number } | null;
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

export function cropLimits(c: CropLimitInput): CropLimits {
  let maxW: number;
  let maxH: number;
  if (!c.image) [maxW, maxH] = [9999, 9999];
  else if (!c.sizeConstraint) maxW = maxH = Math.max(c.image.width, c.image.height);
  else if (c.allInFolder && !c.oneByOne && c.stats) [maxW, maxH] = [c.stats.min_width, c.stats.min_height];
  else [maxW, maxH] = [c.image.width, c.image.height];
  return {
    maxW,
    maxH,
    maxX: Math.max(0, maxW - c.cropW),
    maxY: Math.max(0, maxH - c.cropH),
    minX: c.sizeConstraint ? 0 : -maxW,
    minY: c.sizeConstraint ? 0 : -maxH,
  };
}
