// The watermark tab's settings and the records it sends: one MergeTask per image for APPLY, and the arguments
// of the full-size preview of the current image.
import type { ArgsOf, MergeTask } from "../host";
import type { ImageInfo } from "../list/logic";
import { savePath } from "../worktab/flow";
import { paddingMaster, placementFor } from "./geometry";
import type { PlacementSettings, Size } from "./geometry";

export interface WatermarkSettings extends PlacementSettings {
  opacityPct: number; // 0..100
  mirror: boolean;
}

export const INITIAL_SETTINGS: WatermarkSettings = {
  widthPct: 30,
  heightPct: 30,
  keepRatio: true,
  opacityPct: 100,
  anchor: "bottom-right",
  posX: 0,
  posY: 0,
  padX: 0,
  padY: 0,
  rotateZ: 0,
  rotateX: 0,
  rotateY: 0,
  mirror: false,
  depth: 4,
};

export const MERGE_SUB_FOLDER = "mrg_pics";
export const PREVIEW_MAX = { maxW: 1920, maxH: 1200 } as const;

// The records themselves are declared once, at the host door.
export type { MergeTask };
export type MergePreviewArgs = ArgsOf<"get_merge_preview">;

type Watermark = Size & { path: string };

// What decides which padding an image gets: its place in the list and the "One by one" option.
export interface ListContext {
  images: readonly Size[];
  oneByOne: boolean;
}

// The placement of list image `index`, with the padding it gets there (as set in master view, scaled otherwise).
export function imagePlacement(image: Size, index: number, wm: Size | null, s: WatermarkSettings, list: ListContext) {
  return placementFor(image, wm, s, paddingMaster(index, list.oneByOne, list.images));
}

// Everything of a task but its save path: the job for list image `index`.
function job(image: ImageInfo, index: number, wm: Watermark, s: WatermarkSettings, list: ListContext): Omit<MergeTask, "save_path"> {
  const p = imagePlacement(image, index, wm, s, list);
  return {
    base_path: image.path,
    wm_path: wm.path,
    wm_w: p.w,
    wm_h: p.h,
    x: p.x,
    y: p.y,
    opacity: s.opacityPct / 100,
    rotate_z: s.rotateZ,
    rotate_x: s.rotateX,
    rotate_y: s.rotateY,
    mirror: s.mirror,
    perspective: s.depth,
  };
}

export function mergeTask(
  image: ImageInfo,
  index: number,
  wm: Watermark,
  s: WatermarkSettings,
  list: ListContext,
  out: { folder: string; keepOriginal: boolean },
): MergeTask {
  return { ...job(image, index, wm, s, list), save_path: savePath(out.folder, MERGE_SUB_FOLDER, out.keepOriginal, image) };
}

// The full-size preview shows the current image exactly as its task would write it.
export function mergePreviewArgs(image: ImageInfo, index: number, wm: Watermark, s: WatermarkSettings, list: ListContext): MergePreviewArgs {
  const j = job(image, index, wm, s, list);
  return {
    basePath: j.base_path,
    wmPath: j.wm_path,
    wmW: j.wm_w,
    wmH: j.wm_h,
    x: j.x,
    y: j.y,
    opacity: j.opacity,
    rotateZ: j.rotate_z,
    rotateX: j.rotate_x,
    rotateY: j.rotate_y,
    mirror: j.mirror,
    perspective: j.perspective,
    ...PREVIEW_MAX,
  };
}
