// The shared flow of the three work tabs: the list loader (Choose, Load folder, Drop, the list's selection) and
// the apply step (APPLY single or bulk with its progress, Cancel and the completion dialog), joined with the
// three options and Reset. Each tab hands in its fixed row (TabConfig) and its state-dependent steps (TabSteps).
import { useEffect, useRef } from "react";
import { notesStatus, useOpenRequest } from "../frame/openFiles";
import type { Host, JobKind } from "../host";
import type { TabConfig, TabSteps } from "./config";
import type { OnStatus } from "./flow";
import { DEFAULT_PATTERN } from "./namePattern";
import { useApply } from "./useApply";
import { useImageList } from "./useImageList";

export type { OnStatus } from "./flow";
export type { JobView } from "./useApply";

export function useWorkTab<K extends JobKind, S>(host: Host, onStatus: OnStatus, config: TabConfig<K>, steps: TabSteps<K, S>) {
  // The list asks the apply step whether a job runs; the apply step is made after it, so through a ref.
  const running = useRef<() => boolean>(() => false);
  const list = useImageList(host, onStatus, { folderErrors: config.folderErrors, steps, locked: () => running.current() });
  const run = useApply(host, onStatus, { config, steps, list: list.now, reloadRecords: list.reloadRecords });
  running.current = run.isBusy;

  // Files from the command line for this tab: a folder is listed, files go in as a drop on the list would
  // (sorted by the host as a drop is; the same reading and status); what the host could not open is told
  // afterwards.
  const opened = useOpenRequest();
  useEffect(() => {
    if (!opened || opened.kind !== config.kind) return;
    const load = opened.folder ? list.openFolder(opened.folder) : list.drop(opened.files, { others: opened.others });
    const notes = notesStatus(opened.notes);
    if (notes) void load.finally(() => onStatus(notes.text, notes.tooltip));
  }, [opened]);

  function reset() {
    if (run.isBusy()) return;
    list.reset();
    run.setKeepOriginal(true);
    run.setNamePattern(DEFAULT_PATTERN);
    steps.onReset?.();
    onStatus("Ready");
  }

  return {
    ...list,
    state: { ...list.state, keepOriginal: run.keepOriginal },
    busy: run.busy,
    job: run.job,
    cancel: run.cancel,
    doneCount: run.doneCount,
    doneFailures: run.doneFailures,
    doneMoreFailures: run.doneMoreFailures,
    doneKept: run.doneKept,
    closeDialog: run.closeDialog,
    undoDone: run.undoDone,
    setKeepOriginal: run.setKeepOriginal,
    namePattern: run.namePattern,
    setNamePattern: run.setNamePattern,
    apply: run.apply,
    reset,
  };
}

export type WorkTab = ReturnType<typeof useWorkTab>;
