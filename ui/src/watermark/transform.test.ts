import { describe, expect, it } from "vitest";
import { MAX_OUTPUT_SIDE, mirrored, planTransform, renderProjected, transformWatermark, visibleRegion } from "./transform";
import type { RgbaImage } from "./transform";

const angles = (rotateZ: number, rotateX = 0, rotateY = 0, depth = 4) => ({ rotateZ, rotateX, rotateY, depth });

function solid(w: number, h: number, rgba: number[]): RgbaImage {
  const data = new Uint8ClampedArray(w * h * 4);
  for (let i = 0; i < w * h; i++) data.set(rgba, i * 4);
  return { data, width: w, height: h };
}

// A picture whose every pixel tells where it came from.
function numbered(w: number, h: number): RgbaImage {
  const data = new Uint8ClampedArray(w * h * 4);
  for (let i = 0; i < w * h; i++) data.set([i % w, Math.floor(i / w), 100, 255], i * 4);
  return { data, width: w, height: h };
}

const pixel = (img: RgbaImage, x: number, y: number) => Array.from(img.data.subarray((y * img.width + x) * 4, (y * img.width + x) * 4 + 4));

describe("output size and centre", () => {
  // The back end's figures, for a 200 × 100 watermark unless said otherwise.
  it.each([
    ["quarter turn (cos 90° is not exactly 0)", 200, 100, angles(90), [105, 204, 52, 102]],
    // In single precision sin 180° leaves the back end one transparent column more (205); the centre is the same.
    ["half turn", 200, 100, angles(180), [204, 105, 102, 52]],
    ["45°", 200, 100, angles(45), [217, 217, 108, 108]],
    ["tilt Y 60 at depth 1: the near edge drawn much larger", 200, 100, angles(0, 0, 60, 1), [405, 751, 29, 375]],
    ["tilt Y 60 at depth 20: nearly without perspective", 200, 100, angles(0, 0, 60, 20), [105, 109, 50, 54]],
    ["depth below 1 acts as 1", 200, 100, angles(0, 0, 60, 0.2), [405, 751, 29, 375]],
    ["depth above 20 acts as 20", 200, 100, angles(0, 0, 60, 50), [105, 109, 50, 54]],
    ["edge-on is a thin strip, not a fallback", 200, 100, angles(0, 90, 0), [233, 5, 116, 2]],
    ["1 × 1 turned 30°", 1, 1, angles(30), [6, 6, 3, 3]],
  ])("%s", (_, w, h, a, [ow, oh, cx, cy]) => {
    expect(planTransform(w, h, a)).toMatchObject({ kind: "projected", width: ow, height: oh, cx, cy });
  });

  it("no rotation draws the picture as it is, centred", () => {
    expect(planTransform(101, 51, angles(0, 0, 0, 7))).toEqual({ kind: "flat", width: 101, height: 51, cx: 50.5, cy: 25.5 });
    const src = numbered(5, 3);
    expect(transformWatermark(src, angles(0)).image).toBe(src);
  });

  it("a corner passing the viewer keeps the output within 16384 on each side", () => {
    const p = planTransform(4000, 4000, angles(0, 80, 45, 1));
    expect(p).toMatchObject({ kind: "projected", width: MAX_OUTPUT_SIDE, height: MAX_OUTPUT_SIDE });
  });
});

describe("pixels", () => {
  it("a quarter turn turns clockwise on screen and samples whole pixels exactly", () => {
    const src = numbered(4, 2);
    const r = transformWatermark(src, angles(90));
    expect([r.width, r.height, r.cx, r.cy]).toEqual([7, 8, 3, 4]);
    // Turned clockwise, source row 1 (just below the centre) becomes the column just left of the centre...
    // x' = −y, y' = x: output (3, 3 + k) shows source (1 + k, 1); a counter-clockwise turn would show (3 − k, 1).
    expect([pixel(r.image, 3, 3), pixel(r.image, 3, 4), pixel(r.image, 3, 5)]).toEqual([
      [1, 1, 100, 255],
      [2, 1, 100, 255],
      [3, 1, 100, 255],
    ]);
  });

  it("every drawn pixel of a one-colour picture takes that colour; the rim stays transparent", () => {
    const r = transformWatermark(solid(1, 1, [200, 10, 30, 255]), angles(30));
    const drawn = [];
    for (let y = 0; y < r.height; y++) for (let x = 0; x < r.width; x++) if (pixel(r.image, x, y)[3]) drawn.push(pixel(r.image, x, y));
    expect(drawn.length).toBeGreaterThan(0);
    for (const p of drawn) expect(p).toEqual([200, 10, 30, 255]);

    const big = transformWatermark(solid(40, 20, [1, 2, 3, 255]), angles(-35, 20, 30, 2));
    const rim = [];
    for (let x = 0; x < big.width; x++) rim.push(pixel(big.image, x, 0), pixel(big.image, x, big.height - 1));
    for (let y = 0; y < big.height; y++) rim.push(pixel(big.image, 0, y), pixel(big.image, big.width - 1, y));
    expect(rim.every((p) => p.every((c) => c === 0))).toBe(true);
  });

  it("samples bilinearly, rounding halves up", () => {
    // A plane facing the viewer whose centre sits half a pixel off the grid: every sample falls midway.
    const src = { data: new Uint8ClampedArray([0, 10, 255, 255, 255, 11, 0, 255]), width: 2, height: 1 };
    const plan = { kind: "projected" as const, width: 2, height: 1, cx: 0.5, cy: 0, focal: 4, hw: 1, hh: 0.5, w: 2, h: 1 };
    const m = { a11: 1, a12: 0, a21: 0, a22: 1, a31: 0, a32: 0 };
    const out = renderProjected(src, { ...plan, m });
    // Output 0 samples x = 0.5: (0 + 255) / 2 = 127.5 → 128, (10 + 11) / 2 = 10.5 → 11; output 1 samples x = 1.5,
    // where the last column repeats.
    expect([pixel(out, 0, 0), pixel(out, 1, 0)]).toEqual([
      [128, 11, 128, 255],
      [255, 11, 0, 255],
    ]);
  });

  it("a region holds exactly the pixels of the whole output there", () => {
    const src = numbered(50, 30);
    const a = angles(20, -30, 40, 2);
    const whole = transformWatermark(src, a);
    const part = transformWatermark(src, a, { x: 10.5, y: -7, width: 25, height: 40 });
    expect([part.left, part.top, part.image.width, part.image.height]).toEqual([10, 0, 26, 33]);
    for (let y = 0; y < part.image.height; y++) {
      for (let x = 0; x < part.image.width; x++) expect(pixel(part.image, x, y)).toEqual(pixel(whole.image, x + 10, y));
    }
    expect(transformWatermark(src, a, { x: 5000, y: 0, width: 10, height: 10 }).image.data.length).toBe(0);
  });

  it("the visible region is the canvas seen from the output", () => {
    // Output centre (40, 30) on screen point (100, 50): the output starts at screen (60, 20).
    expect(visibleRegion({ cx: 40, cy: 30 }, 100, 50, 700, 400)).toEqual({ x: -60, y: -20, width: 700, height: 400 });
  });

  it("mirrors left to right", () => {
    const m = mirrored(numbered(3, 2));
    expect([pixel(m, 0, 0), pixel(m, 2, 0), pixel(m, 1, 1)]).toEqual([
      [2, 0, 100, 255],
      [0, 0, 100, 255],
      [1, 1, 100, 255],
    ]);
  });
});
