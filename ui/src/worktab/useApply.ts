// The apply step of a work tab: APPLY sends one job (the single command for the current image, or the bulk
// command over the whole list), follows its progress and failures, can cancel it, ends in the status line and
// the completion dialog, and after a write over the originals has the list loader fetch the replaced images
// again. While the job runs the tab is busy: APPLY, loads and Reset wait for its answer.
import { useRef, useState } from "react";
import { jobCommands } from "../host";
import type { BatchFailure, BatchProgress, Host, ImageInfo, JobKind, ReduceTask, Tasks } from "../host";
import { losslessJpegField, trashArg, usePhotoOptions, withPhotoFields } from "../photos/options";
import { DEFAULT_PATTERN, patternField, patternProblem } from "./namePattern";
import { useUndoHandle } from "../undo/useUndo";
import type { TabConfig, TabSteps, TaskContext } from "./config";
import {
  WAITING_TEXT,
  bulkStatus,
  cancelledStatus,
  errorText,
  failureCauses,
  outputFolder,
  progressStatus,
  singleStatus,
  timeLeft,
} from "./flow";
import type { OnStatus } from "./flow";
import { cancelJob, newBatchName, watchJob } from "./jobEvents";
import type { JobWatcher } from "./jobEvents";
import type { ListState } from "./useImageList";
import { createValueStore } from "./valueStore";

// A job as the APPLY cell shows it: a bulk job while it waits and runs, a single job while it waits.
export interface JobView extends BatchProgress {
  timeLeft: string | null; // "about 2 min left", once there is a pace to go by
  cancelling: boolean; // Cancel was pressed; the images in progress are still being finished
  waiting: boolean; // another tab's job runs; this one starts when it ends
}

export interface ApplyOptions<K extends JobKind, S> {
  config: TabConfig<K>;
  steps: Pick<TabSteps<K, S>, "settings" | "buildTask" | "check" | "oneFile">;
  list: () => ListState; // the newest list, read at the click
  reloadRecords: (paths: readonly string[]) => Promise<void>;
}

// One job as it was sent: its images, with the task each became.
interface Sent<K extends JobKind> {
  images: ImageInfo[];
  tasks: Tasks[K][];
  keepOriginal: boolean;
  trash: { trash?: true }; // with originals replaced and the Settings switch on: they go to the Trash
}

// The images a job wrote over: with originals not kept, those whose task's destination is the image itself (a
// reduce task that changes the format writes next to its image instead). While originals are kept every result
// goes to a new name in the sub-folder.
function replacedPaths<K extends JobKind>(sent: Sent<K>): string[] {
  if (sent.keepOriginal) return [];
  return sent.images.filter((im, i) => sent.tasks[i]?.save_path === im.path).map((im) => im.path);
}

export function useApply<K extends JobKind, S>(host: Host, onStatus: OnStatus, options: ApplyOptions<K, S>) {
  const [keepOriginal, setKeepOriginalRaw] = useState(true);
  const [namePattern, setNamePatternRaw] = useState(DEFAULT_PATTERN);
  const pattern = useRef(namePattern);
  const [busy, setBusyRaw] = useState(false);
  // The running bulk job: read by the APPLY cell alone, so its reports do not re-render the whole tab.
  const [job] = useState(() => createValueStore<JobView | null>(null));
  // The completion dialog: images written, why others failed, and whether this batch can be undone.
  const [done, setDone] = useState<{ count: number; failures: BatchFailure[]; more: number; kept?: number; undoable: boolean } | null>(null);
  // Failures of the running job the host only counted (past the ones it listed).
  const unlisted = useRef(0);
  // Async steps read the newest options and flags, not those of the render that started them.
  const opts = useRef(options);
  opts.current = options;
  const keep = useRef(keepOriginal);
  const busyNow = useRef(false);
  const running = useRef(""); // the batch name of the tab's job
  const photos = usePhotoOptions();
  const photo = useRef(photos);
  photo.current = photos;
  const undo = useUndoHandle();
  const undoNow = useRef(undo);
  undoNow.current = undo;
  const setBusy = (b: boolean) => {
    busyNow.current = b;
    setBusyRaw(b);
  };
  const setKeepOriginal = (v: boolean) => {
    keep.current = v;
    setKeepOriginalRaw(v);
  };
  const setNamePattern = (v: string) => {
    pattern.current = v;
    setNamePatternRaw(v);
  };

  // The tasks of the images at `indexes`, from the tab's settings as they are at the click.
  function build(s: ListState, indexes: number[]): Sent<K> {
    const { config, steps } = opts.current;
    const images = indexes.map((i) => s.images[i]);
    const tasks = indexes.map((index) => {
      const ctx: TaskContext = {
        folder: s.folder,
        keepOriginal: keep.current,
        subFolder: config.subFolder,
        index,
        images: s.images,
        oneByOne: s.oneByOne,
      };
      const task = { ...steps.buildTask(s.images[index], steps.settings, ctx), ...patternField(pattern.current) };
      return withPhotoFields({ ...task, ...losslessJpegField(config.kind, photo.current) }, photo.current);
    });
    return { images, tasks, keepOriginal: keep.current, trash: trashArg(photo.current, keep.current) };
  }

  // The job as the APPLY cell and the status line follow it: waiting for its turn behind another tab's job,
  // then its counts (a single job shows the cell only while it waits), and Cancel.
  function follow(total: number, failures: BatchFailure[], bulk: boolean) {
    const { config } = opts.current;
    let last: BatchProgress = { done: 0, failed: 0, total };
    let startedAt: number | null = null; // when the host began it (its first report), not when it was queued
    let waiting = false;
    let cancelled = false;
    const show = () => {
      if (!bulk && !waiting) return job.set(null);
      const finished = last.done + last.failed;
      const pace = startedAt === null ? null : timeLeft(finished, last.total, performance.now() - startedAt);
      job.set({ ...last, timeLeft: pace, cancelling: cancelled, waiting });
    };
    const watcher: JobWatcher = {
      waiting() {
        waiting = true;
        show();
        onStatus(WAITING_TEXT);
      },
      started() {
        waiting = false;
        show();
        onStatus(config.busyText);
      },
      progress(p: BatchProgress) {
        startedAt ??= performance.now();
        last = p;
        show();
        onStatus(progressStatus(config.busyText, p.done + p.failed, p.total));
      },
      failure: (f: BatchFailure) => void failures.push(f),
      unlisted: (count: number) => void (unlisted.current += count),
      cancelled() {
        cancelled = true;
        show();
      },
    };
    show();
    // Cancelled before every image was tried (a cancel after the last one changes nothing).
    return { watcher, stoppedEarly: () => cancelled && last.done + last.failed < total, kept: () => last.kept ?? 0 };
  }

  // The bulk command over the whole list, followed as it goes. Its answer is the number written, also after a
  // cancel, and 0 for a job cancelled while it waited.
  async function applyBulk(s: ListState, failures: BatchFailure[]) {
    const { config } = opts.current;
    const sent = build(s, s.images.map((_, i) => i));
    const total = sent.images.length;
    const { watcher, stoppedEarly, kept } = follow(total, failures, true);
    const n = await watchJob(
      host,
      watcher,
      (options) =>
        jobCommands(host.invoke, config.kind, options).bulk({
          tasks: sent.tasks,
          keepOriginal: sent.keepOriginal,
          outputFolder: outputFolder(s.folder, config.subFolder, sent.keepOriginal),
          ...sent.trash,
        }),
      running.current,
    );
    // Images written before a cancel replaced their originals too.
    if (n > 0) void opts.current.reloadRecords(replacedPaths(sent));
    if (stoppedEarly()) {
      onStatus(cancelledStatus(n, total, config.verb), failureCauses(failures));
      return;
    }
    onStatus(bulkStatus(n, total, config.verb, kept()));
    // Failures arrive as the workers finish; the dialog lists them in the order of the image list.
    const at = new Map(sent.images.map((im, i) => [im.path, i]));
    const sorted = [...failures].sort((a, b) => (at.get(a.path) ?? total) - (at.get(b.path) ?? total));
    setDone({ count: n, failures: sorted, more: unlisted.current, kept: kept(), undoable: await newBatchToUndo(sent) });
  }

  // Every image into one file, a page each in list order, with the bulk job's progress and Cancel.
  async function applyOneFile(s: ListState, failures: BatchFailure[], savePath: string) {
    const sent = build(s, s.images.map((_, i) => i));
    const { watcher, stoppedEarly } = follow(sent.tasks.length, failures, true);
    const written = await watchJob(
      host,
      watcher,
      (options) => host.invoke("reduce_to_pdf", { tasks: sent.tasks as ReduceTask[], save_path: savePath }, options),
      running.current,
    );
    if (stoppedEarly()) return onStatus(cancelledStatus(0, sent.tasks.length, opts.current.config.verb), failureCauses(failures));
    onStatus(singleStatus(written));
    setDone({ count: sent.tasks.length, failures, more: 0, undoable: false });
  }

  // Asked before a job that may put originals in the Trash: the batch Undo would take back until then.
  const undoBefore = useRef<string | null>(null);
  // After it: whether the job journalled a batch of its own, which the dialog then offers to undo.
  async function newBatchToUndo(sent: Sent<K>): Promise<boolean> {
    if (!sent.trash.trash) return false;
    const after = await undoNow.current.check();
    return after !== null && after.id !== undoBefore.current;
  }

  // A single job cancelled while it waited is answered with the host's text, which the status line shows.
  async function applySingle(s: ListState, failures: BatchFailure[]) {
    const { config } = opts.current;
    const { watcher } = follow(1, failures, false);
    const sent = build(s, [s.selectedIndex]);
    const written = await watchJob(
      host,
      watcher,
      (options) => jobCommands(host.invoke, config.kind, options).single({ task: sent.tasks[0], keepOriginal: sent.keepOriginal, ...sent.trash }),
      running.current,
    );
    if (replacedPaths(sent).includes(written)) void opts.current.reloadRecords([written]);
    onStatus(singleStatus(written));
    setDone({ count: 1, failures: [], more: 0, undoable: await newBatchToUndo(sent) });
  }

  async function apply() {
    if (busyNow.current) return;
    const { config, steps, list } = opts.current;
    const s = list();
    const failed = steps.check?.(s.images[s.selectedIndex] ?? null, steps.settings);
    if (failed === false) return;
    const problem = failed || patternProblem(pattern.current);
    if (problem) {
      onStatus(problem);
      return;
    }
    if (s.images.length === 0) return;
    setBusy(true);
    running.current = newBatchName();
    onStatus(config.busyText);
    const failures: BatchFailure[] = [];
    unlisted.current = 0;
    try {
      undoBefore.current = trashArg(photo.current, keep.current).trash ? ((await undoNow.current.check())?.id ?? null) : null;
      const one = s.images.length > 1 && !s.oneByOne ? opts.current.steps.oneFile?.({ folder: s.folder, keepOriginal: keep.current, subFolder: config.subFolder, allInFolder: s.allInFolder }) : null;
      if (one) await applyOneFile(s, failures, one);
      else if (s.images.length > 1 && !s.oneByOne) await applyBulk(s, failures);
      else await applySingle(s, failures);
    } catch (e) {
      // The answer's text stays as it came; why the image failed, when the host said, is its tooltip.
      onStatus(errorText(e), failureCauses(failures));
    } finally {
      setBusy(false);
      job.set(null);
    }
  }

  return {
    keepOriginal,
    setKeepOriginal,
    namePattern,
    setNamePattern,
    busy,
    job, // the tab's job as the APPLY cell shows it (null when none runs or a single job runs), for useValue
    apply,
    cancel: () => void cancelJob(host, running.current).catch((e: unknown) => onStatus(errorText(e))),
    doneCount: done?.count ?? null,
    doneFailures: done?.failures ?? [],
    doneMoreFailures: done?.more ?? 0,
    doneKept: done?.kept ?? 0,
    closeDialog: () => setDone(null),
    // The dialog's Undo: only for a batch that put originals in the Trash.
    undoDone: done?.undoable
      ? () => {
          setDone(null);
          void undoNow.current.undo();
        }
      : null,
    isBusy: () => busyNow.current,
  };
}
