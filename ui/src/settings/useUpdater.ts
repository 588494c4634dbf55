// The Update card's state and its two flows: check, and download-install-restart. The state lives as long as
// the page (the frame owns it), so switching tabs never loses a running download. Every failure ends in
// "up-to-date" without any error text; a download the user cancels brings the offer back.
import { useCallback, useRef, useState } from "react";
import type { Host } from "../host";

export type UpdateStatus = "idle" | "checking" | "up-to-date" | "available" | "downloading";

export interface UpdateState {
  status: UpdateStatus;
  version: string | null; // offered by the last successful check
  progress: number | null; // whole per cent while downloading
  cancellable?: boolean; // downloading and not yet complete: Cancel stops it
  installNote?: string; // available, but only the package manager may install it: shown instead of Update
}

export const INITIAL_UPDATE: UpdateState = { status: "idle", version: null, progress: null };

// Download progress in whole per cent, halves rounded up. received * 100 stays exact for whole bytes, so
// 1 of 8 is 12.5 and becomes 13.
export function percent(received: number, total: number): number {
  return Math.round((received * 100) / total);
}

export function useUpdater(host: Host) {
  const [state, setState] = useState<UpdateState>(INITIAL_UPDATE);
  const upToDate = () => setState((s) => ({ ...s, status: "up-to-date", cancellable: false }));
  // Set by Cancel: the download's rejection then brings the offer back instead of ending the flow.
  const cancelled = useRef(false);

  const check = useCallback(async () => {
    setState({ status: "checking", version: null, progress: null });
    try {
      const update = await host.updater.check();
      setState(
        update
          ? { status: "available", version: update.version, progress: null, ...(update.installNote ? { installNote: update.installNote } : {}) }
          : { status: "up-to-date", version: null, progress: null },
      );
    } catch {
      upToDate();
    }
  }, [host]);

  const install = useCallback(async () => {
    cancelled.current = false;
    setState((s) => ({ ...s, status: "downloading", progress: 0, cancellable: true }));
    try {
      // A fresh check: the offer of the earlier one is not reused.
      const update = await host.updater.check();
      if (!update) return upToDate();
      let total = 0;
      let received = 0;
      await update.downloadAndInstall((e) => {
        if (e.event === "Started") {
          if (e.data.contentLength) total = e.data.contentLength;
        } else if (e.event === "Progress") {
          received += e.data.chunkLength;
          if (total > 0) {
            const p = percent(received, total);
            setState((s) => ({ ...s, progress: p }));
          }
        } else {
          setState((s) => ({ ...s, progress: 100, cancellable: false }));
        }
      });
      await host.process.restart();
    } catch {
      if (cancelled.current) setState((s) => ({ ...s, status: "available", progress: null, cancellable: false }));
      else upToDate();
    }
  }, [host]);

  const cancel = useCallback(async () => {
    cancelled.current = true;
    setState((s) => ({ ...s, cancellable: false }));
    await host.updater.cancel();
  }, [host]);

  return { state, check, install, cancel };
}

export type Updater = ReturnType<typeof useUpdater>;
