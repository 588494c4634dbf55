import { describe, expect, it } from "vitest";
import { BATCH_FAILURE_EVENT, BATCH_PROGRESS_EVENT, BATCH_STARTED_EVENT, BATCH_WAITING_EVENT, createFakeHost } from "../host";
import type { BatchFailure, BatchProgress } from "../host";
import { cancelJob, newBatchName, watchJob } from "./jobEvents";

const deferred = <T>() => {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
};
const flush = () => new Promise((r) => setTimeout(r, 0));

function recorder() {
  const seen: (BatchProgress | BatchFailure | string)[] = [];
  return {
    seen,
    watcher: {
      waiting: () => void seen.push("waiting"),
      started: () => void seen.push("started"),
      progress: (p: BatchProgress) => void seen.push(p),
      failure: (f: BatchFailure) => void seen.push(f),
      cancelled: () => void seen.push("cancelled"),
    },
  };
}

describe("job events", () => {
  it("go to the job whose batch they name, whatever order the jobs answer in", async () => {
    const host = createFakeHost();
    const a = recorder();
    const b = recorder();
    const answerA = deferred<number>();
    const answerB = deferred<number>();
    const jobA = watchJob(host, a.watcher, () => answerA.promise, "a");
    const jobB = watchJob(host, b.watcher, () => answerB.promise, "b");
    await flush();
    host.hostEmit(BATCH_STARTED_EVENT, { batch: "a" });
    host.hostEmit(BATCH_WAITING_EVENT, { batch: "b" });
    host.hostEmit(BATCH_PROGRESS_EVENT, { batch: "b", done: 0, failed: 0, total: 2 });
    host.hostEmit(BATCH_PROGRESS_EVENT, { batch: "a", done: 1, failed: 0, total: 3 });
    host.hostEmit(BATCH_FAILURE_EVENT, { batch: "a", failures: [{ path: "/p/x.png", reason: "Is a directory (os error 21)" }], more: 0 });
    await flush();
    answerB.resolve(2);
    expect(await jobB).toBe(2);
    host.hostEmit(BATCH_PROGRESS_EVENT, { batch: "b", done: 2, failed: 0, total: 2 }); // answered: dropped
    host.hostEmit(BATCH_PROGRESS_EVENT, { batch: "z", done: 9, failed: 0, total: 9 }); // nobody's: dropped
    await flush();
    answerA.resolve(1);
    expect(await jobA).toBe(1);

    expect(a.seen).toEqual(["started", { done: 1, failed: 0, total: 3 }, { path: "/p/x.png", reason: "Is a directory (os error 21)" }]);
    expect(b.seen).toEqual(["waiting", { done: 0, failed: 0, total: 2 }]);
  });

  it("are listened to before the job is sent under its name, so its first report is not missed", async () => {
    const host = createFakeHost({ bulk: { msPerTask: 1 } });
    const r = recorder();
    const n = await watchJob(host, r.watcher, (options) =>
      host.invoke("crop_bulk", { tasks: [{ src_path: "/a" }] as never, keepOriginal: true, outputFolder: "" }, options),
    );
    expect(n).toBe(1);
    expect(r.seen.slice(0, 2)).toEqual(["started", { done: 0, failed: 0, kept: 0, total: 1 }]);
    expect(r.seen.at(-1)).toEqual({ done: 1, failed: 0, kept: 0, total: 1 });
    expect(host.calls.find((c) => c.name === "crop_bulk")?.batch).toMatch(/^job-/);
  });

  it("a job that fails to send stops listening, and its name is not reused", async () => {
    const host = createFakeHost();
    const a = recorder();
    await expect(watchJob(host, a.watcher, () => Promise.reject("Failed to crop: /a"), "a")).rejects.toBe("Failed to crop: /a");
    host.hostEmit(BATCH_PROGRESS_EVENT, { batch: "a", done: 0, failed: 0, total: 1 });
    await flush();
    expect(a.seen).toEqual([]);
    const names = new Set(Array.from({ length: 100 }, newBatchName));
    expect(names.size).toBe(100);
  });

  it("cancel stops the named job alone: a job waiting behind another answers at once, the running one goes on", async () => {
    const host = createFakeHost({ bulk: { msPerTask: 5 } });
    const tasks = (n: number) => Array.from({ length: n }, (_, i) => ({ src_path: `/p/${i}.png` })) as never;
    const a = recorder();
    const b = recorder();
    const running = watchJob(host, a.watcher, (o) => host.invoke("crop_bulk", { tasks: tasks(20), keepOriginal: true, outputFolder: "" }, o), "a");
    const waiting = watchJob(host, b.watcher, (o) => host.invoke("reduce_bulk", { tasks: tasks(5), keepOriginal: true, outputFolder: "" }, o), "b");
    await flush();
    await flush();
    expect(b.seen).toEqual(["waiting"]);
    expect(await cancelJob(host, "b")).toBe(true);
    expect(await waiting).toBe(0);
    expect(b.seen).toEqual(["waiting", "cancelled"]);
    expect(host.bulkRunning).toBe(true);
    expect(a.seen).not.toContain("cancelled");
    expect(await running).toBe(20);
    expect(await cancelJob(host, "a")).toBe(false); // answered already
    expect(host.calls.filter((c) => c.name === "batch.cancel").map((c) => c.args)).toEqual([{ batch: "b" }, { batch: "a" }]);
  });
});
