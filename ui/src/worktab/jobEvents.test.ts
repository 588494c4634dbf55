import { describe, expect, it } from "vitest";
import { BATCH_FAILURE_EVENT, BATCH_PROGRESS_EVENT, createFakeHost } from "../host";
import type { BatchFailure, BatchProgress } from "../host";
import { cancelJobs, watchJob } from "./jobEvents";

const deferred = <T>() => {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
};
const flush = () => new Promise((r) => setTimeout(r, 0));

function recorder() {
  const seen: (BatchProgress | BatchFailure | "cancelled")[] = [];
  return {
    seen,
    watcher: {
      progress: (p: BatchProgress) => void seen.push(p),
      failure: (f: BatchFailure) => void seen.push(f),
      cancelled: () => void seen.push("cancelled"),
    },
  };
}

describe("job events", () => {
  it("go to the oldest job still waiting for its answer, then to the next one", async () => {
    const host = createFakeHost();
    const a = recorder();
    const b = recorder();
    const answerA = deferred<number>();
    const answerB = deferred<number>();
    const jobA = watchJob(host, a.watcher, () => answerA.promise);
    const jobB = watchJob(host, b.watcher, () => answerB.promise);
    await flush();
    host.hostEmit(BATCH_PROGRESS_EVENT, { done: 1, failed: 0, total: 3 });
    host.hostEmit(BATCH_FAILURE_EVENT, { path: "/p/x.png", reason: "Is a directory (os error 21)" });
    await flush();
    answerA.resolve(1);
    expect(await jobA).toBe(1);
    host.hostEmit(BATCH_PROGRESS_EVENT, { done: 2, failed: 0, total: 2 });
    await flush();
    answerB.resolve(2);
    expect(await jobB).toBe(2);
    host.hostEmit(BATCH_PROGRESS_EVENT, { done: 9, failed: 0, total: 9 }); // nobody's: dropped
    await flush();

    expect(a.seen).toEqual([{ done: 1, failed: 0, total: 3 }, { path: "/p/x.png", reason: "Is a directory (os error 21)" }]);
    expect(b.seen).toEqual([{ done: 2, failed: 0, total: 2 }]);
  });

  it("are listened to before the job is sent, so its first report is not missed", async () => {
    const host = createFakeHost({ bulk: { msPerTask: 1 } });
    const r = recorder();
    const n = await watchJob(host, r.watcher, () => host.invoke("crop_bulk", { tasks: [{ src_path: "/a" }] as never, keepOriginal: true, outputFolder: "" }));
    expect(n).toBe(1);
    expect(r.seen[0]).toEqual({ done: 0, failed: 0, total: 1 });
    expect(r.seen.at(-1)).toEqual({ done: 1, failed: 0, total: 1 });
  });

  it("a job that fails to send leaves the queue, so the next job gets the events", async () => {
    const host = createFakeHost();
    const a = recorder();
    const b = recorder();
    await expect(watchJob(host, a.watcher, () => Promise.reject("Failed to crop: /a"))).rejects.toBe("Failed to crop: /a");
    const answer = deferred<number>();
    const job = watchJob(host, b.watcher, () => answer.promise);
    await flush();
    host.hostEmit(BATCH_PROGRESS_EVENT, { done: 0, failed: 0, total: 1 });
    await flush();
    answer.resolve(0);
    await job;
    expect(a.seen).toEqual([]);
    expect(b.seen).toEqual([{ done: 0, failed: 0, total: 1 }]);
  });

  it("cancel tells every waiting job, since the host stops all of the window's bulk jobs", async () => {
    const host = createFakeHost();
    const a = recorder();
    const b = recorder();
    const answer = deferred<number>();
    const jobs = [watchJob(host, a.watcher, () => answer.promise), watchJob(host, b.watcher, () => answer.promise)];
    await flush();
    await cancelJobs(host);
    expect(host.calls.filter((c) => c.name === "batch.cancel")).toHaveLength(1);
    expect([a.seen, b.seen]).toEqual([["cancelled"], ["cancelled"]]);
    answer.resolve(0);
    await Promise.all(jobs);
  });
});
