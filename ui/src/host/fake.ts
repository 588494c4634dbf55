// A host for browser tests and for running the page outside the app: canned command replies, an in-memory
// store, and scripted events, drags and window closes. Everything it was asked is logged in `calls`.
import { subscribeDestroyedOnce, subscribeDragDrop } from "./derived";
import { ListenerSet } from "./events";
import {
  BATCH_FAILURE_EVENT,
  BATCH_PROGRESS_EVENT,
  BATCH_STARTED_EVENT,
  BATCH_WAITING_EVENT,
  NOT_STARTED_TEXT,
  CLOSE_PREVIEW_EVENT,
  DRAG_EVENTS,
  WINDOW_DESTROYED_EVENT,
  fileUrlFor,
} from "./types";
import { JOB_KINDS, commandHas, jobCommandNames } from "./commands";
import type { CommandName, Invoke, InvokeOptions } from "./commands";
import type { BatchFailure, BatchProgress, DownloadEvent, Host, HostEvent, Store, Unlisten, Update, WebviewOptions } from "./types";

// A reply is a value, or a function of the arguments answering a value or a promise; throwing (or rejecting)
// with a string is the command's error text. Replies are keyed by command name, so a misspelt one fails to
// compile; an absent reply answers like the host does for a command it does not know.
export type FakeReply = unknown | ((args: Record<string, unknown>, options?: InvokeOptions) => unknown);
export type FakeReplies = Partial<Record<CommandName, FakeReply>>;

// Scripted bulk work: with it, the six jobs run as batches one at a time in the order sent, as the real host's
// batch lane does (a batch sent while another runs says "batch-waiting", each says "batch-started"); crop_bulk,
// merge_bulk and reduce_bulk run their tasks one by one, sending "batch-progress" and "batch-failure" events,
// honour batch.cancel of their name, and answer the number written; a single command whose source is listed in
// `failures` sends its failure event and rejects with its usual text. A batch cancelled while it waits answers
// at once without starting.
export interface FakeBulkOptions {
  msPerTask?: number; // how long each image takes (default 40)
  failures?: Record<string, string>; // a task's source path -> the reason it fails with
  kept?: string[]; // sources whose own bytes are written ("Keep the original if smaller")
}

// A single job's failure text, as the back end words it ("Failed to crop: " and the task's source).
const SINGLE_FAILURE_TEXT: Record<string, string> = Object.fromEntries(
  JOB_KINDS.map((kind) => [jobCommandNames(kind).single, `Failed to ${kind}: `]),
);

// The image a task works on (merge tasks name it base_path).
function taskSource(task: unknown): string {
  const t = (task ?? {}) as { src_path?: unknown; base_path?: unknown };
  return String(t.src_path ?? t.base_path ?? "");
}

// What the fake updater does. A step can be held: `beforeStep` is awaited before the check answers ("check"),
// before each download event is sent (its name) and before the restart ("restart").
export interface FakeUpdateScript {
  available: string | null; // the version a check offers; null: nothing newer is published
  installNote?: string; // the offer's installNote: the program is package-managed
  checkError?: string; // a check rejects with this text
  contentLength?: number; // sent with "Started"; absent: the size is not announced
  chunks?: number[]; // one "Progress" per entry, with that many bytes
  downloadError?: string; // rejects after the chunks, without "Finished" (the connection broke)
  installError?: string; // rejects after "Finished" (the signature did not match, say)
  restartError?: string;
  beforeStep?: (step: "check" | DownloadEvent["event"] | "restart") => void | Promise<void>;
}

export interface FakeHostOptions {
  label?: string;
  replies?: FakeReplies;
  store?: Record<string, Record<string, unknown>>; // file name -> key -> value
  storeNotices?: Record<string, string>; // file name -> the notice its first load carries (an unreadable file)
  name?: string;
  version?: string;
  // Where a local path is served from; browser tests point it at files the test server serves.
  fileSrc?: (path: string) => string;
  bulk?: FakeBulkOptions;
  update?: FakeUpdateScript;
  textFiles?: FakeTextFiles;
}

// What the fake's text-file dialogs answer: the path "chosen" in the save dialog (null: cancelled; absent:
// "/tmp/" and the suggested name) and the file "chosen" in the open dialog (null or absent: cancelled; a string
// is the dialog's refusal). What was saved is kept in `savedTexts` by path.
export interface FakeTextFiles {
  savePath?: string | null;
  open?: { path: string; text: string } | string | null;
}

export interface FakeCall {
  kind: "invoke" | "host";
  name: string;
  args: Record<string, unknown>;
  batch?: string; // the batch name a job was sent under
}

export interface FakeHost extends Host {
  readonly calls: FakeCall[];
  readonly files: Record<string, Record<string, unknown>>; // what save() wrote
  readonly openWebviews: Map<string, WebviewOptions>;
  readonly closed: boolean; // this window's close() was called
  exitCode: number | null;
  restarted: boolean;
  setReply(cmd: CommandName, reply: FakeReply): void;
  setBulk(options: FakeBulkOptions | null): void; // scripted bulk work on or off
  readonly bulkRunning: boolean;
  setUpdate(script: FakeUpdateScript): void;
  setTextFiles(script: FakeTextFiles): void;
  readonly savedTexts: Record<string, string>;
  // Scripted host side:
  hostEmit(event: string, payload?: unknown): void;
  dragEnter(x?: number, y?: number): void;
  dragLeave(): void;
  // A drop as the host sends it: the image files, and the folders and the count of other paths it sorted out.
  drop(paths: string[], more?: { folders?: string[]; others?: number; x?: number; y?: number }): void;
  destroyWindow(label: string): void;
}

export function createFakeHost(options: FakeHostOptions = {}): FakeHost {
  const label = options.label ?? "main";
  const replies = new Map<string, FakeReply>(Object.entries(options.replies ?? {}));
  const files: Record<string, Record<string, unknown>> = structuredClone(options.store ?? {});
  const memory = new Map<string, Map<string, unknown>>();
  const listeners = new ListenerSet();
  const calls: FakeCall[] = [];
  const openWebviews = new Map<string, WebviewOptions>();
  let closed = false;
  let bulk: FakeBulkOptions | null = options.bulk ?? null;
  // The batch lane: batches by name while they wait or run; each waits for the one sent before it.
  interface LaneBatch {
    cancelled: boolean;
    started: boolean;
    skip: () => void; // answers a waiting batch without starting it
  }
  const batches = new Map<string, LaneBatch>();
  let laneTail: Promise<void> = Promise.resolve();
  let madeNames = 0;
  const runningBulks = new Set<LaneBatch>();
  let update: FakeUpdateScript = options.update ?? { available: null };
  // A download runs between "Started" and "Finished"; a cancel asked then ends it at its next step.
  let downloading = false;
  let cancelRequested = false;
  let textFiles: FakeTextFiles = options.textFiles ?? {};
  const savedTexts: Record<string, string> = {};

  const log = (kind: FakeCall["kind"], name: string, args: Record<string, unknown> = {}, batch?: string) =>
    calls.push({ kind, name, args: structuredClone(args), ...(batch === undefined ? {} : { batch }) });
  // Deliveries are asynchronous, as they are from the real host.
  const deliver = (e: HostEvent) => queueMicrotask(() => listeners.deliver(e));

  async function runBulk(script: FakeBulkOptions, args: Record<string, unknown>, name: string, run: LaneBatch): Promise<number> {
    const tasks = Array.isArray(args.tasks) ? args.tasks : [];
    const progress: BatchProgress = { done: 0, failed: 0, kept: 0, total: tasks.length };
    const report = () => deliver({ event: BATCH_PROGRESS_EVENT, payload: { batch: name, ...progress } });
    runningBulks.add(run);
    try {
      report();
      for (const task of tasks) {
        if (run.cancelled) break;
        // An image in progress finishes even when cancel comes meanwhile, as in the real host.
        await new Promise((r) => setTimeout(r, script.msPerTask ?? 40));
        const reason = script.failures?.[taskSource(task)];
        if (reason === undefined) {
          progress.done++;
          if (script.kept?.includes(taskSource(task))) progress.kept = (progress.kept ?? 0) + 1;
        } else {
          progress.failed++;
          const failure: BatchFailure = { path: taskSource(task), reason };
          deliver({ event: BATCH_FAILURE_EVENT, payload: { batch: name, failures: [failure], more: 0 } });
        }
        report();
      }
    } finally {
      runningBulks.delete(run);
    }
    report();
    return progress.done;
  }

  async function runSingle(script: FakeBulkOptions, cmd: string, args: Record<string, unknown>, name: string): Promise<unknown> {
    const reason = script.failures?.[taskSource(args.task)];
    if (reason !== undefined) {
      const failure: BatchFailure = { path: taskSource(args.task), reason };
      deliver({ event: BATCH_FAILURE_EVENT, payload: { batch: name, failures: [failure], more: 0 } });
      throw SINGLE_FAILURE_TEXT[cmd] + failure.path;
    }
    return await answer(cmd, args, { batch: name });
  }

  // The scripted reply to a command: a value, or a function of its arguments and options.
  async function answer(cmd: string, args: Record<string, unknown>, options?: InvokeOptions): Promise<unknown> {
    if (!replies.has(cmd)) throw `Unknown command: ${cmd}`;
    const reply = replies.get(cmd);
    return typeof reply === "function"
      ? await (reply as (a: Record<string, unknown>, o?: InvokeOptions) => unknown)(args, options)
      : reply;
  }

  // One job on the batch lane, from waiting to its answer.
  async function runBatch(script: FakeBulkOptions, cmd: string, args: Record<string, unknown>, given?: string): Promise<unknown> {
    const name = given ?? `fake-${++madeNames}`;
    if (batches.has(name)) throw `A batch with the id '${name}' is already running`;
    let skip = () => {};
    const skipped = new Promise<"skip">((r) => (skip = () => r("skip")));
    const run: LaneBatch = { cancelled: false, started: false, skip };
    if (batches.size > 0) deliver({ event: BATCH_WAITING_EVENT, payload: { batch: name } });
    batches.set(name, run);
    const before = laneTail;
    let release = () => {};
    laneTail = new Promise((r) => (release = r));
    try {
      if ((await Promise.race([before.then(() => "go" as const), skipped])) === "skip") {
        if (commandHas(cmd, "batch")) return 0;
        throw NOT_STARTED_TEXT;
      }
      run.started = true;
      deliver({ event: BATCH_STARTED_EVENT, payload: { batch: name } });
      return commandHas(cmd, "batch") ? await runBulk(script, args, name, run) : await runSingle(script, cmd, args, name);
    } finally {
      batches.delete(name);
      // A batch answered before its turn still holds the lane's order for those after it.
      void before.then(release);
    }
  }

  async function listen<T>(event: string, handler: (e: HostEvent<T>) => void): Promise<Unlisten> {
    log("host", "event.listen", { event });
    const h = handler as (e: HostEvent) => void;
    listeners.add(event, h);
    return () => void listeners.remove(event, h);
  }

  const host: FakeHost = {
    calls,
    files,
    openWebviews,
    get closed() {
      return closed;
    },
    exitCode: null,
    restarted: false,

    invoke: (async (cmd: string, args: Record<string, unknown> = {}, options?: InvokeOptions) => {
      log("invoke", cmd, args, options?.batch);
      await Promise.resolve();
      if (bulk && commandHas(cmd, "writes_files")) return await runBatch(bulk, cmd, args, options?.batch);
      return await answer(cmd, args, options);
    }) as Invoke,
    convertFileSrc: options.fileSrc ?? fileUrlFor,
    events: {
      listen,
      async emit(event, payload) {
        log("host", "event.emit", { event, payload });
        deliver({ event, payload: payload ?? null });
        // The preview window closes itself on this event; a fake has no second page, so close it here.
        if (event === CLOSE_PREVIEW_EVENT && openWebviews.has("preview")) host.destroyWindow("preview");
      },
      async emitTo(target, event, payload) {
        log("host", "event.emit_to", { target, event, payload });
        if (target === label) deliver({ event, payload: payload ?? null });
      },
    },
    window: {
      label,
      async close() {
        log("host", "window.close");
        closed = true;
      },
      onDestroyed: (l, handler) => subscribeDestroyedOnce(listen, l, handler),
      innerSize: async () => ({ width: 1400, height: 620 }),
      scaleFactor: async () => 1,
      title: async () => "Vellumo",
    },
    webviews: {
      async create(o) {
        log("host", "webview.create", { ...o });
        if (openWebviews.has(o.label)) throw `A window labelled '${o.label}' already exists`;
        openWebviews.set(o.label, { ...o });
      },
      async close(l) {
        log("host", "webview.close", { label: l });
        host.destroyWindow(l);
      },
    },
    store: {
      async load(path): Promise<Store> {
        log("host", "store.load", { path });
        if (!memory.has(path)) memory.set(path, new Map(Object.entries(structuredClone(files[path] ?? {}))));
        const values = memory.get(path)!;
        const notice = options.storeNotices?.[path];
        if (notice) delete options.storeNotices![path];
        return {
          path,
          ...(notice ? { notice } : {}),
          async get<T>(key: string) {
            return (values.has(key) ? structuredClone(values.get(key)) : undefined) as T | undefined;
          },
          async set(key, value) {
            log("host", "store.set", { path, key, value });
            values.set(key, structuredClone(value));
          },
          async save() {
            log("host", "store.save", { path });
            files[path] = Object.fromEntries(values);
          },
        };
      },
    },
    onDragDrop: (handler) => subscribeDragDrop(listen, handler),
    process: {
      async exit(code = 0) {
        host.exitCode = code;
      },
      async restart() {
        log("host", "process.restart");
        const script = update;
        await script.beforeStep?.("restart");
        if (script.restartError) throw script.restartError;
        host.restarted = true;
      },
    },
    updater: {
      async cancel() {
        log("host", "updater.cancel");
        cancelRequested = downloading;
        return downloading;
      },
      async check(): Promise<Update | null> {
        log("host", "updater.check");
        const script = update;
        await script.beforeStep?.("check");
        if (script.checkError) throw script.checkError;
        if (script.available === null) return null;
        return {
          version: script.available,
          ...(script.installNote ? { installNote: script.installNote } : {}),
          async downloadAndInstall(onEvent) {
            log("host", "updater.download_and_install", { version: script.available });
            if (script.installNote) throw script.installNote;
            downloading = true;
            cancelRequested = false;
            const send = async (e: DownloadEvent) => {
              await script.beforeStep?.(e.event);
              if (cancelRequested) {
                downloading = false;
                throw "The download was cancelled";
              }
              onEvent(e);
            };
            await send({ event: "Started", data: script.contentLength === undefined ? {} : { contentLength: script.contentLength } });
            for (const chunkLength of script.chunks ?? []) await send({ event: "Progress", data: { chunkLength } });
            if (script.downloadError) {
              downloading = false;
              throw script.downloadError;
            }
            await send({ event: "Finished" });
            downloading = false;
            if (script.installError) throw script.installError;
          },
        };
      },
    },
    app: {
      name: async () => options.name ?? "Vellumo",
      version: async () => options.version ?? "0.1.0",
    },
    textFiles: {
      async save(o) {
        log("host", "dialog.save_text", { ...o });
        const path = textFiles.savePath === undefined ? "/tmp/" + o.suggestedName : textFiles.savePath;
        if (path !== null) savedTexts[path] = o.text;
        return path;
      },
      async open(o) {
        log("host", "dialog.open_text", { ...o });
        const chosen = textFiles.open ?? null;
        if (typeof chosen === "string") throw chosen;
        return chosen && { ...chosen };
      },
    },
    savedTexts,
    setTextFiles(script) {
      textFiles = script;
    },
    batch: {
      async cancel(id: string) {
        log("host", "batch.cancel", { batch: id });
        const run = batches.get(id);
        if (!run) return false;
        run.cancelled = true;
        if (!run.started) run.skip();
        return true;
      },
    },

    setReply(cmd, reply) {
      replies.set(cmd, reply);
    },
    setBulk(script) {
      bulk = script;
    },
    get bulkRunning() {
      return runningBulks.size > 0;
    },
    setUpdate(script) {
      update = script;
    },
    hostEmit(event, payload) {
      deliver({ event, payload: payload ?? null });
    },
    dragEnter(x = 10, y = 10) {
      deliver({ event: DRAG_EVENTS.enter, payload: { paths: [], position: { x, y } } });
      deliver({ event: DRAG_EVENTS.over, payload: { position: { x, y } } });
    },
    dragLeave() {
      deliver({ event: DRAG_EVENTS.leave, payload: {} });
    },
    drop(paths, { folders = [], others = 0, x = 10, y = 10 } = {}) {
      deliver({ event: DRAG_EVENTS.drop, payload: { paths: [...paths], folders: [...folders], others, position: { x, y } } });
    },
    destroyWindow(l) {
      if (l === label) closed = true;
      openWebviews.delete(l);
      deliver({ event: WINDOW_DESTROYED_EVENT, payload: { label: l } });
    },
  };
  return host;
}
