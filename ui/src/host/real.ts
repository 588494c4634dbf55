// The host over WebKit's script message handler "vellumo" (with reply). A message is {kind, name, args, batch?}
// with args as JSON text and, for a command that writes files, the name of its batch; the reply is the JSON
// text {"ok": value} or {"err": text}. Events come in through the window.__vellumo bridge the host injects before the page's scripts run. Never sends a Blob or File body.
import { subscribeDestroyedOnce, subscribeDragDrop } from "./derived";
import { ListenerSet } from "./events";
import { UPDATE_DOWNLOAD_EVENT, fileUrlFor } from "./types";
import type { Invoke, InvokeOptions } from "./commands";
import type { DownloadEvent, Host, HostEvent, Store, Unlisten, Update } from "./types";

interface Bridge {
  label: string;
  queue: HostEvent[];
  sink: ((e: HostEvent) => void) | null;
}

interface MessageHandler {
  postMessage(message: { kind: string; name: string; args: string; batch?: string }): Promise<unknown>;
}

type WebKitWindow = Window & {
  __vellumo?: Bridge;
  webkit?: { messageHandlers?: { vellumo?: MessageHandler } };
};

function bridgeWindow(): WebKitWindow {
  return window as WebKitWindow;
}

export function realHostAvailable(): boolean {
  const w = bridgeWindow();
  return !!(w.webkit?.messageHandlers?.vellumo && w.__vellumo);
}

async function send<T>(kind: "invoke" | "host", name: string, args?: object, batch?: string): Promise<T> {
  const handler = bridgeWindow().webkit?.messageHandlers?.vellumo;
  if (!handler) throw "The desktop host is not available";
  const message = { kind, name, args: JSON.stringify(args ?? {}) };
  const text = await handler.postMessage(batch === undefined ? message : { ...message, batch });
  const reply = JSON.parse(String(text)) as { ok?: T; err?: string };
  if (reply.err !== undefined) throw reply.err;
  return reply.ok as T;
}

export function createRealHost(): Host {
  const bridge = bridgeWindow().__vellumo!;
  const listeners = new ListenerSet();
  bridge.sink = (e) => listeners.deliver(e);
  for (const e of bridge.queue.splice(0)) listeners.deliver(e);

  const call = <T = void>(op: string, args?: Record<string, unknown>) => send<T>("host", op, args);

  // One host subscription per event name, shared by its handlers. A refused one is forgotten (and its handlers
  // dropped), so a later listen asks the host again.
  const subscriptions = new Map<string, Promise<void>>();
  async function listen<T>(event: string, handler: (e: HostEvent<T>) => void): Promise<Unlisten> {
    const h = handler as (e: HostEvent) => void;
    listeners.add(event, h);
    let sub = subscriptions.get(event);
    if (!sub) {
      const asked = call("event.listen", { event });
      subscriptions.set(event, asked);
      asked.catch(() => subscriptions.get(event) === asked && subscriptions.delete(event));
      sub = asked;
    }
    try {
      await sub;
    } catch (e) {
      listeners.remove(event, h);
      throw e;
    }
    return () => {
      if (!listeners.remove(event, h)) return;
      subscriptions.delete(event);
      void call("event.unlisten", { event }).catch(() => {});
    };
  }

  const store = {
    async load(path: string): Promise<Store> {
      const loaded = await call<{ notice?: string } | null>("store.load", { path });
      return {
        path,
        ...(loaded?.notice ? { notice: loaded.notice } : {}),
        async get<T>(key: string) {
          const r = await call<{ value?: T }>("store.get", { path, key });
          return "value" in r ? r.value : undefined;
        },
        set: (key: string, value: unknown) => call("store.set", { path, key, value }),
        save: () => call("store.save", { path }),
      };
    },
  };

  // The host names the offer of its last check by `rid`; a download's events carry the channel it was asked on.
  let channels = 0;
  const updater = {
    async check(): Promise<Update | null> {
      const offer = await call<{ rid: number; version: string; install_note?: string } | null>("updater.check");
      if (!offer) return null;
      return {
        version: offer.version,
        ...(offer.install_note ? { installNote: offer.install_note } : {}),
        async downloadAndInstall(onEvent: (e: DownloadEvent) => void) {
          const channel = ++channels;
          type Sent = { channel: number; event: DownloadEvent["event"]; data?: unknown };
          const unlisten = await listen<Sent>(UPDATE_DOWNLOAD_EVENT, ({ payload: p }) => {
            if (p.channel !== channel) return;
            onEvent((p.data === undefined ? { event: p.event } : { event: p.event, data: p.data }) as DownloadEvent);
          });
          try {
            await call("updater.download_and_install", { rid: offer.rid, channel });
          } finally {
            unlisten();
          }
        },
      };
    },
    cancel: () => call<boolean>("updater.cancel"),
  };

  return {
    invoke: ((cmd: string, args: object, options?: InvokeOptions) => send("invoke", cmd, args, options?.batch)) as Invoke,
    convertFileSrc: fileUrlFor,
    events: {
      listen,
      emit: (event, payload) => call("event.emit", { event, payload: payload ?? null }),
      emitTo: (target, event, payload) => call("event.emit_to", { target, event, payload: payload ?? null }),
    },
    window: {
      label: bridge.label,
      close: () => call("window.close"),
      onDestroyed: (label, handler) => subscribeDestroyedOnce(listen, label, handler),
      innerSize: () => call("window.inner_size"),
      scaleFactor: () => call("window.scale_factor"),
      title: () => call("window.title"),
    },
    webviews: {
      create: (o) =>
        call("webview.create", {
          label: o.label,
          url: o.url,
          title: o.title,
          width: o.width,
          height: o.height,
          resizable: o.resizable ?? true,
          center: o.center ?? false,
        }),
      close: (label) => call("webview.close", { label }),
    },
    store,
    onDragDrop: (handler) => subscribeDragDrop(listen, handler),
    process: {
      exit: (code = 0) => call("process.exit", { code }),
      restart: () => call("process.restart"),
    },
    updater,
    app: {
      name: () => call<string>("app.name"),
      version: () => call<string>("app.version"),
    },
    textFiles: {
      save: (o) => call<string | null>("dialog.save_text", { title: o.title, suggested_name: o.suggestedName, text: o.text }),
      open: (o) => call<{ path: string; text: string } | null>("dialog.open_text", { title: o.title }),
    },
    batch: {
      cancel: (id: string) => call<boolean>("batch.cancel", { batch: id }),
    },
  };
}
