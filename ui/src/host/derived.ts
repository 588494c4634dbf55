// Operations both implementations build on `listen`: drag-and-drop and the destroyed notification.
import { DRAG_EVENTS, WINDOW_DESTROYED_EVENT } from "./types";
import type { DragDropEvent, HostEvent, Position, Unlisten } from "./types";

type Listen = <T>(event: string, handler: (e: HostEvent<T>) => void) => Promise<Unlisten>;

export async function subscribeDragDrop(listen: Listen, handler: (e: DragDropEvent) => void): Promise<Unlisten> {
  const pos = (p: { position?: Position } | null | undefined): Position => p?.position ?? { x: 0, y: 0 };
  const settled = await Promise.allSettled([
    listen<{ paths?: string[]; position?: Position }>(DRAG_EVENTS.enter, (e) =>
      handler({ type: "enter", paths: e.payload?.paths ?? [], position: pos(e.payload) }),
    ),
    listen<{ position?: Position }>(DRAG_EVENTS.over, (e) => handler({ type: "over", position: pos(e.payload) })),
    listen(DRAG_EVENTS.leave, () => handler({ type: "leave" })),
    listen<{ paths?: string[]; folders?: string[]; others?: number; position?: Position }>(DRAG_EVENTS.drop, (e) =>
      handler({ type: "drop", paths: e.payload?.paths ?? [], folders: e.payload?.folders ?? [], others: e.payload?.others ?? 0, position: pos(e.payload) }),
    ),
  ]);
  const unlisteners = settled.flatMap((r) => (r.status === "fulfilled" ? [r.value] : []));
  const refused = settled.find((r): r is PromiseRejectedResult => r.status === "rejected");
  // All four or none: the ones granted before a refusal are given back.
  if (refused) {
    unlisteners.forEach((u) => u());
    throw refused.reason;
  }
  return () => unlisteners.forEach((u) => u());
}

export async function subscribeDestroyedOnce(listen: Listen, label: string, handler: () => void): Promise<Unlisten> {
  let done = false;
  let unlisten: Unlisten | null = null;
  unlisten = await listen<{ label?: string }>(WINDOW_DESTROYED_EVENT, (e) => {
    if (done || e.payload?.label !== label) return;
    done = true;
    unlisten?.();
    handler();
  });
  if (done) unlisten();
  return () => {
    done = true;
    unlisten?.();
  };
}
