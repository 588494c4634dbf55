import { describe, expect, it } from "vitest";
import { cropLimits } from "./limits";
import type { CropLimitInput } from "./limits";

const base: CropLimitInput = {
  image: { width: 1000, height: 600 },
  sizeConstraint: true,
  allInFolder: false,
  oneByOne: false,
  stats: null,
  cropW: 500,
  cropH: 300,
};

describe("crop limits", () => {
  it("follows the current image with the constraint on", () => {
    expect(cropLimits(base)).toEqual({ maxW: 1000, maxH: 600, maxX: 500, maxY: 300, minX: 0, minY: 0 });
  });
  it("uses the larger side for both and allows negative positions with the constraint off", () => {
    expect(cropLimits({ ...base, sizeConstraint: false })).toEqual({
      maxW: 1000,
      maxH: 1000,
      maxX: 500,
      maxY: 700,
      minX: -1000,
      minY: -1000,
    });
  });
  it("uses the folder's smallest sides only with All in the Folder on and One by one off", () => {
    const stats = { min_width: 640, min_height: 480 };
    expect(cropLimits({ ...base, allInFolder: true, stats }).maxW).toBe(640);
    expect(cropLimits({ ...base, allInFolder: true, stats, oneByOne: true }).maxW).toBe(1000);
    expect(cropLimits({ ...base, allInFolder: false, stats }).maxW).toBe(1000);
    expect(cropLimits({ ...base, allInFolder: true, stats: null }).maxH).toBe(600);
  });
  it("allows up to 9999 without an image and never a negative position maximum", () => {
    expect(cropLimits({ ...base, image: null })).toMatchObject({ maxW: 9999, maxH: 9999 });
    expect(cropLimits({ ...base, cropW: 1200, cropH: 900 })).toMatchObject({ maxX: 0, maxY: 0 });
  });
});
