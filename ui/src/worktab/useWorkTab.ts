// The shared flow of the three work tabs: loading (Open, Load folder, Drop), the three options, APPLY single or
// bulk with the completion dialog, and Reset. Each tab hands in its row of differences as a TabConfig.
// While a bulk job runs the tab follows its progress and can cancel it; the causes of failed images go to the
// completion dialog or to the status line's tooltip.
import { useCallback, useEffect, useRef, useState } from "react";
import { directoryOf } from "../geometry/anchor";
import { jobCommands } from "../host";
import type { ArgsOf, BatchFailure, BatchProgress, Host, ImageInfo, JobKind, Jobs } from "../host";
import type { SortOrder } from "../list/logic";
import { trashArg, uprightArg, usePhotoOptions, withPhotoFields } from "../photos/options";
import { useUndoHandle } from "../undo/useUndo";
import {
  bulkStatus,
  cancelledStatus,
  dropStatus,
  failureCauses,
  folderStatus,
  outputFolder,
  progressStatus,
  singleStatus,
  timeLeft,
} from "./flow";
import { cancelJobs, watchJob } from "./jobEvents";
import { createValueStore } from "./valueStore";

export interface TabConfig<K extends JobKind = JobKind> {
  job: K; // its single and bulk commands: crop_single / crop_bulk and so on
  subFolder: string;
  verb: string;
  busyText: string;
  dialogArgs?: () => ArgsOf<"open_file_dialog">;
  folderErrors: boolean; // crop and reduce report folder failures and empty folders; watermark stays silent
  buildTask: (image: ImageInfo, ctx: { folder: string; keepOriginal: boolean }) => Jobs[K];
  check?: (current: ImageInfo | null) => string | null | false; // a message stops APPLY; false stops silently
  afterInfo?: (path: string, info: ImageInfo) => void; // Open's file answered get_image_info
  onNewImage?: (image: ImageInfo) => void;
  onSwitchOff?: (first: ImageInfo | null) => void;
  // After a folder load; `current` stays true until another load, a switch-off or Reset replaces that list,
  // so answers that arrive later can tell whether they still belong.
  onFolderLoaded?: (folder: string, current: () => boolean) => void;
  afterSuccess?: (at: { keepOriginal: boolean }) => void; // keepOriginal as it was at the click
  onReset?: () => void;
}

export interface WorkState {
  folder: string; // the folder of the listed images: base of the output sub-folder
  images: ImageInfo[];
  chosen: ImageInfo[]; // picked by dialog or drop; listed again when "All in the Folder" is switched off
  chosenFolder: string; // the folder that belongs to `chosen`, restored with it
  selectedIndex: number;
  searchQuery: string;
  sortOrder: SortOrder;
  keepOriginal: boolean;
  allInFolder: boolean;
  oneByOne: boolean;
}

const initial: WorkState = {
  folder: "",
  images: [],
  chosen: [],
  chosenFolder: "",
  selectedIndex: 0,
  searchQuery: "",
  sortOrder: null,
  keepOriginal: true,
  allInFolder: false,
  oneByOne: false,
};

// A running bulk job as the APPLY cell shows it.
export interface JobView extends BatchProgress {
  timeLeft: string | null; // "about 2 min left", once there is a pace to go by
  cancelling: boolean; // Cancel was pressed; the images in progress are still being finished
}

// The status line: its text and, where there is one, the cause behind it as its tooltip.
export type OnStatus = (text: string, tooltip?: string) => void;

// The same image seen in another frame: its upright size or its turn differ.
const turned = (a: ImageInfo, b: ImageInfo) =>
  a.width !== b.width || a.height !== b.height || (a.orientation ?? 1) !== (b.orientation ?? 1);

const errText = (e: unknown) => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));

export function useWorkTab<K extends JobKind>(host: Host, onStatus: OnStatus, config: TabConfig<K>) {
  const [state, setStateRaw] = useState<WorkState>(initial);
  const [reload, setReload] = useState(0);
  const [busy, setBusyRaw] = useState(false);
  // The running bulk job: read by the APPLY cell alone, so its reports do not re-render the whole tab.
  const [job] = useState(() => createValueStore<JobView | null>(null));
  // The completion dialog: images written, why others failed, and whether this batch can be undone.
  const [done, setDone] = useState<{ count: number; failures: BatchFailure[]; undoable?: boolean } | null>(null);
  // Async steps read the newest state, busy flag and config, not the ones of the render that started them.
  const cur = useRef(state);
  const busyNow = useRef(false);
  const cfg = useRef(config);
  cfg.current = config;
  // The photo settings as they are when a command is sent.
  const photos = usePhotoOptions();
  const photo = useRef(photos);
  photo.current = photos;
  const undo = useUndoHandle();
  const undoNow = useRef(undo);
  undoNow.current = undo;
  const setState = useCallback((patch: Partial<WorkState>) => {
    cur.current = { ...cur.current, ...patch };
    setStateRaw(cur.current);
  }, []);
  const setBusy = (b: boolean) => {
    busyNow.current = b;
    setBusyRaw(b);
  };

  const current = state.images[state.selectedIndex] ?? null;

  // Steps that replace the list (loads, switching "All in the Folder" off, Reset) are numbered as they start;
  // `shown` is the number of the one whose list is on screen. An answer is used only while nothing started
  // after it has replaced the list, so late answers never overwrite newer state and the load started last wins.
  // A step that fails or is cancelled replaces nothing, so a load still running keeps its answer.
  const started = useRef(0);
  const shown = useRef(0);
  const begin = () => ++started.current;
  const stale = (n: number) => n < shown.current;
  const replaceNow = () => (shown.current = begin());

  // The folder changes only together with the list it belongs to.
  async function loadFolder(folder: string, select: string | null, n: number) {
    const asked = photo.current.upright;
    let result: ImageInfo[];
    try {
      result = await host.invoke("get_folder_images", { folder, ...uprightArg(photo.current) });
    } catch (e) {
      if (!stale(n) && cfg.current.folderErrors) onStatus("Folder error: " + errText(e));
      return;
    }
    if (stale(n)) return;
    if (result.length === 0) {
      if (cfg.current.folderErrors) onStatus("No images found in folder");
      return;
    }
    shown.current = n;
    const at = Math.max(0, result.findIndex((r) => r.path === select));
    setState({ folder, images: result, selectedIndex: at });
    setReload((r) => r + 1);
    cfg.current.onNewImage?.(result[at]);
    cfg.current.onFolderLoaded?.(folder, () => shown.current === n);
    onStatus(folderStatus(result.length));
    sameFrame(asked);
  }

  // Dialog or drop: the picked files become the list and the chosen list, with their folder.
  function showChosen(n: number, folder: string, records: ImageInfo[], asked: boolean) {
    shown.current = n;
    setState({ folder, chosenFolder: folder, images: records, chosen: records, selectedIndex: 0 });
    setReload((r) => r + 1);
    cfg.current.onNewImage?.(records[0]);
    sameFrame(asked);
  }

  // Records asked for before the upright setting changed, shown after its reload had begun, are in the old
  // frame: they are asked for again.
  function sameFrame(asked: boolean) {
    if (asked !== photo.current.upright) void refresh();
  }

  async function open() {
    let path: string | null;
    try {
      path = await host.invoke("open_file_dialog", cfg.current.dialogArgs?.() ?? {});
    } catch (e) {
      onStatus("Dialog error: " + errText(e));
      return;
    }
    if (!path) return; // cancelled: nothing changes
    const n = begin();
    const asked = photo.current.upright;
    let info: ImageInfo;
    try {
      info = await host.invoke("get_image_info", { path, ...uprightArg(photo.current) });
    } catch (e) {
      if (!stale(n)) onStatus("Info error: " + errText(e));
      return;
    }
    cfg.current.afterInfo?.(path, info);
    if (stale(n)) return;
    const folder = directoryOf(path);
    if (cur.current.allInFolder) return loadFolder(folder, path, n);
    showChosen(n, folder, [info], asked);
  }

  async function drop(paths: string[]) {
    if (paths.length === 0) return;
    const n = begin();
    const folder = directoryOf(paths[0]);
    if (cur.current.allInFolder) return loadFolder(folder, paths[0], n);
    const asked = photo.current.upright;
    const got = await Promise.all(
      paths.map((path) => host.invoke("get_image_info", { path, ...uprightArg(photo.current) }).then((r) => r, () => null)),
    );
    const records = got.filter((r): r is ImageInfo => r !== null);
    if (records.length === 0 || stale(n)) return; // none could be read: nothing changes
    showChosen(n, folder, records, asked);
    onStatus(dropStatus(records.length));
  }

  async function setAllInFolder(on: boolean) {
    setState({ allInFolder: on });
    const s = cur.current;
    if (on) {
      if (s.folder) await loadFolder(s.folder, s.images[s.selectedIndex]?.path ?? null, begin());
      return;
    }
    replaceNow();
    const back = s.chosen.length > 0;
    const now = s.images[s.selectedIndex];
    const images = back ? s.chosen : now ? [now] : [];
    setState({ oneByOne: false, images, selectedIndex: 0, folder: back ? s.chosenFolder : s.folder });
    cfg.current.onSwitchOff?.(images[0] ?? null);
  }

  // The bulk command over the whole list, followed as it goes. Its answer is the number written, also after a
  // cancel; a cancel that came after the last image finished changes nothing, so that job simply completed.
  async function applyBulk(s: WorkState, c: TabConfig<K>, failures: BatchFailure[]) {
    const total = s.images.length;
    let last: BatchProgress = { done: 0, failed: 0, total };
    let startedAt: number | null = null; // when the host began it (its first report), not when it was queued
    let cancelled = false;
    const show = () => {
      const finished = last.done + last.failed;
      const pace = startedAt === null ? null : timeLeft(finished, last.total, performance.now() - startedAt);
      job.set({ ...last, timeLeft: pace, cancelling: cancelled });
    };
    show();
    const watcher = {
      progress(p: BatchProgress) {
        startedAt ??= performance.now();
        last = p;
        show();
        onStatus(progressStatus(c.busyText, p.done + p.failed, p.total));
      },
      failure: (f: BatchFailure) => void failures.push(f),
      cancelled() {
        cancelled = true;
        show();
      },
    };
    const ctx = { folder: s.folder, keepOriginal: s.keepOriginal };
    const n = await watchJob(host, watcher, () =>
      jobCommands(host.invoke, c.job).bulk({
        tasks: s.images.map((im) => withPhotoFields(c.buildTask(im, ctx), photo.current)),
        keepOriginal: s.keepOriginal,
        outputFolder: outputFolder(s.folder, c.subFolder, s.keepOriginal),
        ...trashArg(photo.current, s.keepOriginal),
      }),
    );
    if (cancelled && last.done + last.failed < total) {
      onStatus(cancelledStatus(n, total, c.verb), failureCauses(failures));
      return;
    }
    onStatus(bulkStatus(n, total, c.verb));
    // Failures arrive as the workers finish; the dialog lists them in the order of the image list.
    const at = new Map(s.images.map((im, i) => [im.path, i]));
    const sorted = [...failures].sort((a, b) => (at.get(a.path) ?? total) - (at.get(b.path) ?? total));
    setDone({ count: n, failures: sorted, undoable: await newBatchToUndo(s) });
  }

  // Asked before a job that may put originals in the Trash: the batch Undo would take back until then.
  const undoBefore = useRef<string | null>(null);
  // After it: whether the job journalled a batch of its own, which the dialog then offers to undo.
  async function newBatchToUndo(s: WorkState): Promise<boolean> {
    if (!trashArg(photo.current, s.keepOriginal).trash) return false;
    const after = await undoNow.current.check();
    return after !== null && after.id !== undoBefore.current;
  }

  async function applySingle(s: WorkState, c: TabConfig<K>, failures: BatchFailure[]) {
    const watcher = { progress: () => {}, failure: (f: BatchFailure) => void failures.push(f), cancelled: () => {} };
    const task = withPhotoFields(c.buildTask(s.images[s.selectedIndex], { folder: s.folder, keepOriginal: s.keepOriginal }), photo.current);
    const written = await watchJob(host, watcher, () =>
      jobCommands(host.invoke, c.job).single({ task, keepOriginal: s.keepOriginal, ...trashArg(photo.current, s.keepOriginal) }),
    );
    onStatus(singleStatus(written));
    setDone({ count: 1, failures: [], undoable: await newBatchToUndo(s) });
  }

  async function apply() {
    if (busyNow.current) return;
    const s = cur.current;
    const c = cfg.current;
    const failed = c.check?.(s.images[s.selectedIndex] ?? null);
    if (failed === false) return;
    if (failed) {
      onStatus(failed);
      return;
    }
    setBusy(true);
    onStatus(c.busyText);
    const failures: BatchFailure[] = [];
    try {
      undoBefore.current = trashArg(photo.current, s.keepOriginal).trash ? ((await undoNow.current.check())?.id ?? null) : null;
      if (s.images.length > 1 && !s.oneByOne) await applyBulk(s, c, failures);
      else await applySingle(s, c, failures);
      c.afterSuccess?.({ keepOriginal: s.keepOriginal });
    } catch (e) {
      // The answer's text stays as it came; why the image failed, when the host said, is its tooltip.
      onStatus(errText(e), failureCauses(failures));
    } finally {
      setBusy(false);
      job.set(null);
    }
  }

  // Turning photos upright changes the records' sizes: the listed and the chosen records are asked for again and
  // replace the old ones, the current image kept by its path. The tab's new-image step runs only when the current
  // image itself turned (its size or orientation changed): a setting made for it in the old frame would point
  // elsewhere in the new one. No status message: nothing was loaded that was not listed already.
  async function refresh() {
    const s = cur.current;
    if (s.images.length === 0 && s.chosen.length === 0) return;
    const n = begin();
    const upright = photo.current.upright;
    const up = uprightArg({ upright });
    const asked = new Map<string, Promise<ImageInfo>>();
    // A record that cannot be read again (the file went away) stays as it was; APPLY will say what is wrong.
    const again = (list: ImageInfo[]) =>
      Promise.all(
        list.map((im) => {
          if (!asked.has(im.path)) asked.set(im.path, host.invoke("get_image_info", { path: im.path, ...up }).then((r) => r, () => im));
          return asked.get(im.path)!;
        }),
      );
    const fromFolder = s.allInFolder && !!s.folder;
    const listed = fromFolder
      ? host.invoke("get_folder_images", { folder: s.folder, ...up }).then((r) => (r.length > 0 ? r : again(s.images)), () => again(s.images))
      : again(s.images);
    const [images, chosen] = await Promise.all([listed, again(s.chosen)]);
    if (stale(n) || cur.current.images !== s.images || cur.current.chosen !== s.chosen) return;
    shown.current = n;
    const before = s.images[s.selectedIndex];
    const at = Math.max(0, images.findIndex((r) => r.path === before?.path));
    setState({ images, chosen, selectedIndex: at });
    const now = images[at];
    if (now && (!before || turned(before, now))) cfg.current.onNewImage?.(now);
    if (fromFolder) cfg.current.onFolderLoaded?.(s.folder, () => shown.current === n);
    sameFrame(upright); // switched back and forth meanwhile
  }
  // An undo (from the dialog or the Settings tab) put other files where the listed ones are: read them again.
  const lastRestored = useRef(undo.restored);
  useEffect(() => {
    if (lastRestored.current === undo.restored) return;
    lastRestored.current = undo.restored;
    void refresh();
    setReload((r) => r + 1);
  }, [undo.restored]);

  const lastUpright = useRef(photos.upright);
  useEffect(() => {
    if (lastUpright.current === photos.upright) return;
    lastUpright.current = photos.upright;
    void refresh();
  }, [photos.upright]);

  function reset() {
    replaceNow();
    setState({ ...initial });
    cfg.current.onReset?.();
    onStatus("Ready");
  }

  return {
    state,
    current,
    reload,
    busy,
    job, // the running bulk job (null when none runs), for useValue
    cancel: () => void cancelJobs(host).catch((e) => onStatus(errText(e))),
    doneCount: done?.count ?? null,
    doneFailures: done?.failures ?? [],
    closeDialog: () => setDone(null),
    // The dialog's Undo: only for a batch that put originals in the Trash.
    undoDone: done?.undoable
      ? () => {
          setDone(null);
          void undo.undo();
        }
      : null,
    picture: current ? host.convertFileSrc(current.path) + "?v=" + reload : null,
    open,
    drop,
    select: (i: number) => setState({ selectedIndex: i }),
    setSearch: (q: string) => setState({ searchQuery: q }),
    setSort: (s: SortOrder) => setState({ sortOrder: s }),
    setKeepOriginal: (v: boolean) => setState({ keepOriginal: v }),
    setOneByOne: (v: boolean) => setState({ oneByOne: v }),
    setAllInFolder,
    apply,
    reset,
    bumpReload: () => setReload((r) => r + 1),
  };
}

export type WorkTab = ReturnType<typeof useWorkTab>;
