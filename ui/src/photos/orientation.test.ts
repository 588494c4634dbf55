import { describe, expect, it } from "vitest";
import { uprightDraw } from "./orientation";
import type { Matrix } from "./orientation";

const apply = ([a, b, c, d, e, f]: Matrix, x: number, y: number) => [a * x + c * y + e, b * x + d * y + f];

// A stored 4 × 2 picture (upright 2 × 4 where the sides swap). For each orientation: where the stored
// top-left and top-right corners land in the upright canvas, read from the tag's meaning (where the stored
// first row and first column belong).
describe("uprightDraw", () => {
  it.each<[number, [number, number], [number, number], [number, number]]>([
    // orientation, upright size, stored (0,0) lands on, stored (4,0) lands on
    [1, [4, 2], [0, 0], [4, 0]],
    [2, [4, 2], [4, 0], [0, 0]], // first row on top, read right to left
    [3, [4, 2], [4, 2], [0, 2]], // first row at the bottom, right to left
    [4, [4, 2], [0, 2], [4, 2]], // first row at the bottom, left to right
    [5, [2, 4], [0, 0], [0, 4]], // first row down the left side
    [6, [2, 4], [2, 0], [2, 4]], // first row down the right side (turned clockwise)
    [7, [2, 4], [2, 4], [2, 0]], // first row up the right side
    [8, [2, 4], [0, 4], [0, 0]], // first row up the left side (turned anticlockwise)
  ])("orientation %i", (o, [W, H], topLeft, topRight) => {
    const { matrix, drawW, drawH } = uprightDraw(o, W, H);
    expect([drawW, drawH]).toEqual([4, 2]); // the stored picture's own shape
    expect(apply(matrix, 0, 0)).toEqual(topLeft);
    expect(apply(matrix, drawW, 0)).toEqual(topRight);
    // The whole stored picture covers the canvas exactly: its far corner lands on the corner left over.
    const corners = [apply(matrix, 0, 0), apply(matrix, drawW, 0), apply(matrix, 0, drawH), apply(matrix, drawW, drawH)];
    expect(corners.map(String).sort()).toEqual([[0, 0], [W, 0], [0, H], [W, H]].map(String).sort());
  });

  it("draws an unknown orientation as stored", () => {
    expect(uprightDraw(0, 4, 2)).toEqual({ matrix: [1, 0, 0, 1, 0, 0], drawW: 4, drawH: 2 });
    expect(uprightDraw(9, 4, 2).matrix).toEqual([1, 0, 0, 1, 0, 0]);
  });
});
