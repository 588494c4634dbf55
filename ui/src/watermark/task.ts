// The watermark tab's settings and the records it sends: one MergeTask per image for APPLY, and the arguments
// of the full-size preview of the current image, both from the same placement.
import type { ArgsOf, MergeTask } from "../host";
import type { ImageInfo } from "../list/logic";
import { PREVIEW_LIMITS } from "../worktab/config";
import type { PreviewConfig, TabConfig, TaskContext } from "../worktab/config";
import { savePath } from "../worktab/flow";
import { paddingMaster, placementFor } from "./geometry";
import type { PlacementSettings, Size } from "./geometry";

export const MERGE_TAB: TabConfig<"merge"> = {
  kind: "merge",
  subFolder: "mrg_pics",
  verb: "merged",
  busyText: "Merging…",
  folderErrors: false,
  preview: { title: "Merge Preview", ...PREVIEW_LIMITS },
};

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

// The records themselves are declared once, at the host door.
export type { MergeTask };
export type MergePreviewArgs = ArgsOf<"get_merge_preview">;

type Watermark = Size & { path: string };

// What a merge task is made of besides its image: the settings and the chosen watermark (APPLY and the preview
// are offered only once one is chosen).
export interface MergeSetup {
  settings: WatermarkSettings;
  watermark: Watermark | null;
}

// What decides which padding an image gets: its place in the list and the "One by one" option.
export interface ListContext {
  images: readonly Size[];
  oneByOne: boolean;
}

// The placement of list image `index`, with the padding it gets there (as set in master view, scaled otherwise).
export function imagePlacement(image: Size, index: number, wm: Size | null, s: WatermarkSettings, list: ListContext) {
  return placementFor(image, wm, s, paddingMaster(index, list.oneByOne, list.images));
}

// Everything of a task but its save path, for list image `at.index`.
function placedTask(image: ImageInfo, m: MergeSetup, at: ListContext & { index: number }): Omit<MergeTask, "save_path"> {
  const { settings: s, watermark: wm } = m;
  if (!wm) throw new Error("No watermark chosen");
  const p = imagePlacement(image, at.index, wm, s, at);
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

export function mergeTask(image: ImageInfo, m: MergeSetup, ctx: TaskContext): MergeTask {
  return { ...placedTask(image, m, ctx), save_path: savePath(ctx, image) };
}

// The full-size preview shows the current image exactly as its task would write it.
export function mergePreviewArgs(image: ImageInfo, m: MergeSetup, at: ListContext & { index: number }, preview: PreviewConfig): MergePreviewArgs {
  const t = placedTask(image, m, at);
  return {
    basePath: t.base_path,
    wmPath: t.wm_path,
    wmW: t.wm_w,
    wmH: t.wm_h,
    x: t.x,
    y: t.y,
    opacity: t.opacity,
    rotateZ: t.rotate_z,
    rotateX: t.rotate_x,
    rotateY: t.rotate_y,
    mirror: t.mirror,
    perspective: t.perspective,
    maxW: preview.maxW,
    maxH: preview.maxH,
  };
}
