// Progress and failures of the jobs the page's tabs send (APPLY, single or bulk). The host's events name no
// job, but it runs commands one at a time in the order they were sent and reports a job before answering it,
// so every event belongs to the oldest job of this page that has not answered yet. One subscription per host
// routes them there; a tab therefore only ever sees the events of its own job.
import { BATCH_FAILURE_EVENT, BATCH_PROGRESS_EVENT } from "../host";
import type { BatchFailure, BatchProgress, Host } from "../host";

export interface JobWatcher {
  progress(p: BatchProgress): void;
  failure(f: BatchFailure): void;
  // Cancel was pressed while this job waited for its answer (the host stops every bulk job of the window).
  cancelled(): void;
}

interface Router {
  queue: JobWatcher[]; // in the order the jobs were sent
  ready: Promise<void>;
}

const routers = new WeakMap<Host, Router>();

function routerOf(host: Host): Router {
  let r = routers.get(host);
  if (r) return r;
  const router: Router = { queue: [], ready: Promise.resolve() };
  const head = () => router.queue[0];
  router.ready = Promise.all([
    host.events.listen<BatchProgress>(BATCH_PROGRESS_EVENT, (e) => head()?.progress(e.payload)),
    host.events.listen<BatchFailure>(BATCH_FAILURE_EVENT, (e) => head()?.failure(e.payload)),
  ]).then(
    () => undefined,
    (e) => {
      // Jobs still run and answer without their reports; the next job tries to subscribe again.
      console.error("job events unavailable:", e);
      routers.delete(host);
    },
  );
  routers.set(host, router);
  return router;
}

// Sends a job with `send` once its events can be received, and routes them to `watcher` until it answers.
export async function watchJob<T>(host: Host, watcher: JobWatcher, send: () => Promise<T>): Promise<T> {
  const router = routerOf(host);
  await router.ready;
  router.queue.push(watcher);
  try {
    return await send();
  } finally {
    router.queue.splice(router.queue.indexOf(watcher), 1);
  }
}

// Cancel: the host stops every bulk job this window started, running or queued, so each of them is told.
export function cancelJobs(host: Host): Promise<void> {
  for (const w of routerOf(host).queue) w.cancelled();
  return host.batch.cancel();
}
