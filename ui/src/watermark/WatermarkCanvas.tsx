// The watermark canvas: the current picture fitted into the preview box like the crop canvas, and the watermark
// drawn over it live, turned in 3-D by the page's own transform. In master view the watermark can be dragged and
// faded with the wheel.
//
// Keeping a drag smooth: the transform runs in a worker (transformClient) on a scratch picture that is drawn
// again only when the watermark, its size on screen or the mirror changes; its last output is kept and a move
// only draws it at the new place. While a new output is computed the previous one stands in, scaled to the new
// size, so nothing flickers. The base picture is kept at its size on screen too, so a move draws both 1:1.
import { useEffect, useMemo, useRef, useState } from "react";
import { pointIn, useCanvasSize, usePicture } from "../worktab/canvas";
import { fitImage } from "../worktab/fit";
import { dragReport, overBox } from "./geometry";
import type { Angles, DragReport, Placement } from "./geometry";
import { planTransform, visibleRegion } from "./transform";
import type { Region, RgbaImage, TransformResult } from "./transform";
import { createTransformClient } from "./transformClient";
import type { TransformClient } from "./transformClient";

export interface CanvasWatermark {
  key: string; // which picture: file and reload counter
  image: CanvasImageSource;
}

export interface WatermarkCanvasProps {
  picture: string; // the base image's address
  width: number; // the base image's size, as listed
  height: number;
  orientation?: number; // the turn the back end applies to the stored base picture (absent: as stored)
  watermark: CanvasWatermark | null; // null: the base image alone
  placement: Placement; // the displayed box and position, in base-image pixels
  opacity: number; // 0..1
  angles: Angles;
  mirror: boolean;
  canDrag: boolean; // master view with a watermark chosen
  canWheel: boolean;
  onDrag: (r: DragReport) => void;
  onWheel: (deltaY: number) => void;
  // Why APPLY would fail for this placement (the back end's own text), shown over the picture.
  warning?: string | null;
}

// The watermark scaled to its box on screen (mirrored when asked); its pixels are read once, for the worker.
interface Scratch {
  key: string;
  canvas: HTMLCanvasElement;
  pixels: RgbaImage | null;
}

// A transform answer ready to draw: the part of the output it holds, where that part starts, and the output
// point that goes on the box centre.
interface Output {
  scratchKey: string;
  anglesKey: string;
  bw: number;
  bh: number;
  canvas: HTMLCanvasElement | null; // null when the part is empty
  part: Region;
  cx: number;
  cy: number;
}

function newCanvas(w: number, h: number): HTMLCanvasElement {
  const c = document.createElement("canvas");
  c.width = Math.max(1, w);
  c.height = Math.max(1, h);
  return c;
}

function drawScratch(image: CanvasImageSource, bw: number, bh: number, mirror: boolean): HTMLCanvasElement {
  const c = newCanvas(bw, bh);
  const ctx = c.getContext("2d")!;
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = "high";
  if (mirror) ctx.setTransform(-1, 0, 0, 1, bw, 0);
  ctx.drawImage(image, 0, 0, bw, bh);
  return c;
}

function pixelsOf(s: Scratch): RgbaImage {
  if (!s.pixels) {
    const d = s.canvas.getContext("2d")!.getImageData(0, 0, s.canvas.width, s.canvas.height);
    s.pixels = { data: d.data, width: d.width, height: d.height };
  }
  return s.pixels;
}

function toOutput(r: TransformResult, scratchKey: string, anglesKey: string, bw: number, bh: number): Output {
  const { image } = r;
  let canvas: HTMLCanvasElement | null = null;
  if (image.width > 0 && image.height > 0) {
    canvas = newCanvas(image.width, image.height);
    // The transform's bytes live in an ordinary ArrayBuffer (made there, or handed over by the worker).
    const data = image.data as Uint8ClampedArray<ArrayBuffer>;
    canvas.getContext("2d")!.putImageData(new ImageData(data, image.width, image.height), 0, 0);
  }
  return { scratchKey, anglesKey, bw, bh, canvas, part: { x: r.left, y: r.top, width: image.width, height: image.height }, cx: r.cx, cy: r.cy };
}

// The part of a width × height output that a region asks for, in whole pixels (as the transform clips it).
function clip(r: Region, size: { width: number; height: number }): Region {
  const x = Math.max(0, Math.floor(r.x));
  const y = Math.max(0, Math.floor(r.y));
  return {
    x,
    y,
    width: Math.max(0, Math.min(size.width, Math.ceil(r.x + r.width)) - x),
    height: Math.max(0, Math.min(size.height, Math.ceil(r.y + r.height)) - y),
  };
}

const covers = (have: Region, want: Region) =>
  have.x <= want.x && have.y <= want.y && have.x + have.width >= want.x + want.width && have.y + have.height >= want.y + want.height;

const anglesKey = (a: Angles) => `${a.rotateX},${a.rotateY},${a.rotateZ},${a.depth}`;

// The base picture at its size on screen.
function fitted(img: HTMLCanvasElement, dw: number, dh: number): HTMLCanvasElement {
  const c = newCanvas(dw, dh);
  const ctx = c.getContext("2d");
  if (!ctx) return img;
  ctx.imageSmoothingQuality = "high";
  ctx.drawImage(img, 0, 0, c.width, c.height);
  return c;
}

export function WatermarkCanvas(props: WatermarkCanvasProps) {
  const box = useRef<HTMLDivElement>(null);
  const canvasEl = useRef<HTMLCanvasElement>(null);
  const size = useCanvasSize(box);
  const { copy: img, url: shown } = usePicture(props.picture, props.width, props.height, props.orientation, { keepWhileReloading: true });
  const fit = img ? fitImage(size.w, size.h, props.width, props.height) : null;
  const dw = fit?.dw ?? 0;
  const dh = fit?.dh ?? 0;
  const base = useMemo(() => (img && dw > 0 && dh > 0 ? fitted(img, dw, dh) : null), [img, dw, dh]);

  const client = useRef<TransformClient | null>(null);
  const scratch = useRef<Scratch | null>(null);
  const output = useRef<Output | null>(null);
  const asked = useRef("");
  const [, setAnswers] = useState(0);
  const drag = useRef<{ sx: number; sy: number; start: { x: number; y: number } } | null>(null);
  const [cursor, setCursor] = useState("default");
  const latest = useRef(props);
  latest.current = props;

  useEffect(() => {
    const c = createTransformClient();
    client.current = c;
    return () => {
      c.dispose();
      client.current = null;
      asked.current = "";
    };
  }, []);

  function scratchFor(wm: CanvasWatermark, bw: number, bh: number, mirror: boolean): Scratch {
    const key = `${wm.key}|${bw}x${bh}|${mirror ? "mirrored" : "plain"}`;
    if (scratch.current?.key !== key) scratch.current = { key, canvas: drawScratch(wm.image, bw, bh, mirror), pixels: null };
    return scratch.current;
  }

  // One transform job for what the canvas needs now, unless that very job was asked for last.
  function ask(s: Scratch, a: Angles, visible: Region | undefined, bw: number, bh: number) {
    const c = client.current;
    const akey = anglesKey(a);
    const id = `${s.key}|${akey}|${visible ? `${visible.x},${visible.y},${visible.width},${visible.height}` : "all"}`;
    if (!c || asked.current === id) return;
    asked.current = id;
    c.request({ key: s.key, src: pixelsOf(s), angles: { ...a }, visible }).then(
      (r) => {
        if (!r || client.current !== c) return; // replaced by a newer job, or the canvas is gone
        output.current = toOutput(r, s.key, akey, bw, bh);
        if (canvasEl.current) canvasEl.current.dataset.inWorker = String(c.inWorker());
        setAnswers((n) => n + 1);
      },
      () => {}, // an output too large to compute: the watermark is left out
    );
  }

  function paint() {
    const ctx = canvasEl.current?.getContext("2d");
    if (!ctx) return;
    ctx.globalAlpha = 1;
    ctx.clearRect(0, 0, size.w, size.h);
    // Still loading, or it failed: blank, never the previous picture.
    if (!base || !fit) return;
    ctx.drawImage(base, fit.ox, fit.oy);
    const { watermark: wm, placement: p, angles: a } = props;
    if (!wm || p.w < 1 || p.h < 1) return;
    // The box on screen and its centre, where the transformed watermark is centred.
    const sw = p.w * fit.scale;
    const sh = p.h * fit.scale;
    const cx = fit.ox + p.x * fit.scale + sw / 2;
    const cy = fit.oy + p.y * fit.scale + sh / 2;
    const bw = Math.max(1, Math.round(sw));
    const bh = Math.max(1, Math.round(sh));
    const s = scratchFor(wm, bw, bh, props.mirror);
    ctx.globalAlpha = props.opacity;
    const plan = planTransform(bw, bh, a);
    if (plan.kind === "flat") {
      ctx.drawImage(s.canvas, Math.round(cx - plan.cx), Math.round(cy - plan.cy));
      return;
    }
    // An output larger than the canvas (steep tilts at depth 1) is computed only where the canvas shows it.
    const whole = plan.width <= size.w && plan.height <= size.h;
    const want = whole ? { x: 0, y: 0, width: plan.width, height: plan.height } : clip(visibleRegion(plan, cx, cy, size.w, size.h), plan);
    const out = output.current;
    if (out?.canvas && out.scratchKey === s.key && out.anglesKey === anglesKey(a)) {
      ctx.drawImage(out.canvas, Math.round(cx - plan.cx) + out.part.x, Math.round(cy - plan.cy) + out.part.y);
      if (covers(out.part, want)) return;
    } else if (out?.canvas) {
      // The previous output stands in, at the new size, until the new one is in.
      const kx = bw / out.bw;
      const ky = bh / out.bh;
      const { x, y, width, height } = out.part;
      ctx.drawImage(out.canvas, cx + (x - out.cx) * kx, cy + (y - out.cy) * ky, width * kx, height * ky);
    }
    // A part a quarter of the canvas larger on every side, so the next moves of a drag find it computed.
    const margin = { x: want.x - size.w / 4, y: want.y - size.h / 4, width: want.width + size.w / 2, height: want.height + size.h / 2 };
    ask(s, a, whole ? undefined : clip(margin, plan), bw, bh);
  }

  useEffect(() => {
    paint();
  });

  // The wheel is taken only where it fades the watermark; elsewhere it keeps its usual meaning.
  useEffect(() => {
    const el = canvasEl.current!;
    const onWheel = (e: WheelEvent) => {
      if (!latest.current.canWheel) return;
      e.preventDefault();
      latest.current.onWheel(e.deltaY);
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, []);

  const point = (e: React.MouseEvent) => pointIn(canvasEl.current!, e);
  // Dragging needs the watermark on the canvas, not only chosen.
  const movable = props.canDrag && !!props.watermark && !!fit && props.placement.w >= 1 && props.placement.h >= 1;
  const endDrag = () => {
    if (!drag.current) return;
    drag.current = null;
    setCursor("default");
  };

  return (
    <div ref={box} className="wm-canvas-box">
      <canvas
        ref={canvasEl}
        width={size.w}
        height={size.h}
        data-testid="wm-canvas"
        data-picture={shown ?? ""}
        style={{ cursor }}
        onMouseDown={(e) => {
          if (e.button !== 0 || !movable || !fit) return;
          const pt = point(e);
          if (!overBox(pt.x, pt.y, props.placement, fit)) return;
          e.preventDefault();
          drag.current = { sx: pt.x, sy: pt.y, start: { x: props.placement.x, y: props.placement.y } };
          setCursor("grabbing");
        }}
        onMouseMove={(e) => {
          const pt = point(e);
          const d = drag.current;
          if (d && fit && movable) {
            const { placement: p } = props;
            const delta = { dx: pt.x - d.sx, dy: pt.y - d.sy };
            props.onDrag(dragReport(d.start, delta, fit.scale, { width: props.width, height: props.height }, p, props.angles));
            return;
          }
          setCursor(movable && fit && overBox(pt.x, pt.y, props.placement, fit) ? "grab" : "default");
        }}
        onMouseUp={endDrag}
        onMouseLeave={() => {
          endDrag();
          setCursor("default");
        }}
      />
      {props.warning && (
        <p className="canvas-warning" role="alert">
          {props.warning}
        </p>
      )}
    </div>
  );
}
