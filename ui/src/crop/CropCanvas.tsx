// The crop canvas: the current picture fitted into the preview box with the selection drawn over it; a drag
// inside the selection moves it, a drag elsewhere draws a new one.
import { useEffect, useRef, useState } from "react";
import { pointIn, useCanvasSize, usePicture } from "../worktab/canvas";
import { drawnRect, fitImage, inside, movedSelection } from "./canvasMath";
import type { Fit, Sel } from "./canvasMath";

const GOLD = "#c49a27";

type Drag = { kind: "move"; sx: number; sy: number; cur: Sel } | { kind: "new"; sx: number; sy: number; ex: number; ey: number };

export function CropCanvas(props: {
  picture: string;
  width: number;
  height: number;
  orientation?: number; // the turn the back end applies to the stored picture (absent: as stored)
  sel: Sel | null; // the current image's crop rectangle, or null while the size is 0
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
    const shown = extra ?? props.sel;
    if (!shown) return;
    if ("cx" in shown) rect(shown.cx, shown.cy, shown.cw, shown.ch);
    else if (shown.w > 0 && shown.h > 0)
      rect(fit.ox + shown.x * fit.scale, fit.oy + shown.y * fit.scale, shown.w * fit.scale, shown.h * fit.scale);
  }

  useEffect(() => {
    if (!drag.current) paint();
  });

  const point = (e: React.MouseEvent) => pointIn(canvas.current!, e);

  return (
    <div ref={box} className="crop-canvas-box">
      <canvas
        ref={canvas}
        width={size.w}
        height={size.h}
        data-testid="crop-canvas"
        data-picture={shown ?? ""}
        style={{ cursor }}
        onMouseDown={(e) => {
          if (!fit) return;
          const p = point(e);
          if (props.sel && inside(p.x, p.y, props.sel, fit)) drag.current = { kind: "move", sx: p.x, sy: p.y, cur: props.sel };
          else drag.current = { kind: "new", sx: p.x, sy: p.y, ex: p.x, ey: p.y };
        }}
        onMouseMove={(e) => {
          if (!fit) return setCursor("default");
          const p = point(e);
          const d = drag.current;
          if (!d) return setCursor(props.sel && inside(p.x, p.y, props.sel, fit) ? "move" : "crosshair");
          if (d.kind === "move") {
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
          if (d.kind === "move") {
            const m = movedSelection(d.cur, p.x - d.sx, p.y - d.sy, fit, props.width, props.height);
            props.onReport({ x: Math.round(m.x), y: Math.round(m.y), w: d.cur.w, h: d.cur.h });
          } else {
            const r = drawnRect(d.sx, d.sy, p.x, p.y, fit, props.width, props.height);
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
