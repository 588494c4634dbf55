// The back end's commands as the page sees them: each one's arguments and answer, declared once here,
// so a misspelt command name or argument key fails to compile. Top-level keys are camel case, task records
// snake case, as the back end decodes them.

export interface ImageInfo {
  name: string;
  path: string;
  width: number;
  height: number;
  file_size: string; // "1.50 KB"; "" when the size could not be read
  // Only when asked with `upright`: the EXIF orientation (1-8) the back end applied, 1 when the file has none.
  // Width and height are then those of the upright picture.
  orientation?: number;
  // Only in a listing with `recursive`: the image's path below the listed folder ("2024/May/IMG_1.jpg").
  relative_path?: string;
}

export interface FolderStats {
  min_width: number;
  min_height: number;
  max_width: number;
  max_height: number;
  count: number;
  // Files of an image type the listing left out: no decoder could read them, or their names are not valid
  // text.
  unreadable: number;
  unnamed: number;
}

// What every task record may add (absent = off): work on the picture turned upright by its EXIF orientation,
// carry its colour profile and camera data into the result, and give the result the source's file date.
export interface PhotoFields {
  upright?: boolean;
  keep_metadata?: boolean;
}

// How every task's result file is named and dated (absent = as before): a pattern of literal text and the
// fields {name}, {n} (the task's place in the command's list, numbered by the back end), {w}, {h}, {date};
// and the source's modification time on the result.
export interface ResultFileFields {
  name_pattern?: string;
  keep_dates?: boolean;
}

export interface CropTask extends PhotoFields, ResultFileFields {
  src_path: string;
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  save_path: string;
  lossless_jpeg?: boolean; // a JPEG cut on its block grid keeps its coded blocks (absent = off)
}

export interface MergeTask extends PhotoFields, ResultFileFields {
  base_path: string;
  wm_path: string;
  wm_w: number;
  wm_h: number;
  x: number;
  y: number;
  opacity: number; // 0 … 1
  rotate_z: number;
  rotate_x: number;
  rotate_y: number;
  mirror: boolean;
  perspective: number;
  save_path: string;
  lossless_jpeg?: boolean; // a JPEG base keeps the coded blocks the mark leaves alone (absent = off)
}

export type OutputFormat = "original" | "jpeg" | "png" | "webp" | "avif" | "jxl" | "pdf";

export interface ReduceTask extends PhotoFields, ResultFileFields {
  src_path: string;
  save_path: string;
  resize_pct: number; // may be fractional
  resize_w: number;
  resize_h: number;
  keep_ratio: boolean;
  quality_pct: number;
  output_format: OutputFormat;
  long_edge?: number; // above 0: the longer side becomes this, before every other size field
  shrink_only?: boolean; // a source already within the target keeps its size
  skip_if_larger?: boolean; // same format and a larger result: the source's bytes are written
}

// What reduce_single would write, measured in memory: its size, and kept when the source's bytes would be.
export interface ReduceEstimate {
  width: number;
  height: number;
  bytes: number;
  kept: boolean;
}

// The task record of each kind of job (an APPLY run sends one single or one bulk command of its kind).
export interface Tasks {
  crop: CropTask;
  merge: MergeTask;
  reduce: ReduceTask;
}
export type JobKind = keyof Tasks;
const JOB_KIND_SET: Record<JobKind, true> = { crop: true, merge: true, reduce: true };
export const JOB_KINDS = Object.keys(JOB_KIND_SET) as JobKind[];

// The names of a job's two commands; the one place they are built from the kind.
export function jobCommandNames<K extends JobKind>(kind: K) {
  return { single: `${kind}_single`, bulk: `${kind}_bulk` } as const;
}

type DataUrl = string; // "data:image/png;base64,…"
type Preview = { maxW: number; maxH: number };
// Pictures, sizes and previews of the upright image (absent = as stored).
type Upright = { upright?: boolean };

// With the originals replaced, `trash: true` moves each replaced file (and each source a new format leaves
// behind) to the Trash and journals the batch for undo; absent, they are overwritten.
type Trash = { trash?: boolean };
export type SingleArgs<K extends JobKind> = { task: Tasks[K]; keepOriginal: boolean } & Trash;
export type BulkArgs<K extends JobKind> = { tasks: Tasks[K][]; keepOriginal: boolean; outputFolder: string } & Trash;

type JobCommands = {
  [K in JobKind as `${K}_single`]: { args: SingleArgs<K>; answer: string };
} & {
  [K in JobKind as `${K}_bulk`]: { args: BulkArgs<K>; answer: number };
};

// The newest batch Undo would take back.
export interface LastBatch {
  id: string; // another batch never has it
  started: string; // local time, "2025-06-01T12:00:00"
  originals: number; // originals in the Trash it would put back
}

export type Commands = JobCommands & {
  get_crop_preview: { args: { path: string; x1: number; y1: number; x2: number; y2: number } & Preview & Upright; answer: DataUrl };
  get_merge_preview: {
    args: {
      basePath: string;
      wmPath: string;
      wmW: number;
      wmH: number;
      x: number;
      y: number;
      opacity: number;
      rotateZ: number;
      rotateX: number;
      rotateY: number;
      mirror: boolean;
      perspective: number;
    } & Preview &
      Upright;
    answer: DataUrl;
  };
  estimate_reduce: { args: { task: ReduceTask }; answer: ReduceEstimate };
  // one PDF, a page per task in order; answers the path written (the next free name when taken)
  reduce_to_pdf: { args: { tasks: ReduceTask[]; save_path: string }; answer: string };
  get_image_info: { args: { path: string } & Upright; answer: ImageInfo };
  // sorted by name; with `recursive` by relative path, the sub-folders included
  get_folder_images: { args: { folder: string; recursive?: boolean } & Upright; answer: ImageInfo[] };
  get_folder_stats: { args: { folder: string; recursive?: boolean } & Upright; answer: FolderStats };
  get_image_thumbnail: { args: { path: string } & Preview & Upright; answer: DataUrl };
  get_image_data_url: { args: { path: string } & Upright; answer: DataUrl };
  open_in_explorer: { args: { path: string }; answer: null };
  open_file_dialog: { args: { dir?: string | null }; answer: string | null }; // null: cancelled
  undo_last_batch: { args: Record<string, never>; answer: number }; // originals restored
  get_last_batch: { args: Record<string, never>; answer: LastBatch | null };
};

export type CommandName = keyof Commands;
export type ArgsOf<C extends CommandName> = Commands[C]["args"];
export type AnswerOf<C extends CommandName> = Commands[C]["answer"];

// What the host asks of a command instead of its name: it writes the files its task records name (the host then
// serves the rewritten files), it answers the images of its `folder` (the host may serve them), it is a bulk job
// (progress events, cancelled by batch.cancel), it puts files back at paths its arguments do not name (an undo: the
// host renews every file it serves).
export type CommandFlag = "writes_files" | "lists_folder" | "batch" | "restores_files";

// The back end's command table as the page knows it: every command and its flags. contract.test.ts checks it
// against the built tool's own list (`vellumo-cmd --list-commands`), so a command renamed, added or flagged on one
// side only fails there.
export const COMMAND_FLAGS: { readonly [C in CommandName]: readonly CommandFlag[] } = {
  crop_single: ["writes_files"],
  crop_bulk: ["writes_files", "batch"],
  get_crop_preview: [],
  merge_single: ["writes_files"],
  merge_bulk: ["writes_files", "batch"],
  get_merge_preview: [],
  reduce_single: ["writes_files"],
  reduce_bulk: ["writes_files", "batch"],
  estimate_reduce: [],
  reduce_to_pdf: ["writes_files", "batch"],
  get_image_info: [],
  get_folder_images: ["lists_folder"],
  get_folder_stats: [],
  get_image_thumbnail: [],
  get_image_data_url: [],
  open_in_explorer: [],
  open_file_dialog: [],
  undo_last_batch: ["restores_files"],
  get_last_batch: [],
};

export function commandHas(cmd: string, flag: CommandFlag): boolean {
  return (COMMAND_FLAGS as Record<string, readonly CommandFlag[] | undefined>)[cmd]?.includes(flag) ?? false;
}

// How a command is sent: a command that writes files runs as the batch named `batch` (unique among this
// window's batches still running or waiting); without a name the host makes one up, and the page cannot cancel it.
export interface InvokeOptions {
  batch?: string;
}

// Resolves with the command's answer; rejects with its error text (a string) unchanged.
export type Invoke = <C extends CommandName>(cmd: C, args: ArgsOf<C>, options?: InvokeOptions) => Promise<AnswerOf<C>>;

// The single and bulk command of one kind of job. The names are built from the kind, which the compiler cannot
// follow through a generic, so the one cast lives here.
export function jobCommands<K extends JobKind>(invoke: Invoke, kind: K, options?: InvokeOptions) {
  const untyped = invoke as unknown as (cmd: string, args: object, options?: InvokeOptions) => Promise<unknown>;
  const names = jobCommandNames(kind);
  return {
    single: (args: SingleArgs<K>) => untyped(names.single, args, options) as Promise<string>,
    bulk: (args: BulkArgs<K>) => untyped(names.bulk, args, options) as Promise<number>,
  };
}
