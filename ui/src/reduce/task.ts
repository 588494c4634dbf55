// The reduce tab's pure rules: the output formats, which fields are live, when APPLY has something to do, and
// the ReduceTask each image becomes.
import type { ImageInfo, OutputFormat, ReduceTask } from "../host";
import type { TabConfig, TaskContext } from "../worktab/config";

export type { OutputFormat, ReduceTask };

export const REDUCE_TAB: TabConfig<"reduce"> = {
  kind: "reduce",
  subFolder: "rds_pics",
  verb: "reduced",
  busyText: "Reducing…",
  folderErrors: true,
};

// One row per choice, in the order the Output format group shows them.
export const OUTPUT_FORMATS: { value: OutputFormat; label: string; note: string }[] = [
  { value: "original", label: "Original", note: "keep source format" },
  { value: "jpeg", label: "JPEG", note: "lossy · smallest" },
  { value: "png", label: "PNG", note: "lossless · alpha" },
  { value: "webp", label: "WebP", note: "modern · best ratio" },
  { value: "avif", label: "AVIF", note: "web · very small" },
  { value: "jxl", label: "JPEG XL", note: "photos · fine detail" },
  { value: "pdf", label: "PDF", note: "document · page" },
];

export interface ReduceSettings {
  resizePct: number; // -90..500, 0 = off
  width: number; // 0..9999, 0 = off
  height: number; // 0..9999, 0 = the source height
  keepRatio: boolean;
  qualityPct: number; // 0..90
  format: OutputFormat;
  longEdge: number; // 0..9999, 0 = off; above 0 the longer side is fitted to it and the other sizes do not count
  shrinkOnly: boolean; // an image already within the target keeps its size (it is only re-encoded)
  skipIfLarger: boolean; // same format and a larger result: the source's bytes are written instead
  onePdf: boolean; // PDF with "All in the Folder": one file, a page per image
}

export const INITIAL_SETTINGS: ReduceSettings = {
  resizePct: 0,
  width: 0,
  height: 0,
  keepRatio: true,
  qualityPct: 0,
  format: "original",
  longEdge: 0,
  shrinkOnly: false,
  skipIfLarger: false,
  onePdf: false,
};

// Where "One PDF for all" writes: the folder's name as the file's, in the output folder while originals are kept.
export function onePdfPath(s: ReduceSettings, list: { folder: string; keepOriginal: boolean; subFolder: string; allInFolder: boolean }): string | null {
  if (!s.onePdf || s.format !== "pdf" || !list.allInFolder || !list.folder) return null;
  const name = list.folder.slice(list.folder.lastIndexOf("/") + 1) || "images";
  return list.folder + (list.keepOriginal ? "/" + list.subFolder : "") + "/" + name + ".pdf";
}

// A long edge overrides the percentage and the pixel sizes, a percentage the pixel sizes, and keep ratio makes
// the height follow the width: a field that does not apply is greyed out on screen and travels as 0, whatever
// it still shows.
export const percentLive = (s: ReduceSettings) => s.longEdge === 0;
export const widthLive = (s: ReduceSettings) => s.longEdge === 0 && s.resizePct === 0;
export const heightLive = (s: ReduceSettings) => widthLive(s) && !s.keepRatio;

// Something to change: a resize, a target width, a quality reduction or another format. The height alone is
// not enough (with width 0 no resize by pixels happens).
export function hasWork(s: ReduceSettings): boolean {
  return s.longEdge > 0 || s.resizePct !== 0 || s.width > 0 || s.qualityPct > 0 || s.format !== "original";
}

// "IMG_01.JPG" → "jpg"; a name without a "." is all extension, as the back end's own rule has it.
export function sourceExtension(name: string): string {
  return name.slice(name.lastIndexOf(".") + 1).toLowerCase();
}

export function outputExtension(format: OutputFormat, sourceExt: string): string {
  if (format === "original") return sourceExt;
  return format === "jpeg" ? "jpg" : format;
}

// The name without its ".ext", matched in any letter case; unchanged when it does not end that way.
export function stemOf(name: string, sourceExt: string): string {
  const suffix = "." + sourceExt;
  return name.toLowerCase().endsWith(suffix) ? name.slice(0, name.length - suffix.length) : name;
}

export function outputName(name: string, format: OutputFormat): string {
  const ext = sourceExtension(name);
  return stemOf(name, ext) + "." + outputExtension(format, ext);
}

// Results go to the tab's folder (the one the images were chosen or dropped from), not to each image's own.
export function reduceSavePath(ctx: Pick<TaskContext, "folder" | "subFolder" | "keepOriginal">, name: string, format: OutputFormat): string {
  return ctx.folder + (ctx.keepOriginal ? "/" + ctx.subFolder + "/" : "/") + outputName(name, format);
}

export function reduceTask(image: Pick<ImageInfo, "name" | "path">, s: ReduceSettings, ctx: Pick<TaskContext, "folder" | "subFolder" | "keepOriginal">): ReduceTask {
  return {
    src_path: image.path,
    save_path: reduceSavePath(ctx, image.name, s.format),
    resize_pct: percentLive(s) ? s.resizePct : 0,
    resize_w: widthLive(s) ? s.width : 0,
    resize_h: heightLive(s) ? s.height : 0,
    keep_ratio: s.keepRatio,
    quality_pct: s.qualityPct,
    output_format: s.format,
    // Sent only when set, so a task without them is exactly what it always was.
    ...(s.longEdge > 0 ? { long_edge: s.longEdge } : {}),
    ...(s.shrinkOnly ? { shrink_only: true } : {}),
    ...(s.skipIfLarger ? { skip_if_larger: true } : {}),
  };
}
