// The crop tab's settings and the records it sends: one CropTask per image for APPLY, and the arguments of the
// full-size preview of the current image, both from the same rectangle.
import { placeBox } from "../geometry/anchor";
import type { Anchor, Rect } from "../geometry/anchor";
import type { ArgsOf, CropTask, ImageInfo } from "../host";
import { PREVIEW_LIMITS } from "../worktab/config";
import type { PreviewConfig, TabConfig, TaskContext } from "../worktab/config";
import { savePath } from "../worktab/flow";

export const CROP_TAB: TabConfig<"crop"> = {
  kind: "crop",
  subFolder: "crp_pics",
  verb: "cropped",
  busyText: "Cropping…",
  folderErrors: true,
  preview: { title: "Crop Preview", ...PREVIEW_LIMITS },
};

export interface Crop {
  w: number;
  h: number;
  anchor: Anchor | null; // null: the custom position (x, y)
  x: number;
  y: number;
}

export const INITIAL_CROP: Crop = { w: 0, h: 0, anchor: "top-left", x: 0, y: 0 };

// The new-image step: the upper-left quarter of the image.
export const cropFromImage = (im: ImageInfo | null): Crop =>
  im ? { w: Math.floor(im.width / 2), h: Math.floor(im.height / 2), anchor: "top-left", x: 0, y: 0 } : INITIAL_CROP;

// A custom position of (0, 0) is always held as the anchor "top-left".
export const atPosition = (c: Crop, x: number, y: number): Crop => ({ ...c, x, y, anchor: x === 0 && y === 0 ? "top-left" : null });

// The crop rectangle in an image of its size, placed by the anchor or at the custom position.
export const cropRect = (c: Crop, im: { width: number; height: number }): Rect => placeBox(c.anchor, c.w, c.h, im.width, im.height, c.x, c.y);

export function cropTask(image: ImageInfo, crop: Crop, ctx: TaskContext): CropTask {
  return { src_path: image.path, ...cropRect(crop, image), save_path: savePath(ctx, image) };
}

export function cropPreviewArgs(image: ImageInfo, crop: Crop, preview: PreviewConfig): ArgsOf<"get_crop_preview"> {
  return { path: image.path, ...cropRect(crop, image), maxW: preview.maxW, maxH: preview.maxH };
}
