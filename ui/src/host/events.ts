// Listener bookkeeping shared by both implementations: many handlers per event name, one subscription each.
import type { HostEvent, Unlisten } from "./types";

export class ListenerSet {
  private handlers = new Map<string, Set<(e: HostEvent) => void>>();

  // Answers whether this is the first handler for `event` (the caller then subscribes with the host).
  add(event: string, handler: (e: HostEvent) => void): boolean {
    let set = this.handlers.get(event);
    const first = !set;
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
    }
    set.add(handler);
    return first;
  }

  // Answers whether that was the last handler for `event`.
  remove(event: string, handler: (e: HostEvent) => void): boolean {
    const set = this.handlers.get(event);
    if (!set || !set.delete(handler)) return false;
    if (set.size === 0) {
      this.handlers.delete(event);
      return true;
    }
    return false;
  }

  deliver(e: HostEvent): void {
    for (const h of [...(this.handlers.get(e.event) ?? [])]) {
      try {
        h(e);
      } catch (err) {
        console.error(err);
      }
    }
  }
}

export type Subscribe = (event: string, handler: (e: HostEvent) => void) => Promise<Unlisten>;
