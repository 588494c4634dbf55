// The canvas's own 3-D transform of the watermark, at screen size: the scratch picture (the watermark scaled to
// the box on screen, mirrored when asked) seen as a rotated plane in perspective. Same formulas as the back end
// that writes the files, worked backwards from each output pixel with bilinear sampling. Pure functions over
// RGBA bytes, so they run in a worker, on the main thread and in tests alike.
import { clampDepth, planeMatrix } from "./geometry";
import type { Angles, Bounds, PlaneMatrix } from "./geometry";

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
// draws the width × height output of renderProjected with its pixel (cx, cy) on the box centre. The names are
// the back end's (src/ops/watermark.cpp), so the two read side by side.
export type TransformPlan =
  | { kind: "flat"; width: number; height: number; cx: number; cy: number }
  | {
      kind: "projected";
      width: number;
      height: number;
      cx: number;
      cy: number;
      m: PlaneMatrix;
      focal: number; // the viewer's distance in front of the plane's centre
      hw: number; // half sides of the scratch picture
      hh: number;
      w: number; // size of the scratch picture
      h: number;
    };

const flatPlan = (w: number, h: number): TransformPlan => ({ kind: "flat", width: w, height: h, cx: w / 2, cy: h / 2 });

// The bounding box of the four projected corners: a point (X, Y, Z) lands at (X, Y)·k with
// k = focal / (focal + Z). A corner at or behind the viewer would land at infinity; the floor of 1 under the
// division keeps it finite. Null when the box has no area (the plane seen edge-on) or is not finite.
export function cornerBounds(m: PlaneMatrix, focal: number, hw: number, hh: number): Bounds | null {
  let [minX, maxX, minY, maxY] = [Infinity, -Infinity, Infinity, -Infinity];
  for (const [x, y] of [[-hw, -hh], [hw, -hh], [-hw, hh], [hw, hh]]) {
    const X = m.a11 * x + m.a12 * y;
    const Y = m.a21 * x + m.a22 * y;
    const Z = m.a31 * x + m.a32 * y;
    const k = focal / Math.max(focal + Z, 1);
    const [px, py] = [X * k, Y * k];
    [minX, maxX] = [Math.min(minX, px), Math.max(maxX, px)];
    [minY, maxY] = [Math.min(minY, py), Math.max(maxY, py)];
  }
  if (![minX, maxX, minY, maxY].every(Number.isFinite) || maxX <= minX || maxY <= minY) return null;
  return { minX, maxX, minY, maxY };
}

// Output size and centre for a w × h scratch picture: the bounding box of the projected corners plus a
// 2-pixel margin on every side (so the shape's rim stays transparent), each side at most 16384.
export function planTransform(w: number, h: number, a: Angles): TransformPlan {
  if (a.rotateX === 0 && a.rotateY === 0 && a.rotateZ === 0) return flatPlan(w, h);
  const m = planeMatrix(a);
  const hw = w / 2;
  const hh = h / 2;
  const focal = clampDepth(a.depth) * Math.max(hw, hh);
  const b = cornerBounds(m, focal, hw, hh);
  if (!b) return flatPlan(w, h);
  return {
    kind: "projected",
    width: Math.min(MAX_OUTPUT_SIDE, Math.ceil(b.maxX - b.minX) + 4),
    height: Math.min(MAX_OUTPUT_SIDE, Math.ceil(b.maxY - b.minY) + 4),
    cx: Math.round(-b.minX) + 2,
    cy: Math.round(-b.minY) + 2,
    m,
    focal,
    hw,
    hh,
    w,
    h,
  };
}

// The one memory limit of a single image (kImageLimitBytes in src/imaging/limits.hpp). limit.test.ts checks
// the page's refusal text below against the back end's own for the same task.
export const IMAGE_LIMIT_BYTES = 512 * 2 ** 20;
const mibRoundedUp = (bytes: number) => Math.ceil(bytes / 2 ** 20);

// What the back end answers for a watermark box of w × h file pixels turned by `a`: null when it writes it, else
// its refusal (the turned picture, 8-bit RGBA, would pass the one-image limit). The box is planned at file
// size, as the back end does, not at the canvas's screen size.
export function turnedWatermarkRefusal(w: number, h: number, a: Angles): string | null {
  const plan = planTransform(w, h, a);
  if (plan.kind === "flat") return null;
  const need = plan.width * plan.height * 4;
  if (need <= IMAGE_LIMIT_BYTES) return null;
  return (
    `The turned watermark is too large: ${plan.width} × ${plan.height} pixels need ${mibRoundedUp(need)} MiB, ` +
    `more than the ${mibRoundedUp(IMAGE_LIMIT_BYTES)} MiB one image may use`
  );
}

// Renders `region` of the planned output (the whole output by default); pixels outside the projected shape
// stay transparent. Every pixel depends only on its own position, so a region holds exactly the pixels the
// whole output would have there: the canvas renders only what it can show.
export function renderProjected(src: RgbaImage, plan: Extract<TransformPlan, { kind: "projected" }>, region?: Region): RgbaImage {
  const r = clipRegion(region ?? { x: 0, y: 0, width: plan.width, height: plan.height }, plan);
  const out = new Uint8ClampedArray(r.width * r.height * 4);
  const { m, focal, hw, hh, w, h } = plan;
  const s = src.data;
  const stride = src.width * 4;
  for (let oy = 0; oy < r.height; oy++) {
    // The pixel's offset (dx, dy) from the centre is the projection (X, Y)·focal / (focal + Z) of a plane
    // point (x, y): a 2 × 2 linear system in x and y, solved by Cramer's rule.
    const dy = r.y + oy - plan.cy;
    const C = focal * m.a21 - dy * m.a31;
    const E = focal * m.a22 - dy * m.a32;
    let o = oy * r.width * 4;
    for (let ox = 0; ox < r.width; ox++, o += 4) {
      const dx = r.x + ox - plan.cx;
      const A = focal * m.a11 - dx * m.a31;
      const B = focal * m.a12 - dx * m.a32;
      const det = A * E - B * C;
      if (!Number.isFinite(det) || Math.abs(det) < 1e-6) continue;
      const x = (focal * dx * E - focal * dy * B) / det;
      const y = (focal * dy * A - focal * dx * C) / det;
      const sx = x + hw;
      const sy = y + hh;
      if (!(sx >= 0 && sy >= 0 && sx < w && sy < h)) continue; // also drops NaN

      const x0 = Math.floor(sx);
      const y0 = Math.floor(sy);
      const x1 = Math.min(x0 + 1, w - 1);
      const y1 = Math.min(y0 + 1, h - 1);
      const fx = sx - x0;
      const fy = sy - y0;
      const gx = 1 - fx;
      const gy = 1 - fy;
      const p00 = y0 * stride + x0 * 4;
      const p10 = y0 * stride + x1 * 4;
      const p01 = y1 * stride + x0 * 4;
      const p11 = y1 * stride + x1 * 4;
      // The back end multiplies each sample by its two weights in turn (single precision); here the weights'
      // products are taken once per pixel.
      const [w00, w10, w01, w11] = [gx * gy, fx * gy, gx * fy, fx * fy];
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
