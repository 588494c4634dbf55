// The jobs the page's tabs send (APPLY, single or bulk) as the host's batches. Each job gets a batch name of its
// own before it is sent; the host's events about a batch carry its name, so one subscription per host routes
// them to the job's watcher, and Cancel stops that job alone (another tab's job, running or waiting, goes on).
import { BATCH_FAILURE_EVENT, BATCH_PROGRESS_EVENT, BATCH_STARTED_EVENT, BATCH_WAITING_EVENT } from "../host";
import type { BatchFailure, BatchFailureGroup, BatchProgress, BatchRef, Host, InvokeOptions } from "../host";

export interface JobWatcher {
  // Sent while another batch runs: it waits for its turn.
  waiting(): void;
  // Its turn came: the host begins it.
  started(): void;
  progress(p: BatchProgress): void;
  failure(f: BatchFailure): void;
  // Failures past the listed ones, counted only.
  unlisted?(count: number): void;
  // Cancel was pressed for it while it waited for its answer.
  cancelled(): void;
}

interface Router {
  watchers: Map<string, JobWatcher>; // by batch name, while the job waits for its answer
  ready: Promise<void>;
}

const routers = new WeakMap<Host, Router>();

// The event's payload without its batch name, as the watchers take it.
function withoutName<T extends BatchRef>(payload: T): Omit<T, "batch"> {
  const { batch: _name, ...rest } = payload;
  return rest;
}

function routerOf(host: Host): Router {
  let r = routers.get(host);
  if (r) return r;
  const router: Router = { watchers: new Map(), ready: Promise.resolve() };
  const to = (p: BatchRef) => router.watchers.get(p.batch);
  router.ready = Promise.all([
    host.events.listen<BatchRef>(BATCH_WAITING_EVENT, (e) => to(e.payload)?.waiting()),
    host.events.listen<BatchRef>(BATCH_STARTED_EVENT, (e) => to(e.payload)?.started()),
    host.events.listen<BatchProgress & BatchRef>(BATCH_PROGRESS_EVENT, (e) => to(e.payload)?.progress(withoutName(e.payload))),
    host.events.listen<BatchFailureGroup & BatchRef>(BATCH_FAILURE_EVENT, (e) => {
      const watcher = to(e.payload);
      for (const f of e.payload.failures) watcher?.failure(f);
      if (e.payload.more > 0) watcher?.unlisted?.(e.payload.more);
    }),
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

// A batch name no other job of this page uses, nor one of an earlier page in the same window (a reload while
// a batch still runs).
let made = 0;
const pageMark = Math.floor(Math.random() * 36 ** 6).toString(36);
export function newBatchName(): string {
  return `job-${pageMark}-${++made}`;
}

// Sends a job with `send` (which passes the options on to invoke) once its events can be received, and routes
// them to `watcher` until it answers.
export async function watchJob<T>(
  host: Host,
  watcher: JobWatcher,
  send: (options: InvokeOptions) => Promise<T>,
  name: string = newBatchName(),
): Promise<T> {
  const router = routerOf(host);
  await router.ready;
  router.watchers.set(name, watcher);
  try {
    return await send({ batch: name });
  } finally {
    router.watchers.delete(name);
  }
}

// Cancel of one job: its watcher is told at once, and the host stops that batch (a waiting one is answered
// without starting). Resolves with whether the host still had it.
export function cancelJob(host: Host, name: string): Promise<boolean> {
  routerOf(host).watchers.get(name)?.cancelled();
  return host.batch.cancel(name);
}
