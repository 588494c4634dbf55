// The page's "ready" signal for automation (the end-to-end tests): data-ready="true" on the root element once
// the page has rendered and every start-up request it holds for has settled: the lists' drop subscriptions and
// the stored settings. A test that waits for it drops files and flips switches the way a user would, without
// guessing how long start-up takes. A refused request counts as settled: the page works on without it.
const pending: Promise<unknown>[] = [];

// Registers a start-up request (called from effects, before the frame's own effect marks the page).
export function holdReady<T>(request: Promise<T>): Promise<T> {
  pending.push(request);
  return request;
}

// Marks `root` once everything registered so far has settled; called from the frame's effect, which React runs
// after its children's effects, so every list has registered by then.
export function markReadyWhenSettled(root: HTMLElement = document.documentElement): void {
  const waiting = pending.splice(0);
  void Promise.allSettled(waiting).then(() => {
    root.dataset.ready = "true";
  });
}
