// What sets one work tab apart within the shared flow. A TabConfig is the tab's fixed row (its kind of job,
// texts, output sub-folder and preview size), one constant beside the tab's task builder; TabSteps are what
// depends on the tab's state (its settings, how a task is built from them, its checks and load steps).
//
// Vocabulary: a job is one APPLY run, the single or bulk command of the tab's kind with the progress and failure
// reports that follow it; a task is the record of one image inside a job.
import type { ArgsOf, FolderStats, ImageInfo, JobKind, Tasks } from "../host";

// The bound of every full-size preview: the result is scaled down to fit, never up.
export const PREVIEW_LIMITS = { maxW: 1920, maxH: 1200 } as const;

export interface PreviewConfig {
  title: string; // of the preview window: "Crop Preview", "Merge Preview"
  maxW: number;
  maxH: number;
}

export interface TabConfig<K extends JobKind = JobKind> {
  kind: K; // its commands: crop_single / crop_bulk and so on
  subFolder: string; // where results go while originals are kept ("crp_pics")
  verb: string; // of the bulk status: "12 of 14 images cropped"
  busyText: string; // "Cropping…"
  folderErrors: boolean; // crop and reduce report folder failures and empty folders; watermark stays silent
  preview?: PreviewConfig; // tabs with a Space preview
}

// What a task may depend on besides the image and the tab's settings, as it was at the click.
export interface TaskContext {
  folder: string; // the tab's folder: base of the output sub-folder
  keepOriginal: boolean;
  subFolder: string;
  index: number; // the image's place in the list
  images: readonly ImageInfo[]; // the whole list (the watermark's master is its first image)
  oneByOne: boolean;
}

export interface TabSteps<K extends JobKind, S> {
  settings: S; // the tab's own settings as on screen; APPLY builds its tasks from them at the click
  buildTask: (image: ImageInfo, settings: S, ctx: TaskContext) => Tasks[K];
  // Before APPLY sends anything: a message stops it with that status, false stops it silently.
  check?: (current: ImageInfo | null, settings: S) => string | null | false;
  dialogArgs?: () => ArgsOf<"open_file_dialog">;
  afterPick?: (path: string, info: ImageInfo) => void; // Choose's file answered get_image_info
  onNewImage?: (image: ImageInfo) => void;
  onSwitchOff?: (first: ImageInfo | null) => void;
  // After a folder load; `current` stays true until another load, a switch-off or Reset replaces that list,
  // so answers that arrive later can tell whether they still belong. `stats`: the listing's statistics, asked
  // once for the list and the tab.
  onFolderLoaded?: (folder: string, current: () => boolean, stats: Promise<FolderStats>) => void;
  onReset?: () => void;
  // One file for the whole list instead of a file per image (the reduce tab's "One PDF for all"): the path it is
  // written to, or null for the usual job.
  oneFile?: (list: { folder: string; keepOriginal: boolean; subFolder: string; allInFolder: boolean }) => string | null;
}
