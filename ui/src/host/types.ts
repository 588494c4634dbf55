// The page's one door to the desktop host. Components receive a Host (useHost()) and never reach the WebKit
// bridge themselves; browser tests give them the fake instead.
import type { Invoke } from "./commands";

export type Unlisten = () => void;

export interface HostEvent<T = unknown> {
  event: string;
  payload: T;
}

export interface Position {
  x: number;
  y: number;
}

// Files dragged in from the file manager. The host sorts a drop by the format table: `paths` are the files of
// an image type (the types folder listings show and the open dialog offers), `folders` the folders, each in the
// order the file manager gave; `others` counts the rest (other files, paths that are gone).
export type DragDropEvent =
  | { type: "enter"; paths: string[]; position: Position }
  | { type: "over"; position: Position }
  | { type: "leave" }
  | ({ type: "drop"; position: Position } & Dropped);

export interface Dropped {
  paths: string[];
  folders: string[];
  others: number;
}

export interface WebviewOptions {
  label: string;
  url: string; // a page of the app: "/preview"
  title: string;
  width: number;
  height: number;
  resizable?: boolean;
  center?: boolean;
}

export interface Size {
  width: number;
  height: number;
}

// A command that writes files (a single or bulk job) is a batch: the host runs batches one at a time, in the
// order they were sent, apart from everything else the page asks for. The page names each batch (the `batch`
// option of invoke); every event about it carries that name as `batch`.
export interface BatchRef {
  batch: string;
}

// A bulk command's progress while it runs (crop_bulk, merge_bulk, reduce_bulk), sent to the window that started
// it: at the start (nothing done), at most about ten times a second, and once at the end (done + failed =
// total, or less when the job was cancelled). The command's answer stays the number of images written.
export interface BatchProgress {
  done: number; // images written
  failed: number; // images tried that failed
  kept?: number; // of done: the source's own bytes written (skip_if_larger); sent by the back end
  total: number; // images in the job
}

// One image a job could not write, with the system's reason ("Permission denied (os error 13)"). Sent for each
// failed task of a bulk command and for a failed single command (whose answer keeps its own text).
export interface BatchFailure {
  path: string; // the task's source image
  reason: string;
}

export interface BatchFailureGroup {
  failures: BatchFailure[];
  more: number; // failures of this group not listed
}

export interface Store {
  readonly path: string;
  // Set when the host found the stored file unreadable, moved it aside and started from the defaults: the
  // text the user is told (once: only the first load in the program's life carries it).
  readonly notice?: string;
  // undefined when the key is absent (a stored null answers null)
  get<T = unknown>(key: string): Promise<T | undefined>;
  set(key: string, value: unknown): Promise<void>;
  save(): Promise<void>;
}

// Download-and-install progress, in this order: "Started" (with the package size when the server gave one),
// one "Progress" per received chunk, "Finished" once the whole package has arrived.
export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

// A newer version a check found. Installing it verifies the package's signature before anything is replaced;
// the promise settles once it is installed (then restart) or has failed (nothing was changed).
export interface Update {
  readonly version: string;
  // Set when the package manager owns the program ("Version X is available. Install it through your package
  // manager."): it cannot update itself, and downloadAndInstall rejects with this text.
  readonly installNote?: string;
  downloadAndInstall(onEvent: (e: DownloadEvent) => void): Promise<void>;
}

export interface Host {
  // Runs a back-end command (table in ./commands); resolves with its JSON value, rejects with its error text.
  invoke: Invoke;
  // The URL under which the host serves a local image file the user has chosen (dialog, drop, listing, info).
  convertFileSrc(path: string): string;

  events: {
    listen<T = unknown>(event: string, handler: (e: HostEvent<T>) => void): Promise<Unlisten>;
    emit(event: string, payload?: unknown): Promise<void>; // to every window listening
    emitTo(target: string, event: string, payload?: unknown): Promise<void>; // to the window labelled `target`
  };

  window: {
    readonly label: string; // of the window this page runs in
    close(): Promise<void>;
    // Calls `handler` once, when the window labelled `label` is destroyed; the listener then removes itself.
    onDestroyed(label: string, handler: () => void): Promise<Unlisten>;
    innerSize(): Promise<Size>;
    scaleFactor(): Promise<number>;
    title(): Promise<string>;
  };

  webviews: {
    create(options: WebviewOptions): Promise<void>;
    close(label: string): Promise<void>;
  };

  store: {
    load(path: string): Promise<Store>;
  };

  // Subscribes to file drags over this window.
  onDragDrop(handler: (e: DragDropEvent) => void): Promise<Unlisten>;

  process: {
    exit(code?: number): Promise<void>;
    restart(): Promise<void>;
  };

  // Main window only. check() answers null when nothing newer is published.
  updater: {
    check(): Promise<Update | null>;
    // Stops a running download (its downloadAndInstall then rejects and nothing is installed). Resolves with
    // whether one was running.
    cancel(): Promise<boolean>;
  };

  app: {
    name(): Promise<string>;
    version(): Promise<string>;
  };

  // A text file the user picks in the desktop's own dialog (main window only): the page never names a path, so
  // it can read and write only what the user chose there. Both answer null when the dialog is cancelled.
  textFiles: {
    // A save dialog starting with `suggestedName`; the text is written in full or not at all.
    save(options: { title: string; suggestedName: string; text: string }): Promise<string | null>; // the path written
    // An open dialog for JSON files; files larger than a megabyte or not UTF-8 are refused with a message.
    open(options: { title: string }): Promise<{ path: string; text: string } | null>;
  };

  batch: {
    // Stops the batch `id` this window started (main window only). Still waiting behind another batch, it is
    // answered at once without starting (a bulk job with 0, a single job with NOT_STARTED_TEXT); running, no
    // further image starts, the ones in progress finish their writes, and the command then answers what was
    // written. Resolves at once, with whether the window had that batch.
    cancel(id: string): Promise<boolean>;
  };
}

// The host's event names (src/app/events.hpp on the back end; contract.test.ts checks the two agree).
export const CLOSE_PREVIEW_EVENT = "vellumo://close-preview";
export const WINDOW_DESTROYED_EVENT = "vellumo://window-destroyed";
export const BATCH_WAITING_EVENT = "batch-waiting"; // payload: BatchRef; queued behind another batch
export const BATCH_STARTED_EVENT = "batch-started"; // payload: BatchRef; its work begins
export const BATCH_PROGRESS_EVENT = "batch-progress"; // payload: BatchProgress & BatchRef
// payload: BatchFailureGroup & BatchRef. Failures come in groups with the progress reports; after the first
// ones (200) a batch's failures are only counted, in `more`.
export const BATCH_FAILURE_EVENT = "batch-failure";
// The answer of a single job cancelled while it waited: nothing was written.
export const NOT_STARTED_TEXT = "Cancelled: nothing was written";
export const UPDATE_DOWNLOAD_EVENT = "vellumo://update-download";
// payload: the command line's files for the main page (frame/openFiles.ts reads it).
export const OPEN_FILES_EVENT = "vellumo://open-files";
export const DRAG_EVENTS = {
  enter: "vellumo://drag-enter",
  over: "vellumo://drag-over",
  leave: "vellumo://drag-leave",
  drop: "vellumo://drag-drop",
} as const;
export const HOST_EVENTS: readonly string[] = [
  CLOSE_PREVIEW_EVENT,
  WINDOW_DESTROYED_EVENT,
  BATCH_WAITING_EVENT,
  BATCH_STARTED_EVENT,
  BATCH_PROGRESS_EVENT,
  BATCH_FAILURE_EVENT,
  UPDATE_DOWNLOAD_EVENT,
  OPEN_FILES_EVENT,
  ...Object.values(DRAG_EVENTS),
];

// Local-file URL: each path segment percent-encoded (the host decodes it back).
export const FILE_URL_PREFIX = "vellumo-file://localhost";
export function fileUrlFor(path: string): string {
  return FILE_URL_PREFIX + path.split("/").map(encodeURIComponent).join("/");
}
