import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createRealHost, realHostAvailable } from "./real";
import type { DragDropEvent, HostEvent } from "./types";

type Msg = { kind: string; name: string; args: string };

// A stand-in for the WebKit bridge: records messages and answers like the C++ host does.
function installBridge(answer: (m: Msg) => unknown) {
  const sent: Msg[] = [];
  const w = window as unknown as Record<string, unknown>;
  w.__vellumo = {
    label: "preview",
    queue: [{ event: "early", payload: 1 }],
    sink: null,
    deliver(this: { sink: ((e: HostEvent) => void) | null; queue: HostEvent[] }, e: HostEvent) {
      if (this.sink) this.sink(e);
      else this.queue.push(e);
    },
  };
  w.webkit = {
    messageHandlers: {
      vellumo: {
        postMessage: async (m: Msg) => {
          sent.push(m);
          return answer(m);
        },
      },
    },
  };
  const deliver = (e: HostEvent) => (w.__vellumo as { deliver(e: HostEvent): void }).deliver(e);
  return { sent, deliver };
}

afterEach(() => {
  const w = window as unknown as Record<string, unknown>;
  delete w.__vellumo;
  delete w.webkit;
});

describe("real host transport", () => {
  let bridge: ReturnType<typeof installBridge>;
  beforeEach(() => {
    bridge = installBridge((m) => {
      if (m.name === "get_folder_stats") return JSON.stringify({ ok: { count: 2 } });
      if (m.name === "crop_bulk") return JSON.stringify({ err: "invalid args `tasks` for command `crop_bulk`: x" });
      if (m.name === "store.get") return JSON.stringify({ ok: JSON.parse(m.args).key === "darkMode" ? { value: null } : {} });
      return JSON.stringify({ ok: null });
    });
  });

  it("is found only when both the handler and the injected bridge exist", () => {
    expect(realHostAvailable()).toBe(true);
    delete (window as unknown as Record<string, unknown>).__vellumo;
    expect(realHostAvailable()).toBe(false);
  });

  it("sends commands with their arguments as JSON text and resolves with the value", async () => {
    const host = createRealHost();
    await expect(host.invoke("get_folder_stats", { folder: "/a b" })).resolves.toEqual({ count: 2 });
    expect(bridge.sent[0]).toEqual({ kind: "invoke", name: "get_folder_stats", args: '{"folder":"/a b"}' });
    await host.batch.cancel("crop-3");
    expect(bridge.sent[1]).toEqual({ kind: "host", name: "batch.cancel", args: '{"batch":"crop-3"}' });
    // A job names its batch beside the arguments; other commands send no name.
    await host.invoke("crop_single", { task: {} as never, keepOriginal: true }, { batch: "crop-4" });
    expect(bridge.sent[2]).toEqual({ kind: "invoke", name: "crop_single", args: '{"task":{},"keepOriginal":true}', batch: "crop-4" });
  });

  it("rejects with the error text unchanged (a string, not an Error)", async () => {
    const host = createRealHost();
    const untyped = host.invoke as unknown as (cmd: string, args: object) => Promise<unknown>;
    await expect(untyped("crop_bulk", {})).rejects.toBe("invalid args `tasks` for command `crop_bulk`: x");
  });

  it("tells a stored null from an absent key", async () => {
    const store = await createRealHost().store.load("settings.json");
    expect(await store.get("darkMode")).toBeNull();
    expect(await store.get("autoMode")).toBeUndefined();
    expect(bridge.sent.map((m) => m.name)).toEqual(["store.load", "store.get", "store.get"]);
  });

  it("subscribes once per event name, delivers queued and later events, and unsubscribes with the last handler", async () => {
    const host = createRealHost();
    expect(host.window.label).toBe("preview");
    const a = vi.fn();
    const b = vi.fn();
    const ua = await host.events.listen("early", a);
    const ub = await host.events.listen("early", b);
    bridge.deliver({ event: "early", payload: 2 });
    expect(a).toHaveBeenCalledWith({ event: "early", payload: 2 });
    expect(b).toHaveBeenCalledTimes(1);
    ua();
    ub();
    await Promise.resolve();
    expect(bridge.sent.map((m) => m.name)).toEqual(["event.listen", "event.unlisten"]);
  });

  it("maps the host's drag events in order and fires the destroyed notification once", async () => {
    const host = createRealHost();
    const seen: DragDropEvent[] = [];
    await host.onDragDrop((e) => seen.push(e));
    bridge.deliver({ event: "vellumo://drag-enter", payload: { paths: [], position: { x: 1, y: 2 } } });
    bridge.deliver({ event: "vellumo://drag-over", payload: { position: { x: 3, y: 4 } } });
    bridge.deliver({ event: "vellumo://drag-drop", payload: { paths: ["/a.png", "/b c.jpg"], position: { x: 3, y: 4 } } });
    expect(seen.map((e) => e.type)).toEqual(["enter", "over", "drop"]);
    expect(seen[2]).toMatchObject({ paths: ["/a.png", "/b c.jpg"] });

    const gone = vi.fn();
    await host.window.onDestroyed("preview", gone);
    bridge.deliver({ event: "vellumo://window-destroyed", payload: { label: "other" } });
    bridge.deliver({ event: "vellumo://window-destroyed", payload: { label: "preview" } });
    bridge.deliver({ event: "vellumo://window-destroyed", payload: { label: "preview" } });
    expect(gone).toHaveBeenCalledTimes(1);
  });

  it("encodes each path segment of a local-file URL", () => {
    const host = createRealHost();
    expect(host.convertFileSrc("/home/me/a b/#1 100%/été.png")).toBe(
      "vellumo-file://localhost/home/me/a%20b/%231%20100%25/%C3%A9t%C3%A9.png",
    );
  });

  it("lets a refused subscription be tried again, and releases the drag events already granted when one is refused", async () => {
    let refuse = new Set(["event.listen:flaky", "event.listen:vellumo://drag-leave"]);
    bridge = installBridge((m) => {
      const key = m.name + ":" + JSON.parse(m.args).event;
      return JSON.stringify(refuse.has(key) ? { err: "not allowed" } : { ok: null });
    });
    const host = createRealHost();
    const a = vi.fn();
    await expect(host.events.listen("flaky", a)).rejects.toBe("not allowed");
    refuse = new Set();
    const b = vi.fn();
    await host.events.listen("flaky", b);
    bridge.deliver({ event: "flaky", payload: 1 });
    expect(a).not.toHaveBeenCalled();
    expect(b).toHaveBeenCalledTimes(1);

    refuse = new Set(["event.listen:vellumo://drag-leave"]);
    bridge.sent.length = 0;
    await expect(host.onDragDrop(() => {})).rejects.toBe("not allowed");
    await Promise.resolve();
    const names = (kind: string) => bridge.sent.filter((m) => m.name === kind).map((m) => JSON.parse(m.args).event).sort();
    expect(names("event.unlisten")).toEqual(["vellumo://drag-drop", "vellumo://drag-enter", "vellumo://drag-over"]);
    refuse = new Set();
    const seen: DragDropEvent[] = [];
    await host.onDragDrop((e) => seen.push(e));
    bridge.deliver({ event: "vellumo://drag-leave", payload: {} });
    expect(seen).toEqual([{ type: "leave" }]);
  });
});

describe("real host updater", () => {
  it("names the check's offer when installing, passes only its own channel's events in order, then stops listening", async () => {
    let bridge: ReturnType<typeof installBridge>;
    const events = (channel: number) => [
      { channel, event: "Started", data: { contentLength: 10 } },
      { channel, event: "Progress", data: { chunkLength: 4 } },
      { channel: channel + 7, event: "Progress", data: { chunkLength: 99 } }, // another download's
      { channel, event: "Progress", data: { chunkLength: 6 } },
      { channel, event: "Finished" },
    ];
    bridge = installBridge((m) => {
      if (m.name === "updater.check") return JSON.stringify({ ok: { rid: 5, version: "0.2.0" } });
      if (m.name === "updater.download_and_install") {
        // The host sends the events before it answers.
        for (const payload of events(JSON.parse(m.args).channel)) bridge.deliver({ event: "vellumo://update-download", payload });
      }
      return JSON.stringify({ ok: null });
    });
    const host = createRealHost();
    const update = await host.updater.check();
    expect(update?.version).toBe("0.2.0");
    const seen: unknown[] = [];
    await update!.downloadAndInstall((e) => seen.push(e));
    expect(seen).toEqual([
      { event: "Started", data: { contentLength: 10 } },
      { event: "Progress", data: { chunkLength: 4 } },
      { event: "Progress", data: { chunkLength: 6 } },
      { event: "Finished" },
    ]);
    expect(bridge.sent.map((m) => m.name)).toEqual(["updater.check", "event.listen", "updater.download_and_install", "event.unlisten"]);
    expect(JSON.parse(bridge.sent[2].args)).toMatchObject({ rid: 5 });
  });

  it("answers null when nothing newer is published and rejects with the host's text", async () => {
    let answer = JSON.stringify({ ok: null });
    installBridge(() => answer);
    const host = createRealHost();
    await expect(host.updater.check()).resolves.toBeNull();
    answer = JSON.stringify({ err: "No update manifest could be read" });
    await expect(host.updater.check()).rejects.toBe("No update manifest could be read");
  });
});
