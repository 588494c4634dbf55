// Where the watermark goes on a base image: its box, its position (anchored or free), the padding carried over
// from the master image, and the rules that turn drags, spin boxes and the wheel into settings. The canvas, the
// tasks and the full-size preview all take their numbers from here.
import { placeBox } from "../geometry/anchor";
import type { Anchor } from "../geometry/anchor";

export interface Size {
  width: number;
  height: number;
}

export interface Angles {
  rotateX: number; // degrees
  rotateY: number;
  rotateZ: number;
  depth: number; // perspective depth, 1..20
}

// The tab's settings that decide the watermark's box and place (opacity and mirror do not move it).
export interface PlacementSettings extends Angles {
  widthPct: number;
  heightPct: number;
  keepRatio: boolean;
  anchor: Anchor | null; // null: free position from posX/posY
  posX: number; // per cent of the base image, upper-left corner of the box
  posY: number;
  padX: number; // inward padding in pixels of the master image
  padY: number;
}

export interface Box {
  w: number;
  h: number;
}

// A box and the position of its upper-left corner, in base-image pixels, before any rotation.
export interface Placement extends Box {
  x: number;
  y: number;
}

export interface Bounds {
  minX: number;
  maxX: number;
  minY: number;
  maxY: number;
}

export const MIN_DEPTH = 1;
export const MAX_DEPTH = 20;
export const clampDepth = (depth: number) => Math.min(MAX_DEPTH, Math.max(MIN_DEPTH, depth));

// Width over height of the chosen watermark; 1 while none is chosen (or its size is unusable).
export function aspectOf(wm: Size | null): number {
  const a = wm ? wm.width / wm.height : 1;
  return Number.isFinite(a) && a > 0 ? a : 1;
}

export function watermarkBox(image: Size, s: Pick<PlacementSettings, "widthPct" | "heightPct" | "keepRatio">, aspect: number): Box {
  let w = Math.round((s.widthPct / 100) * image.width);
  if (!s.keepRatio) return { w, h: Math.round((s.heightPct / 100) * image.height) };
  // Keeping the ratio must not make the box taller than the image: then the height decides the width.
  if (Math.round(w / aspect) > image.height) w = Math.round(image.height * aspect);
  return { w, h: Math.round(w / aspect) };
}

// Entries of R = Rz(rotateZ)·Ry(rotateY)·Rx(rotateX) that act on points (x, y, 0) of the watermark plane:
// x' = a11·x + a12·y, y' = a21·x + a22·y, z' = a31·x + a32·y (z grows away from the viewer).
export interface PlaneMatrix {
  a11: number;
  a12: number;
  a21: number;
  a22: number;
  a31: number;
  a32: number;
}

const rad = (deg: number) => (deg * Math.PI) / 180;

export function planeMatrix(a: Pick<Angles, "rotateX" | "rotateY" | "rotateZ">): PlaneMatrix {
  const [sZ, cZ] = [Math.sin(rad(a.rotateZ)), Math.cos(rad(a.rotateZ))];
  const [sX, cX] = [Math.sin(rad(a.rotateX)), Math.cos(rad(a.rotateX))];
  const [sY, cY] = [Math.sin(rad(a.rotateY)), Math.cos(rad(a.rotateY))];
  // In the back end's order of operations (plane_of in src/ops/watermark.cpp).
  return {
    a11: cZ * cY,
    a12: cZ * sX * sY - sZ * cX,
    a21: sZ * cY,
    a22: cZ * cX + sZ * sX * sY,
    a31: -sY,
    a32: sX * cY,
  };
}

// Extent of a w × h box's projection around its centre, used to keep free positions inside the image. Without
// tilt it is the plain box, whatever rotateZ is. The viewing distance here is the full larger side times depth
// (twice the drawing's focal distance), so these bounds are a little tighter than the drawn shape.
export function projectedBounds(w: number, h: number, a: Angles): Bounds {
  const r = w / 2;
  const l = h / 2;
  if (a.rotateX === 0 && a.rotateY === 0) return { minX: -r, maxX: r, minY: -l, maxY: l };
  const m = planeMatrix(a);
  const D = Math.max(w, h) * clampDepth(a.depth);
  const xs: number[] = [];
  const ys: number[] = [];
  for (const [x, y] of [[-r, -l], [r, -l], [-r, l], [r, l]]) {
    const q = D + m.a31 * x + m.a32 * y;
    // A corner at or behind the viewer has no finite projection; it counts as the centre.
    xs.push(q <= 1 ? 0 : ((m.a11 * x + m.a12 * y) * D) / q);
    ys.push(q <= 1 ? 0 : ((m.a21 * x + m.a22 * y) * D) / q);
  }
  return { minX: Math.min(...xs), maxX: Math.max(...xs), minY: Math.min(...ys), maxY: Math.max(...ys) };
}

// One axis of a free position: keep the projection inside [0, side]; when it cannot fit, the lower limit wins.
function limitAxis(v: number, side: number, box: number, min: number, max: number): number {
  return Math.max(Math.round(-box / 2 - min), Math.min(v, Math.round(side - box / 2 - max)));
}

// Padding of an image other than the master, in proportion to the shorter sides.
export function scaledPadding(pad: number, image: Size, master: Size): number {
  const m0 = Math.min(master.width, master.height);
  if (m0 === 0) return pad;
  return Math.round((pad / m0) * Math.min(image.width, image.height));
}

// The box's upper-left corner on a W × H image. Corner anchors move inward by the padding and stay inside the
// image; "center" takes neither. Free positions come from the percentages, limited by the projected bounds.
export function watermarkPosition(image: Size, box: Box, s: PlacementSettings, pad: { x: number; y: number }): { x: number; y: number } {
  const { width: W, height: H } = image;
  if (s.anchor) {
    const r = placeBox(s.anchor, box.w, box.h, W, H);
    if (s.anchor === "center") return { x: r.x1, y: r.y1 };
    const px = s.anchor.endsWith("left") ? pad.x : -pad.x;
    const py = s.anchor.startsWith("top") ? pad.y : -pad.y;
    return {
      x: Math.max(0, Math.min(W - box.w, r.x1 + px)),
      y: Math.max(0, Math.min(H - box.h, r.y1 + py)),
    };
  }
  const b = projectedBounds(box.w, box.h, s);
  return {
    x: limitAxis(Math.round((s.posX / 100) * W), W, box.w, b.minX, b.maxX),
    y: limitAxis(Math.round((s.posY / 100) * H), H, box.h, b.minY, b.maxY),
  };
}

// Where the watermark goes on `image`. `master` is given when the padding is carried over from the master image
// (another image in result view, or a bulk task); without it the padding applies as set.
export function placementFor(image: Size, wm: Size | null, s: PlacementSettings, master?: Size): Placement {
  const box = watermarkBox(image, s, aspectOf(wm));
  const pad = master
    ? { x: scaledPadding(s.padX, image, master), y: scaledPadding(s.padY, image, master) }
    : { x: s.padX, y: s.padY };
  return { ...box, ...watermarkPosition(image, box, s, pad) };
}

// The image whose size the padding is scaled from for list image `index`, or undefined when the padding applies
// as set: in master view ("One by one" on, or the first image) the user sets the padding on the image itself.
export function paddingMaster(index: number, oneByOne: boolean, images: readonly Size[]): Size | undefined {
  return oneByOne || index === 0 ? undefined : images[0];
}

export const isMasterView = (index: number, oneByOne: boolean) => oneByOne || index === 0;

const twoDecimals = (v: number) => Math.round(v * 100) / 100;

export interface DragReport {
  posX: number;
  posY: number;
  anchor: null;
}

// A drag in master view: the position at the press plus the pointer's movement in image pixels, limited like a
// free position and rounded, reported as percentages with two decimals. Dragging always frees the anchor.
export function dragReport(
  start: { x: number; y: number },
  delta: { dx: number; dy: number },
  scale: number,
  image: Size,
  box: Box,
  a: Angles,
): DragReport {
  const b = projectedBounds(box.w, box.h, a);
  const x = Math.round(limitAxis(start.x + delta.dx / scale, image.width, box.w, b.minX, b.maxX));
  const y = Math.round(limitAxis(start.y + delta.dy / scale, image.height, box.h, b.minY, b.maxY));
  return {
    posX: image.width ? twoDecimals((x / image.width) * 100) : 0,
    posY: image.height ? twoDecimals((y / image.height) * 100) : 0,
    anchor: null,
  };
}

// A preset starts over from its corner: the free position and the padding go back to 0.
export function presetPosition(anchor: Anchor) {
  return { anchor, posX: 0, posY: 0, padX: 0, padY: 0 };
}

// The X % / Y % spin boxes: a value frees the anchor, except that both at 0 return to the lower-right corner.
export function spinPosition(axis: "x" | "y", v: number, other: number): { posX?: number; posY?: number; anchor: Anchor | null } {
  const anchor = v === 0 && other === 0 ? "bottom-right" : null;
  return axis === "x" ? { posX: v, anchor } : { posY: v, anchor };
}

// The wheel over the canvas: up (negative deltaY) adds 5 % opacity, down takes 5 away, within 0..100.
export function wheelOpacity(opacity: number, deltaY: number): number {
  if (deltaY === 0) return opacity;
  return Math.min(100, Math.max(0, opacity + (deltaY < 0 ? 5 : -5)));
}

// The box's untransformed screen rectangle, edges included, is where the cursor grabs and a press starts a drag.
export function overBox(px: number, py: number, p: Placement, fit: { scale: number; ox: number; oy: number }): boolean {
  const left = fit.ox + p.x * fit.scale;
  const top = fit.oy + p.y * fit.scale;
  return px >= left && px <= left + p.w * fit.scale && py >= top && py <= top + p.h * fit.scale;
}
