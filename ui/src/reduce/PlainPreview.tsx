// The reduce tab's preview: the current image itself, contained in the preview area with rounded corners. It is
// drawn from the stored pixels (see usePictureLoad), turned only by the orientation the back end applies.
import { useLayoutEffect, useRef } from "react";
import { useCanvasSize, usePictureLoad } from "../worktab/canvas";
import { PreviewPlaceholder } from "../worktab/WorkTabLayout";

// The largest size of an iw × ih picture that fits a bw × bh box with its aspect ratio kept, in whole CSS pixels.
export function containedSize(bw: number, bh: number, iw: number, ih: number): { w: number; h: number } {
  const k = Math.min(bw / iw, bh / ih);
  return { w: Math.max(1, Math.round(iw * k)), h: Math.max(1, Math.round(ih * k)) };
}

export function PlainPreview(props: { picture: string; width: number; height: number; orientation?: number; name: string }) {
  const box = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const size = useCanvasSize(box);
  const { copy, failed } = usePictureLoad(props.picture, props.width, props.height, props.orientation);
  const fit = containedSize(size.w, size.h, props.width, props.height);
  // The backing store follows the screen's pixel density, so the picture is as sharp as an <img> would be.
  const dpr = window.devicePixelRatio || 1;

  useLayoutEffect(() => {
    const c = canvas.current;
    const ctx = c?.getContext("2d");
    if (!c || !ctx || !copy) return;
    ctx.clearRect(0, 0, c.width, c.height);
    ctx.imageSmoothingQuality = "high";
    ctx.drawImage(copy, 0, 0, c.width, c.height);
  });

  return (
    <div ref={box} className="plain-preview-box">
      {failed ? (
        <PreviewPlaceholder />
      ) : (
        // Nothing shows until the picture has arrived: never a blank frame, never the previous image.
        copy && (
          <canvas
            ref={canvas}
            className="plain-preview"
            role="img"
            aria-label={props.name}
            data-testid="reduce-preview"
            width={Math.round(fit.w * dpr)}
            height={Math.round(fit.h * dpr)}
            style={{ width: fit.w, height: fit.h }}
          />
        )
      )}
    </div>
  );
}
