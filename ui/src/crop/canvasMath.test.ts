import { describe, expect, it } from "vitest";
import { drawnRect, fitImage, inside, movedSelection } from "./canvasMath";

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
});
