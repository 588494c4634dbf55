import { describe, expect, it } from "vitest";
import { drawnRect, fitImage, handleAt, inside, movedSelection, resizedSelection } from "./canvasMath";
import type { Handle, Sel } from "./canvasMath";

describe("crop canvas geometry", () => {
  it("fits and centres the picture, enlarging small ones", () => {
    expect(fitImage(246, 138, 1000, 600)).toEqual({ scale: 0.23, dw: 230, dh: 138, ox: 8, oy: 0 });
    expect(fitImage(200, 200, 50, 100)).toEqual({ scale: 2, dw: 100, dh: 200, ox: 50, oy: 0 });
  });

  const fit = fitImage(500, 300, 1000, 600); // scale 0.5, no offsets

  it("clamps a moved selection to the image, or to 0 when it is larger", () => {
    const sel = { x: 100, y: 100, w: 500, h: 300 };
    expect(movedSelection(sel, -400, -400, fit, 1000, 600)).toEqual({ x: 0, y: 0 });
    expect(movedSelection(sel, 1000, 1000, fit, 1000, 600)).toEqual({ x: 500, y: 300 });
    expect(movedSelection(sel, 10, 20, fit, 1000, 600)).toEqual({ x: 120, y: 140 });
    expect(movedSelection({ x: 0, y: 0, w: 2000, h: 900 }, 50, 50, fit, 1000, 600)).toEqual({ x: 0, y: 0 });
  });

  it("turns a drag in any direction into a clamped image rectangle, refusing empty ones", () => {
    expect(drawnRect(100, 50, 10, 10, fit, 1000, 600)).toEqual({ x: 20, y: 20, w: 180, h: 80 });
    expect(drawnRect(-20, -20, 600, 400, fit, 1000, 600)).toEqual({ x: 0, y: 0, w: 1000, h: 600 });
    expect(drawnRect(10, 10, 10.2, 80, fit, 1000, 600)).toBeNull();
  });

  it("counts the edges as inside the selection", () => {
    const sel = { x: 100, y: 100, w: 100, h: 100 };
    expect([inside(50, 50, sel, fit), inside(100, 100, sel, fit), inside(101, 50, sel, fit)]).toEqual([true, true, false]);
  });

  it("draws the largest rectangle of a ratio inside a drawn one, in the corner the drag began", () => {
    expect(drawnRect(10, 10, 110, 60, fit, 1000, 600, 1)).toEqual({ x: 20, y: 20, w: 100, h: 100 });
    expect(drawnRect(110, 60, 10, 10, fit, 1000, 600, 1)).toEqual({ x: 120, y: 20, w: 100, h: 100 });
  });

  it("finds the handle under a point, corners before edges", () => {
    const sel = { x: 100, y: 100, w: 200, h: 100 }; // on screen 50..150 × 50..100
    const at = (x: number, y: number) => handleAt(x, y, sel, fit);
    expect([at(50, 50), at(150, 100), at(100, 50), at(150, 75), at(100, 100), at(100, 75), at(40, 75)]).toEqual(["nw", "se", "n", "e", "s", null, null]);
    expect(handleAt(52, 52, { x: 100, y: 100, w: 4, h: 4 }, fit)).toBe("nw");
  });
});

describe("resizing the crop selection by a handle", () => {
  const sel: Sel = { x: 100, y: 100, w: 400, h: 200 };
  it.each<[Handle, number, number, number | null, Sel]>([
    // free: the opposite edge stays, the other axis is untouched
    ["e", 50, 30, null, { x: 100, y: 100, w: 450, h: 200 }],
    ["w", 50, 0, null, { x: 150, y: 100, w: 350, h: 200 }],
    ["n", 0, -40, null, { x: 100, y: 60, w: 400, h: 240 }],
    ["se", 20, 10, null, { x: 100, y: 100, w: 420, h: 210 }],
    ["nw", -200, -200, null, { x: 0, y: 0, w: 500, h: 300 }], // stops at the image's corner
    ["e", -1000, 0, null, { x: 100, y: 100, w: 1, h: 200 }], // never through the fixed edge
    // with a ratio of 2: a corner follows its larger change, an edge grows the other side about its centre
    ["se", 100, 0, 2, { x: 100, y: 100, w: 500, h: 250 }],
    ["se", 0, 100, 2, { x: 100, y: 100, w: 600, h: 300 }],
    ["e", 100, 0, 2, { x: 100, y: 75, w: 500, h: 250 }],
    ["s", 0, 100, 2, { x: 0, y: 100, w: 600, h: 300 }],
    ["se", 900, 900, 2, { x: 100, y: 100, w: 900, h: 450 }], // the image's right edge stops it, ratio kept
    ["nw", 0, -900, 2, { x: 0, y: 50, w: 500, h: 250 }], // the left edge stops it first
  ])("%s by (%d, %d), ratio %s", (h, dx, dy, ratio, expected) => {
    const got = resizedSelection(sel, h, dx, dy, 1000, 600, ratio);
    expect(got).toEqual(expected);
    expect(got.x >= 0 && got.y >= 0 && got.x + got.w <= 1000 && got.y + got.h <= 600).toBe(true);
  });
});
