// What the crop and watermark canvases share: the canvas takes the pixel size of its box, and the current
// image's picture is fetched once and kept as a scaled copy for drawing.
import { useEffect, useLayoutEffect, useState } from "react";
import type { RefObject } from "react";
import { FILE_URL_PREFIX } from "../host/types";
import { uprightDraw } from "../photos/orientation";

export interface CanvasSize {
  w: number;
  h: number;
}

// The box's content size in whole pixels, measured again whenever the box changes size (sizes of 0 are
// ignored, as in a hidden tab); 246 × 138 until the first measurement.
export function useCanvasSize(box: RefObject<HTMLElement>): CanvasSize {
  const [size, setSize] = useState<CanvasSize>({ w: 246, h: 138 });
  useLayoutEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => {
      const w = Math.floor(el.clientWidth);
      const h = Math.floor(el.clientHeight);
      if (w > 0 && h > 0) setSize((s) => (s.w === w && s.h === h ? s : { w, h }));
    });
    ro.observe(el);
    return () => ro.disconnect();
  }, [box]);
  return size;
}

// The largest size a canvas of this window can show, in device pixels: a copy of that size looks as sharp as
// the original wherever it is drawn.
function screenBound(): CanvasSize {
  const dpr = window.devicePixelRatio || 1;
  return { w: Math.max(1, (window.screen?.width || 1920) * dpr), h: Math.max(1, (window.screen?.height || 1200) * dpr) };
}

// The address of a local file's picture fitted by the host into the screen's larger side (both ways, as the
// stored picture may be turned): a 12 MP photo then comes as a few megapixels from a reduced decode, which the
// web view decodes far faster than the photo, and a copy made from it is as sharp as one from the original.
// Other addresses (the test pages' pictures) stay as they are.
export function screenFitUrl(url: string, bound: CanvasSize): string {
  if (!url.startsWith(FILE_URL_PREFIX)) return url;
  const side = Math.min(16384, Math.max(256, Math.ceil(Math.max(bound.w, bound.h))));
  return url + (url.includes("?") ? "&" : "?") + "fit=" + side;
}

// A copy of the picture at width × height (the image's size as listed: upright when `orientation` turns it),
// scaled down to the screen and turned by the orientation. Drawing this on every render (every pointer move of
// a drag) costs a fraction of resampling the full-size photo.
function scaledCopy(im: HTMLImageElement, width: number, height: number, orientation: number): HTMLCanvasElement {
  const bound = screenBound();
  const s = Math.min(1, bound.w / width, bound.h / height);
  const c = document.createElement("canvas");
  c.width = Math.max(1, Math.round(width * s));
  c.height = Math.max(1, Math.round(height * s));
  const ctx = c.getContext("2d");
  if (!ctx) throw new Error("No 2-D canvas");
  ctx.imageSmoothingQuality = "high";
  const { matrix, drawW, drawH } = uprightDraw(orientation, c.width, c.height);
  ctx.setTransform(...matrix);
  ctx.drawImage(im, 0, 0, drawW, drawH);
  return c;
}

// The picture as stored, then scaled and turned by the orientation the back end reported (1 when it works on
// the stored pixels). The web view's own idea of a file's orientation plays no part: it would turn a JPEG by its
// tag but not every format, and honours "image-orientation: none" only for a same-origin picture shown by an
// element in the document (the host's file URL is another origin). So the bytes come into a same-origin blob,
// which a hidden element of the page (.picture-decoder) decodes unturned.
async function storedCopy(url: string, width: number, height: number, orientation: number, signal: AbortSignal): Promise<HTMLCanvasElement> {
  const reply = await fetch(screenFitUrl(url, screenBound()), { signal });
  if (!reply.ok) throw new Error(`The picture cannot be fetched (${reply.status})`);
  const src = URL.createObjectURL(await reply.blob());
  const im = document.createElement("img");
  im.className = "picture-decoder";
  im.alt = "";
  try {
    document.body.appendChild(im);
    await new Promise<void>((resolve, reject) => {
      im.onload = () => resolve();
      im.onerror = () => reject(new Error("The picture cannot be decoded"));
      signal.addEventListener("abort", () => reject(signal.reason), { once: true });
      im.src = src;
    });
    return scaledCopy(im, width, height, orientation);
  } finally {
    im.remove();
    URL.revokeObjectURL(src);
  }
}

export interface PictureLoad {
  copy: HTMLCanvasElement | null;
  failed: boolean; // it cannot be fetched or decoded (a web view shows no TIFF, for one)
  url: string | null; // the address the copy (or the failure) is of
}

// A picture asked for: its address, and the size and turn it is drawn at.
export interface PictureWant {
  url: string | null;
  width: number;
  height: number;
  orientation: number;
}

const fileKey = (w: PictureWant) => `${w.url?.replace(/\?v=\d+$/, "")} ${w.width}x${w.height} ${w.orientation}`;
const exactKey = (w: PictureWant) => `${w.url} ${w.width}x${w.height} ${w.orientation}`;

// What a canvas shows of the pictures that came in: the newest request wins. The answer for the picture
// asked for now is shown, and never one for an image the user has left (it may come late, and in the render
// right after a change the previous image's copy is still at hand). With `keepWhileReloading`, the copy of the
// same file at the same size (only its "?v=" counter changed) stays until the new copy is in.
export function pictureToShow(got: (PictureLoad & { want: PictureWant }) | null, want: PictureWant, keepWhileReloading: boolean): PictureLoad {
  const none = { copy: null, failed: false, url: null };
  if (!got || !want.url) return none;
  if (exactKey(got.want) === exactKey(want)) return { copy: got.copy, failed: got.failed, url: got.url };
  if (keepWhileReloading && got.copy && fileKey(got.want) === fileKey(want)) return { copy: got.copy, failed: false, url: got.url };
  return none;
}

// The picture at `url` (an image of width × height as listed, shown turned by `orientation`), fetched once per
// address, size and orientation, with whether it failed, so a plain preview can tell a picture still coming
// from one that never will. A fetch no longer wanted is stopped; what is shown follows pictureToShow.
export function usePictureLoad(
  url: string | null,
  width: number,
  height: number,
  orientation = 1,
  opts: { keepWhileReloading?: boolean } = {},
): PictureLoad {
  const [got, setGot] = useState<(PictureLoad & { want: PictureWant }) | null>(null);
  useEffect(() => {
    if (!url) return;
    const want = { url, width, height, orientation };
    if (width <= 0 || height <= 0) return setGot({ copy: null, failed: true, url, want });
    const stop = new AbortController();
    storedCopy(url, width, height, orientation, stop.signal).then(
      (copy) => !stop.signal.aborted && setGot({ copy, failed: false, url, want }),
      () => !stop.signal.aborted && setGot({ copy: null, failed: true, url, want }),
    );
    return () => stop.abort(); // a newer picture is wanted: stop fetching this one
  }, [url, width, height, orientation]);
  return pictureToShow(got, { url, width, height, orientation }, !!opts.keepWhileReloading);
}

// The picture alone: null while it loads and when it cannot be fetched or decoded, so a canvas never keeps
// showing the previous image (unless asked to keep it while the same file reloads); `url` says whose it is.
export function usePicture(
  url: string | null,
  width: number,
  height: number,
  orientation = 1,
  opts: { keepWhileReloading?: boolean } = {},
): { copy: HTMLCanvasElement | null; url: string | null } {
  const { copy, url: of } = usePictureLoad(url, width, height, orientation, opts);
  return { copy, url: copy ? of : null };
}

// Where a mouse event falls on `el`, in its CSS pixels from the top-left corner.
export function pointIn(el: HTMLElement, e: { clientX: number; clientY: number }): { x: number; y: number } {
  const r = el.getBoundingClientRect();
  return { x: e.clientX - r.left, y: e.clientY - r.top };
}
