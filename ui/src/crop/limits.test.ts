import { describe, expect, it } from "vitest";
import { cropLimits, fitCrop } from "./limits";
import type { CropLimitInput } from "./limits";
import { INITIAL_CROP } from "./task";
import type { Crop } from "./task";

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

describe("the crop kept inside its limits", () => {
  const range: Omit<CropLimitInput, "cropW" | "cropH"> = { image: { width: 1000, height: 600 }, sizeConstraint: true, allInFolder: false, oneByOne: false, stats: null };
  const custom = (w: number, h: number, x: number, y: number): Crop => ({ w, h, x, y, anchor: null });
  it.each<[string, Crop, Partial<typeof range>, Crop]>([
    ["within range: the same crop", custom(500, 300, 100, 50), {}, custom(500, 300, 100, 50)],
    ["a width above the maximum comes down to it", { ...INITIAL_CROP, w: 6000, h: 100 }, {}, { ...INITIAL_CROP, w: 1000, h: 100 }],
    ["X beyond what the width leaves", custom(900, 300, 400, 0), {}, custom(900, 300, 100, 0)],
    ["both clamped in one step: the size first, then the room it leaves", custom(2900, 300, 1000, 20), {}, custom(1000, 300, 0, 20)],
    ["clamped to (0, 0), a custom position is held as Top-Left", custom(1000, 600, 30, 40), {}, { ...INITIAL_CROP, w: 1000, h: 600 }],
    ["an anchor stays", { w: 800, h: 900, anchor: "bottom-right", x: 0, y: 0 }, {}, { w: 800, h: 600, anchor: "bottom-right", x: 0, y: 0 }],
    ["a negative position once the size constraint is on", custom(500, 300, -120, 10), {}, custom(500, 300, 0, 10)],
    ["a negative position stays with the constraint off", custom(500, 300, -120, 10), { sizeConstraint: false }, custom(500, 300, -120, 10)],
    [
      "a folder's smallest listed image, before its statistics answer",
      custom(500, 300, 10, 10),
      { allInFolder: true, listed: [{ width: 1000, height: 600 }, { width: 1, height: 1 }] },
      { ...INITIAL_CROP, w: 1, h: 1 },
    ],
    [
      "the smaller of statistics and listed images",
      { ...INITIAL_CROP, w: 700, h: 500 },
      { allInFolder: true, stats: { min_width: 640, min_height: 480 }, listed: [{ width: 800, height: 400 }] },
      { ...INITIAL_CROP, w: 640, h: 400 },
    ],
    ["a size of 0 stays unset", { ...INITIAL_CROP }, {}, { ...INITIAL_CROP }],
  ])("%s", (_, crop, over, want) => {
    expect(fitCrop(crop, { ...range, ...over })).toEqual(want);
  });

  it("answers the crop itself when nothing changes, so the tab does not store it again", () => {
    const c = custom(500, 300, 100, 50);
    expect(fitCrop(c, range)).toBe(c);
  });
});
