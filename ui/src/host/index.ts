// Picks the host: the real one inside the app, the fake one in a plain browser (tests may configure it through
// window.__vellumoFake before the page loads). Components take it from <HostProvider> with useHost().
import { createContext, createElement, useContext } from "react";
import type { ReactNode } from "react";
import { createFakeHost } from "./fake";
import type { FakeHostOptions } from "./fake";
import { createRealHost, realHostAvailable } from "./real";
import type { Host } from "./types";

export * from "./types";
export * from "./commands";
export { createFakeHost } from "./fake";
export type { FakeHost, FakeHostOptions, FakeReplies, FakeReply, FakeCall, FakeUpdateScript } from "./fake";

let chosen: Host | null = null;

export function getHost(): Host {
  if (!chosen) {
    const w = window as Window & { __vellumoFake?: FakeHostOptions };
    chosen = realHostAvailable() ? createRealHost() : createFakeHost(w.__vellumoFake ?? {});
    // Browser tests drive the fake's scripted side (drops, window events) through this handle.
    if (!realHostAvailable()) (w as Window & { __vellumoFakeHost?: Host }).__vellumoFakeHost = chosen;
  }
  return chosen;
}

const HostContext = createContext<Host | null>(null);

export function HostProvider({ host, children }: { host: Host; children?: ReactNode }) {
  return createElement(HostContext.Provider, { value: host }, children);
}

export function useHost(): Host {
  const host = useContext(HostContext);
  if (!host) throw new Error("useHost() outside <HostProvider>");
  return host;
}
