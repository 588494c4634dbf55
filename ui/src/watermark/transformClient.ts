// Runs the canvas's watermark transform off the main thread, so the pixel loop never holds up a drag.
//
// - One job at a time: while one runs, a newer request replaces the one waiting (whose promise answers null),
//   so rapid changes render the newest settings as soon as the worker is free, never a queue of old ones. An
//   answer older than one already given is dropped (null) too.
// - The scratch picture (the watermark scaled to the box on screen, mirrored when asked) is sent only when its
//   key changes; the worker keeps the last one. The tab builds the key from what the scratch depends on (which
//   watermark picture: its path and the reload counter; bw × bh; mirror) and keeps the scratch itself between redraws: a drag, an
//   opacity change or a new angle reuses it, only a new size, picture or mirror draws it again.
// - Without Worker (jsdom, or a worker that fails to start) the same function runs on the main thread.
// - The output depends only on the scratch picture and the angles, not on where the box is: the canvas keeps
//   the last output (with its key and angles) and a drag only draws it at the new place, without a new job.
//   Only an output larger than the canvas is asked for its visible part (`visible`, see visibleRegion); that
//   part moves with the box, so then a drag asks again.
import type { Angles } from "./geometry";
import { planTransform, transformWatermark } from "./transform";
import type { Region, RgbaImage, TransformResult } from "./transform";
import type { WorkerAnswer, WorkerRequest } from "./workerProtocol";

export interface TransformJob {
  key: string; // identifies src: the same key promises the same pixels
  src: RgbaImage;
  angles: Angles;
  visible?: Region; // the part of the output the canvas shows; all of it when absent
}

// What the client needs of a Worker (tests hand in a fake).
export interface WorkerLike {
  postMessage(message: WorkerRequest): void;
  onmessage: ((e: { data: WorkerAnswer }) => void) | null;
  onerror: ((e: unknown) => void) | null;
  terminate(): void;
}

export interface TransformClient {
  // The transformed watermark for `job`, or null when it was replaced or a newer answer came first; rejected
  // when it cannot be computed at all.
  request(job: TransformJob): Promise<TransformResult | null>;
  // Whether jobs currently go to a worker (false before the first job that needs one, and after a fallback).
  inWorker(): boolean;
  dispose(): void;
}

function startWorker(): WorkerLike | null {
  if (typeof Worker === "undefined") return null;
  try {
    return new Worker(new URL("./transform.worker.ts", import.meta.url), { type: "module" }) as unknown as WorkerLike;
  } catch {
    return null;
  }
}

interface Pending {
  id: number;
  job: TransformJob;
  resolve: (r: TransformResult | null) => void;
  reject: (e: unknown) => void;
}

export function createTransformClient(makeWorker: () => WorkerLike | null = startWorker): TransformClient {
  let worker: WorkerLike | null = null;
  let started = false;
  let heldKey: string | null = null; // the scratch picture the worker holds
  let running: Pending | null = null;
  let waiting: Pending | null = null;
  let lastId = 0;
  let shown = 0; // the newest job answered so far

  const give = (p: Pending, r: TransformResult) => {
    const fresh = p.id > shown;
    if (fresh) shown = p.id;
    p.resolve(fresh ? r : null);
  };

  // A failure here (an output too large to allocate) rejects the request.
  const onMainThread = (p: Pending) => {
    try {
      give(p, transformWatermark(p.job.src, p.job.angles, p.job.visible));
    } catch (e) {
      p.reject(e);
    }
  };

  function send(p: Pending, withSource: boolean) {
    running = p;
    const { key, src, angles, visible } = p.job;
    if (withSource) heldKey = key;
    worker!.postMessage({ id: p.id, key, angles, visible, ...(withSource ? { src } : {}) });
  }

  function next() {
    running = null;
    const w = waiting;
    waiting = null;
    if (w) send(w, heldKey !== w.job.key);
  }

  // A worker that cannot run (blocked, failed to load) is dropped for good; its work moves to the main thread.
  function giveUp() {
    worker?.terminate();
    worker = null;
    heldKey = null;
    const left = [running, waiting].filter((p): p is Pending => p !== null);
    running = waiting = null;
    for (const p of left) onMainThread(p);
  }

  function ensureWorker() {
    if (started) return;
    started = true;
    worker = makeWorker();
    if (!worker) return;
    worker.onerror = giveUp;
    worker.onmessage = ({ data }) => {
      const p = running;
      if (!p || data.id !== p.id) return;
      if ("missing" in data) {
        // The worker lost the picture (restarted): send it again with the same job.
        send(p, true);
        return;
      }
      if ("error" in data) {
        // That job could not be computed (an output too large to allocate); the worker itself is fine.
        p.reject(new Error(data.error));
        next();
        return;
      }
      give(p, data.result);
      next();
    };
  }

  return {
    request(job) {
      const p: Pending = { id: ++lastId, job, resolve: () => {}, reject: () => {} };
      const answer = new Promise<TransformResult | null>((resolve, reject) => Object.assign(p, { resolve, reject }));
      // Drawn flat there is nothing to compute.
      if (planTransform(job.src.width, job.src.height, job.angles).kind === "flat") {
        onMainThread(p);
        return answer;
      }
      ensureWorker();
      if (!worker) {
        onMainThread(p);
        return answer;
      }
      waiting?.resolve(null);
      waiting = p;
      if (!running) next();
      return answer;
    },
    inWorker: () => worker !== null,
    dispose() {
      worker?.terminate();
      worker = null;
      running?.resolve(null);
      waiting?.resolve(null);
      running = waiting = null;
    },
  };
}
