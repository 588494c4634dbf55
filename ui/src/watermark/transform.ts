// The canvas's own 3-D transform of the watermark, at screen size: the scratch picture (the watermark scaled to
// the box on screen, mirrored when asked) seen as a rotated plane in perspective. Same formulas as the back end
// that writes the files, worked backwards from each output pixel with bilinear sampling. Pure functions over
// RGBA bytes, so they run in a worker, on the main thread and in tests alike.
import { clampDepth, planeMatrix } from "./geometry";
import type { Angles, PlaneMatrix } from "./geometry";

export interface RgbaImage {
  data: Uint8ClampedArray; // rows top to bottom, R G B A, straight alpha
  width: number;
  height: number;
}

// A part of the output, in output pixels.
export interface Region {
  x: number;
  y: number;
  width: number;
  height: number;
}

export const MAX_OUTPUT_SIDE = 16384;

// How the scratch picture is drawn: "flat" draws it as it is, with its centre on the box centre; "projected"
// draws the width × height output of renderProjected with its pixel (cx, cy) on the box centre.
export type TransformPlan =
  | { kind: "flat"; width: number; height: number; cx: number; cy: number }
  | {
      kind: "projected";
      width: number;
      height: number;
      cx: number;
      cy: number;
      m: PlaneMatrix;
      F: number; // focal distance
      I: number; // half sizes of the scratch picture
      J: number;
      bw: number;
      bh: number;
    };

const flatPlan = (bw: number, bh: number): TransformPlan => ({ kind: "flat", width: bw, height: bh, cx: bw / 2, cy: bh / 2 });

// Output size and centre for a bw × bh scratch picture: the bounding box of the projected corners plus a
// 2-pixel margin on every side, each side at most 16384.
export function planTransform(bw: number, bh: number, a: Angles): TransformPlan {
  if (a.rotateX === 0 && a.rotateY === 0 && a.rotateZ === 0) return flatPlan(bw, bh);
  const m = planeMatrix(a);
  const I = bw / 2;
  const J = bh / 2;
  const F = Math.max(I, J) * clampDepth(a.depth);
  let [minX, maxX, minY, maxY] = [Infinity, -Infinity, Infinity, -Infinity];
  for (const [x, y] of [[-I, -J], [I, -J], [-I, J], [I, J]]) {
    // A corner at or behind the viewer would project to infinity; the floor of 1 keeps the estimate finite.
    const t = F / Math.max(F + m.a31 * x + m.a32 * y, 1);
    const px = (m.a11 * x + m.a12 * y) * t;
    const py = (m.a21 * x + m.a22 * y) * t;
    [minX, maxX] = [Math.min(minX, px), Math.max(maxX, px)];
    [minY, maxY] = [Math.min(minY, py), Math.max(maxY, py)];
  }
  if (![minX, maxX, minY, maxY].every(Number.isFinite) || maxX <= minX || maxY <= minY) return flatPlan(bw, bh);
  return {
    kind: "projected",
    width: Math.min(MAX_OUTPUT_SIDE, Math.ceil(maxX - minX) + 4),
    height: Math.min(MAX_OUTPUT_SIDE, Math.ceil(maxY - minY) + 4),
    cx: Math.round(-minX) + 2,
    cy: Math.round(-minY) + 2,
    m,
    F,
    I,
    J,
    bw,
    bh,
  };
}

// Renders `region` of the planned output (the whole output by default); pixels outside the projected shape
// stay transparent. Every pixel depends only on its own position, so a region holds exactly the pixels the
// whole output would have there: the canvas renders only what it can show.
export function renderProjected(src: RgbaImage, plan: Extract<TransformPlan, { kind: "projected" }>, region?: Region): RgbaImage {
  const r = clipRegion(region ?? { x: 0, y: 0, width: plan.width, height: plan.height }, plan);
  const out = new Uint8ClampedArray(r.width * r.height * 4);
  const { m, F, I, J, bw, bh } = plan;
  const s = src.data;
  const stride = src.width * 4;
  for (let oy = 0; oy < r.height; oy++) {
    // Offset from the centre, then the inverse of (x, y) → (x'·t, y'·t): a 2 × 2 linear system per pixel.
    const v = r.y + oy - plan.cy;
    const C = F * m.a21 - v * m.a31;
    const E = F * m.a22 - v * m.a32;
    let o = oy * r.width * 4;
    for (let ox = 0; ox < r.width; ox++, o += 4) {
      const u = r.x + ox - plan.cx;
      const A = F * m.a11 - u * m.a31;
      const B = F * m.a12 - u * m.a32;
      const det = A * E - B * C;
      if (!Number.isFinite(det) || Math.abs(det) < 1e-6) continue;
      const x = (F * u * E - F * v * B) / det + I;
      const y = (A * F * v - C * F * u) / det + J;
      if (!(x >= 0 && y >= 0 && x < bw && y < bh)) continue; // also drops NaN
      const x0 = Math.floor(x);
      const y0 = Math.floor(y);
      const x1 = Math.min(x0 + 1, bw - 1);
      const y1 = Math.min(y0 + 1, bh - 1);
      const fx = x - x0;
      const fy = y - y0;
      const w00 = (1 - fx) * (1 - fy);
      const w10 = fx * (1 - fy);
      const w01 = (1 - fx) * fy;
      const w11 = fx * fy;
      const p00 = y0 * stride + x0 * 4;
      const p10 = y0 * stride + x1 * 4;
      const p01 = y1 * stride + x0 * 4;
      const p11 = y1 * stride + x1 * 4;
      for (let c = 0; c < 4; c++) {
        // Rounded here: a clamped byte array alone would round halves to even.
        out[o + c] = Math.round(s[p00 + c] * w00 + s[p10 + c] * w10 + s[p01 + c] * w01 + s[p11 + c] * w11);
      }
    }
  }
  return { data: out, width: r.width, height: r.height };
}

function clipRegion(r: Region, size: { width: number; height: number }): Region {
  const x = Math.max(0, Math.floor(r.x));
  const y = Math.max(0, Math.floor(r.y));
  const width = Math.max(0, Math.min(size.width, Math.ceil(r.x + r.width)) - x);
  const height = Math.max(0, Math.min(size.height, Math.ceil(r.y + r.height)) - y);
  return { x, y, width, height };
}

export interface TransformResult {
  image: RgbaImage; // the rendered part of the output (the scratch picture itself when drawn flat)
  left: number; // where `image` starts within the whole output
  top: number;
  width: number; // size of the whole output
  height: number;
  cx: number; // the output point that goes on the box centre
  cy: number;
}

// The scratch picture transformed by the angles. With `visible` (a part of the output, in output pixels) only
// that part is computed; a flat drawing always answers the scratch picture whole.
export function transformWatermark(src: RgbaImage, a: Angles, visible?: Region): TransformResult {
  const plan = planTransform(src.width, src.height, a);
  if (plan.kind === "flat") return { image: src, left: 0, top: 0, width: plan.width, height: plan.height, cx: plan.cx, cy: plan.cy };
  const region = clipRegion(visible ?? { x: 0, y: 0, width: plan.width, height: plan.height }, plan);
  return {
    image: renderProjected(src, plan, region),
    left: region.x,
    top: region.y,
    width: plan.width,
    height: plan.height,
    cx: plan.cx,
    cy: plan.cy,
  };
}

// The part of the output that falls on a canvasW × canvasH canvas when the output's (cx, cy) goes on the
// screen point (centreX, centreY).
export function visibleRegion(plan: { cx: number; cy: number }, centreX: number, centreY: number, canvasW: number, canvasH: number): Region {
  const left = centreX - plan.cx;
  const top = centreY - plan.cy;
  return { x: -left, y: -top, width: canvasW, height: canvasH };
}

// Left-right mirror, as the back end does before turning the watermark.
export function mirrored(img: RgbaImage): RgbaImage {
  const out = new Uint8ClampedArray(img.data.length);
  const w = img.width;
  for (let y = 0; y < img.height; y++) {
    for (let x = 0; x < w; x++) {
      const s = (y * w + x) * 4;
      out.set(img.data.subarray(s, s + 4), (y * w + (w - 1 - x)) * 4);
    }
  }
  return { data: out, width: img.width, height: img.height };
}
