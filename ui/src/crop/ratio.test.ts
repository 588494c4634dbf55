import { describe, expect, it } from "vitest";
import { largestFit, ratioValue, withSide } from "./ratio";
import type { Ratio } from "./ratio";

describe("crop ratios", () => {
  it.each<[Ratio, { width: number; height: number } | null, number | null]>([
    ["free", { width: 400, height: 300 }, null],
    ["16:9", null, 16 / 9],
    ["9:16", null, 9 / 16],
    ["4:5", null, 0.8],
    ["image", { width: 300, height: 200 }, 1.5],
    ["image", null, null],
  ])("%s of %j is %s", (r, image, value) => {
    expect(ratioValue(r, image)).toBe(value);
  });

  it.each([
    // ratio, bound → the largest rectangle of that ratio inside it
    [1, 4000, 3000, { w: 3000, h: 3000 }],
    [16 / 9, 4000, 3000, { w: 4000, h: 2250 }],
    [9 / 16, 4000, 3000, { w: 1688, h: 3000 }], // 1687.5 rounds up, still inside
    [4 / 3, 4000, 3000, { w: 4000, h: 3000 }],
    [3 / 2, 3000, 4000, { w: 3000, h: 2000 }],
    [0.8, 101, 99, { w: 79, h: 99 }],
    [16 / 9, 1, 1, { w: 1, h: 1 }], // never 0 × something
    [1, 0, 500, { w: 0, h: 0 }], // nothing to fit into
  ])("ratio %d in %d × %d", (r, maxW, maxH, expected) => {
    const got = largestFit(r, maxW, maxH);
    expect(got).toEqual(expected);
    expect(got.w).toBeLessThanOrEqual(Math.max(maxW, 0));
    expect(got.h).toBeLessThanOrEqual(Math.max(maxH, 0));
  });

  it("a typed side brings the other along, and both come down when the other would not fit", () => {
    expect(withSide("w", 1600, 16 / 9, 4000, 3000)).toEqual({ w: 1600, h: 900 });
    expect(withSide("h", 900, 16 / 9, 4000, 3000)).toEqual({ w: 1600, h: 900 });
    expect(withSide("h", 2900, 16 / 9, 4000, 3000)).toEqual({ w: 4000, h: 2250 });
    expect(withSide("w", 3, 1 / 3, 100, 100)).toEqual({ w: 3, h: 9 });
  });
});
