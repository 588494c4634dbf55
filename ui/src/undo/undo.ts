// Undo of the last batch, as the page offers it: the command with the files it could not put back, and the
// status it leaves. The back end keeps the journals, so what can be undone survives a restart.
import type { BatchFailure, Host, LastBatch } from "../host";
import { watchJob } from "../worktab/jobEvents";
import type { JobWatcher } from "../worktab/jobEvents";

// "Restored 12 originals"; files left as they were are counted after it.
export function restoredStatus(restored: number, skipped: number): string {
  const text = `Restored ${restored} original${restored === 1 ? "" : "s"}`;
  return skipped > 0 ? `${text} (${skipped} not restored)` : text;
}

// Runs undo_last_batch. A result changed since the batch (or an original no longer in the Trash) is reported
// by the host as a failure event, like a bulk job's; they are collected here.
export async function undoLastBatch(host: Host): Promise<{ restored: number; skipped: BatchFailure[] }> {
  const skipped: BatchFailure[] = [];
  const watcher: JobWatcher = {
    waiting: () => {},
    started: () => {},
    progress: () => {},
    failure: (f: BatchFailure) => void skipped.push(f),
    cancelled: () => {},
  };
  // Sent under a batch name like the jobs: the host runs it in turn behind a running batch.
  const restored = await watchJob(host, watcher, (options) => host.invoke("undo_last_batch", {}, options));
  return { restored, skipped };
}

// What "Undo last batch" would take back: "12 originals, replaced 2025-06-01 12:00".
export function batchHint(b: LastBatch): string {
  const when = b.started.replace("T", " ").slice(0, 16);
  return `${b.originals} original${b.originals === 1 ? "" : "s"}, replaced ${when}`;
}
