// The Update card's state and its two flows: check, and download-install-restart. The state lives as long as
// the page (the frame owns it), so switching tabs never loses a running download. Only a check that answers
// "nothing newer" ends in "up-to-date"; every failure ends in "failed" with what failed (the card offers
// "Try again"); a download the user cancels brings the offer back.
import { useCallback, useRef, useState } from "react";
import type { Host } from "../host";

export type UpdateStatus = "idle" | "checking" | "up-to-date" | "available" | "downloading" | "failed" | "installed";

export interface UpdateState {
  status: UpdateStatus;
  version: string | null; // offered by the last successful check
  progress: number | null; // whole per cent while downloading
  cancellable?: boolean; // downloading and not yet complete: Cancel stops it
  installNote?: string; // available, but only the package manager may install it: shown instead of Update
  failure?: string; // "failed": the card's text
  cause?: string; // "failed": the host's own text, where the card's does not hold it
}

export const INITIAL_UPDATE: UpdateState = { status: "idle", version: null, progress: null };

// Download progress in whole per cent, halves rounded up. received * 100 stays exact for whole bytes, so
// 1 of 8 is 12.5 and becomes 13.
export function percent(received: number, total: number): number {
  return Math.round((received * 100) / total);
}

// The host's refusals that come from checking the package's signature (src/update/minisign.cpp and the signed
// version's check): the package was downloaded but is not the one the release signed.
const VERIFICATION = /signature|signed|trusted comment|update key/i;

const causeOf = (e: unknown) => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));

// What the card says of a failed step.
export function failureText(step: "check" | "download", e: unknown): Pick<UpdateState, "failure" | "cause"> {
  const cause = causeOf(e);
  if (step === "check") return { failure: "Could not check for updates: " + cause };
  if (VERIFICATION.test(cause)) return { failure: "The update could not be verified; nothing was installed.", cause };
  return { failure: "Could not download the update: " + cause };
}

export function useUpdater(host: Host) {
  const [state, setState] = useState<UpdateState>(INITIAL_UPDATE);
  const upToDate = () => setState((s) => ({ ...s, status: "up-to-date", cancellable: false }));
  const failed = (step: "check" | "download", e: unknown) =>
    setState((s) => ({ ...s, status: "failed", progress: null, cancellable: false, ...failureText(step, e) }));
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
    } catch (e) {
      failed("check", e);
    }
  }, [host]);

  const install = useCallback(async () => {
    cancelled.current = false;
    setState((s) => ({ ...s, status: "downloading", progress: 0, cancellable: true }));
    let update;
    try {
      // A fresh check: the offer of the earlier one is not reused.
      update = await host.updater.check();
    } catch (e) {
      return failed("check", e);
    }
    if (!update) return upToDate();
    try {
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
    } catch (e) {
      if (cancelled.current) setState((s) => ({ ...s, status: "available", progress: null, cancellable: false }));
      else failed("download", e);
      return;
    }
    try {
      await host.process.restart();
    } catch {
      // The new program is in place; it runs from the next start.
      setState((s) => ({ ...s, status: "installed", cancellable: false }));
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
