// The crop canvas: the current picture fitted into the preview box with the selection drawn over it; a drag
// on one of its eight handles resizes it (keeping the ratio when one is chosen), a drag inside moves it, a drag
// elsewhere draws a new one. From the keyboard, the focused canvas moves the selection with the arrows (Shift:
// 10 pixels) and resizes it with Ctrl and the arrows (its lower right corner).
import { useEffect, useRef, useState } from "react";
import { pointIn, useCanvasSize, usePicture } from "../worktab/canvas";
import { HANDLES, HANDLE_CURSORS, HANDLE_REACH, drawnRect, fitImage, handleAt, handlePoint, inside, movedSelection, resizedSelection } from "./canvasMath";
import type { Fit, Handle, Sel } from "./canvasMath";

const GOLD = "#c49a27";

type Drag =
  | { kind: "move"; sx: number; sy: number; cur: Sel }
  | { kind: "resize"; handle: Handle; sx: number; sy: number; cur: Sel }
  | { kind: "new"; sx: number; sy: number; ex: number; ey: number };

const ARROWS: Record<string, [number, number]> = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };

export function CropCanvas(props: {
  picture: string;
  width: number;
  height: number;
  orientation?: number; // the turn the back end applies to the stored picture (absent: as stored)
  sel: Sel | null; // the current image's crop rectangle, or null while the size is 0
  ratio?: number | null; // width / height the handles keep; null or absent: free
  onReport: (s: Sel) => void;
}) {
  const box = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const size = useCanvasSize(box);
  const { copy: img, url: shown } = usePicture(props.picture, props.width, props.height, props.orientation);
  const drag = useRef<Drag | null>(null);
  const [cursor, setCursor] = useState("default");

  const fit: Fit | null = img ? fitImage(size.w, size.h, props.width, props.height) : null;

  const painted = useRef(false);
  function paint(extra?: Sel | { cx: number; cy: number; cw: number; ch: number }) {
    // Still loading, or it failed: blank, never the previous picture.
    if ((!img || !fit) && !painted.current) return;
    const ctx = canvas.current?.getContext("2d");
    if (!ctx) return;
    ctx.clearRect(0, 0, size.w, size.h);
    painted.current = !!(img && fit);
    if (!img || !fit) return;
    ctx.imageSmoothingQuality = "high";
    ctx.drawImage(img, fit.ox, fit.oy, fit.dw, fit.dh);
    const rect = (x: number, y: number, w: number, h: number) => {
      ctx.fillStyle = GOLD + "4d";
      ctx.fillRect(x, y, w, h);
      ctx.strokeStyle = GOLD;
      ctx.lineWidth = 1.5;
      ctx.setLineDash([5, 3]);
      ctx.strokeRect(x + 0.5, y + 0.5, w, h);
    };
    // The handles, drawn on the selection as it stands (not on a new one being drawn).
    const handles = (sel: Sel) => {
      ctx.setLineDash([]);
      ctx.lineWidth = 1;
      ctx.fillStyle = "#ffffff";
      ctx.strokeStyle = GOLD;
      const r = HANDLE_REACH - 2;
      for (const h of HANDLES) {
        const p = handlePoint(h, sel, fit);
        ctx.fillRect(p.x - r, p.y - r, 2 * r, 2 * r);
        ctx.strokeRect(p.x - r + 0.5, p.y - r + 0.5, 2 * r - 1, 2 * r - 1);
      }
    };
    const shown = extra ?? props.sel;
    if (!shown) return;
    if ("cx" in shown) rect(shown.cx, shown.cy, shown.cw, shown.ch);
    else if (shown.w > 0 && shown.h > 0) {
      rect(fit.ox + shown.x * fit.scale, fit.oy + shown.y * fit.scale, shown.w * fit.scale, shown.h * fit.scale);
      handles(shown);
    }
  }

  useEffect(() => {
    if (!drag.current) paint();
  });

  const point = (e: React.MouseEvent) => pointIn(canvas.current!, e);
  const ratio = props.ratio ?? null;
  const resized = (d: Extract<Drag, { kind: "resize" }>, p: { x: number; y: number }, f: Fit) =>
    resizedSelection(d.cur, d.handle, (p.x - d.sx) / f.scale, (p.y - d.sy) / f.scale, props.width, props.height, ratio);

  function onKey(e: React.KeyboardEvent) {
    const step = ARROWS[e.key];
    const sel = props.sel;
    if (!step || !sel || e.altKey || e.metaKey) return;
    e.preventDefault();
    const n = e.shiftKey ? 10 : 1;
    if (e.ctrlKey) props.onReport(resizedSelection(sel, "se", step[0] * n, step[1] * n, props.width, props.height, ratio));
    else {
      const f = { scale: 1, ox: 0, oy: 0, dw: 0, dh: 0 };
      const m = movedSelection(sel, step[0] * n, step[1] * n, f, props.width, props.height);
      props.onReport({ ...sel, x: Math.round(m.x), y: Math.round(m.y) });
    }
  }
  const described = props.sel ? `Crop selection ${props.sel.w} × ${props.sel.h} at ${props.sel.x}, ${props.sel.y}` : "Crop selection";

  return (
    <div ref={box} className="crop-canvas-box">
      <canvas
        ref={canvas}
        width={size.w}
        height={size.h}
        data-testid="crop-canvas"
        data-picture={shown ?? ""}
        style={{ cursor }}
        tabIndex={props.sel ? 0 : -1}
        role="application"
        aria-roledescription="crop area"
        aria-label={described}
        aria-keyshortcuts="ArrowLeft ArrowRight ArrowUp ArrowDown Control+ArrowRight Control+ArrowDown"
        onKeyDown={onKey}
        onMouseDown={(e) => {
          if (!fit) return;
          const p = point(e);
          const handle = props.sel ? handleAt(p.x, p.y, props.sel, fit) : null;
          if (handle && props.sel) drag.current = { kind: "resize", handle, sx: p.x, sy: p.y, cur: props.sel };
          else if (props.sel && inside(p.x, p.y, props.sel, fit)) drag.current = { kind: "move", sx: p.x, sy: p.y, cur: props.sel };
          else drag.current = { kind: "new", sx: p.x, sy: p.y, ex: p.x, ey: p.y };
        }}
        onMouseMove={(e) => {
          if (!fit) return setCursor("default");
          const p = point(e);
          const d = drag.current;
          if (!d) {
            const handle = props.sel ? handleAt(p.x, p.y, props.sel, fit) : null;
            return setCursor(handle ? HANDLE_CURSORS[handle] : props.sel && inside(p.x, p.y, props.sel, fit) ? "move" : "crosshair");
          }
          if (d.kind === "resize") paint(resized(d, p, fit));
          else if (d.kind === "move") {
            const m = movedSelection(d.cur, p.x - d.sx, p.y - d.sy, fit, props.width, props.height);
            paint({ ...d.cur, ...m });
          } else {
            d.ex = p.x;
            d.ey = p.y;
            const cw = Math.abs(p.x - d.sx);
            const ch = Math.abs(p.y - d.sy);
            if (cw > 1 || ch > 1) paint({ cx: Math.min(p.x, d.sx), cy: Math.min(p.y, d.sy), cw, ch });
            else paint({ cx: 0, cy: 0, cw: 0, ch: 0 });
          }
        }}
        onMouseUp={(e) => {
          const d = drag.current;
          drag.current = null;
          if (!d || !fit) return;
          const p = point(e);
          if (d.kind === "resize") props.onReport(resized(d, p, fit));
          else if (d.kind === "move") {
            const m = movedSelection(d.cur, p.x - d.sx, p.y - d.sy, fit, props.width, props.height);
            props.onReport({ x: Math.round(m.x), y: Math.round(m.y), w: d.cur.w, h: d.cur.h });
          } else {
            const r = drawnRect(d.sx, d.sy, p.x, p.y, fit, props.width, props.height, ratio);
            if (r) props.onReport(r);
            else paint();
          }
        }}
        onMouseLeave={() => {
          if (drag.current) {
            drag.current = null;
            paint();
          }
        }}
      />
    </div>
  );
}
