import { describe, expect, it } from "vitest";
import {
  dragReport,
  overBox,
  paddingMaster,
  placementFor,
  projectedBounds,
  scaledPadding,
  spinPosition,
  watermarkBox,
  wheelOpacity,
} from "./geometry";
import type { PlacementSettings } from "./geometry";
import { INITIAL_SETTINGS } from "./task";

const base = { width: 1000, height: 800 };
const wide = { width: 400, height: 200 };
const flat = { rotateX: 0, rotateY: 0, rotateZ: 0, depth: 4 };
const free = (over: Partial<PlacementSettings>): PlacementSettings => ({ ...INITIAL_SETTINGS, anchor: null, ...over });

describe("watermark box", () => {
  it.each([
    ["defaults, 400 × 200 watermark", wide, {}, { w: 300, h: 150 }],
    ["keep ratio, tall 100 × 400 watermark: the height decides", { width: 100, height: 400 }, {}, { w: 200, h: 800 }],
    ["no watermark yet: aspect 1", null, {}, { w: 300, h: 300 }],
    ["keep ratio off: height % of the image height", wide, { keepRatio: false, heightPct: 50 }, { w: 300, h: 400 }],
    ["100 % of a square watermark on a wide image", { width: 50, height: 50 }, { widthPct: 100 }, { w: 800, h: 800 }],
  ])("%s", (_, wm, over, want) => {
    expect(placementFor(base, wm, { ...INITIAL_SETTINGS, ...over })).toMatchObject(want);
  });

  it("a watermark of zero height counts as square rather than dividing by zero", () => {
    expect(watermarkBox(base, INITIAL_SETTINGS, 1)).toEqual({ w: 300, h: 300 });
    expect(placementFor(base, { width: 40, height: 0 }, INITIAL_SETTINGS)).toMatchObject({ w: 300, h: 300 });
  });
});

describe("anchored position", () => {
  it.each([
    ["default lower-right corner", {}, { x: 700, y: 650 }],
    ["bottom-right with padding 20/10 moves inward", { padX: 20, padY: 10 }, { x: 680, y: 640 }],
    ["top-left with padding moves right and down", { anchor: "top-left" as const, padX: 20, padY: 10 }, { x: 20, y: 10 }],
    ["top-right", { anchor: "top-right" as const, padX: 20, padY: 10 }, { x: 680, y: 10 }],
    ["bottom-left", { anchor: "bottom-left" as const, padX: 20, padY: 10 }, { x: 20, y: 640 }],
    ["padding larger than the room is clamped inside", { anchor: "top-left" as const, padX: 5000, padY: 5000 }, { x: 700, y: 650 }],
    ["bottom-right padding past the left edge stops at 0", { padX: 9999, padY: 9999 }, { x: 0, y: 0 }],
    ["center takes no padding", { anchor: "center" as const, padX: 20, padY: 10 }, { x: 350, y: 325 }],
    ["tilt does not move an anchored box", { rotateX: 60, rotateY: -40 }, { x: 700, y: 650 }],
  ])("%s", (_, over, want) => {
    expect(placementFor(base, wide, { ...INITIAL_SETTINGS, ...over })).toEqual({ w: 300, h: 150, ...want });
  });

  it("another image gets the padding scaled by the shorter sides, the master keeps it as set", () => {
    const s = { ...INITIAL_SETTINGS, padX: 20, padY: 10 };
    const small = { width: 500, height: 400 };
    expect([scaledPadding(20, small, base), scaledPadding(10, small, base)]).toEqual([10, 5]);
    // 500 × 400 with a 150 × 75 box: lower-right (350, 325) moved in by 10 and 5.
    expect(placementFor(small, wide, s, base)).toEqual({ w: 150, h: 75, x: 340, y: 320 });
    expect(placementFor(small, wide, s)).toEqual({ w: 150, h: 75, x: 330, y: 315 });
    expect(scaledPadding(20, small, { width: 0, height: 0 })).toBe(20);
  });

  it.each([
    [0, false, undefined],
    [1, false, base],
    [2, true, undefined],
  ])("image %i with one-by-one %s scales its padding from %o", (index, oneByOne, want) => {
    expect(paddingMaster(index, oneByOne, [base, { width: 10, height: 10 }, { width: 20, height: 20 }])).toEqual(want);
  });
});

describe("free position", () => {
  it.each([
    ["50 % / 50 %", { posX: 50, posY: 50 }, { x: 500, y: 400 }],
    ["100 % / 100 % stops at the lower-right corner", { posX: 100, posY: 100 }, { x: 700, y: 650 }],
    ["0 % / 0 %", { posX: 0, posY: 0 }, { x: 0, y: 0 }],
    ["rotateZ alone limits by the plain box", { posX: 100, posY: 100, rotateZ: 45 }, { x: 700, y: 650 }],
    ["rotateZ alone, upper-left", { posX: 0, posY: 0, rotateZ: 45 }, { x: 0, y: 0 }],
  ])("%s", (_, over, want) => {
    expect(placementFor(base, wide, free(over))).toEqual({ w: 300, h: 150, ...want });
  });

  it("a tilt keeps the projected bounds inside the image", () => {
    const a = { rotateX: 0, rotateY: 60, rotateZ: 0, depth: 1 };
    const b = projectedBounds(300, 150, a);
    // Foreshortened, and the edge that comes toward the viewer reaches further out than the far one.
    expect(b.maxX).toBeLessThan(150);
    expect(b.maxX).toBeGreaterThan(-b.minX * 2);
    for (const pos of [0, 100]) {
      const p = placementFor(base, wide, free({ ...a, posX: pos, posY: pos }));
      const cx = p.x + p.w / 2;
      expect(cx + b.minX).toBeGreaterThanOrEqual(-0.5);
      expect(cx + b.maxX).toBeLessThanOrEqual(1000.5);
    }
  });

  it("when the projection cannot fit, the lower limit wins", () => {
    // A 100 × 40 box turned upright is 100 high on a 40 high image.
    const upright = free({ keepRatio: false, widthPct: 100, heightPct: 100, posY: 100, rotateZ: 90, rotateX: 10 });
    const p = placementFor({ width: 100, height: 40 }, null, upright);
    const b = projectedBounds(p.w, p.h, upright);
    expect(b.maxY - b.minY).toBeGreaterThan(40);
    expect(p.y).toBe(Math.round(-p.h / 2 - b.minY));
    expect(p.y).toBeGreaterThan(Math.round(40 - p.h / 2 - b.maxY));
  });

  it("without tilt the bounds are the plain box, whatever rotateZ is", () => {
    expect(projectedBounds(300, 150, { ...flat, rotateZ: 30 })).toEqual({ minX: -150, maxX: 150, minY: -75, maxY: 75 });
  });
});

describe("drag", () => {
  const fit = { scale: 0.5, ox: 10, oy: 20 };
  const box = { w: 300, h: 150 };
  it.each([
    ["moves by the pointer divided by the scale", { dx: 20, dy: -30 }, { posX: 54, posY: 42.5 }],
    ["stops at the lower-right", { dx: 9999, dy: 9999 }, { posX: 70, posY: 81.25 }],
    ["stops at the upper-left", { dx: -9999, dy: -9999 }, { posX: 0, posY: 0 }],
    ["reports two decimals", { dx: 0.3, dy: 0 }, { posX: 50.1, posY: 50 }],
  ])("%s", (_, delta, want) => {
    expect(dragReport({ x: 500, y: 400 }, delta, fit.scale, base, box, flat)).toEqual({ ...want, anchor: null });
  });

  it("reports 0 on an image without size", () => {
    expect(dragReport({ x: 0, y: 0 }, { dx: 5, dy: 5 }, 1, { width: 0, height: 0 }, box, flat)).toEqual({ posX: 0, posY: 0, anchor: null });
  });

  it("a report lands where the drag left the box", () => {
    const r = dragReport({ x: 700, y: 650 }, { dx: -101, dy: -37 }, fit.scale, base, box, flat);
    expect(placementFor(base, wide, free(r))).toMatchObject({ x: 498, y: 576 });
  });

  it("the grab area is the untransformed box on screen, edges included", () => {
    const p = { w: 300, h: 150, x: 700, y: 650 };
    expect(overBox(360, 345, p, fit)).toBe(true);
    expect(overBox(510, 420, p, fit)).toBe(true);
    expect(overBox(359, 345, p, fit)).toBe(false);
    expect(overBox(511, 400, p, fit)).toBe(false);
  });
});

describe("spin boxes and wheel", () => {
  it.each([
    ["x", 0, 0, { posX: 0, anchor: "bottom-right" }],
    ["y", 0, 0, { posY: 0, anchor: "bottom-right" }],
    ["x", 10, 0, { posX: 10, anchor: null }],
    ["y", 0, 35, { posY: 0, anchor: null }],
  ] as const)("%s to %d with the other at %d", (axis, v, other, want) => {
    expect(spinPosition(axis, v, other)).toEqual(want);
  });

  it.each([
    [100, -1, 100],
    [100, 1, 95],
    [0, 1, 0],
    [3, 1, 0],
    [97, -120, 100],
    [50, 0, 50],
  ])("opacity %d with deltaY %d gives %d", (o, d, want) => {
    expect(wheelOpacity(o, d)).toBe(want);
  });
});
