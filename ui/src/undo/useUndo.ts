// The frame's one view of "Undo last batch": which batch the back end would take back, and the undo itself,
// shared by the Settings tab and the work tabs' completion dialog. `restored` counts the undos done, so a tab
// showing the files again can reload them.
import { createContext, createElement, useCallback, useContext, useEffect, useRef, useState } from "react";
import type { ReactNode } from "react";
import type { Host, LastBatch } from "../host";
import { errorText, failureCauses } from "../worktab/flow";
import { restoredStatus, undoLastBatch } from "./undo";

export interface UndoHandle {
  last: LastBatch | null; // what Undo would take back now
  check: () => Promise<LastBatch | null>; // asks the back end again
  undo: () => Promise<void>; // the status line tells what it did
  busy: boolean;
  restored: number;
}

export function useUndo(host: Host, onStatus: (text: string, tooltip?: string) => void): UndoHandle {
  const [last, setLast] = useState<LastBatch | null>(null);
  const [busy, setBusy] = useState(false);
  const [restored, setRestored] = useState(0);
  const busyNow = useRef(false);

  const check = useCallback(async () => {
    // Without an answer nothing is offered: an Undo that could not be checked is not shown.
    const batch = await host.invoke("get_last_batch", {}).catch(() => null);
    setLast(batch);
    return batch;
  }, [host]);

  const undo = useCallback(async () => {
    if (busyNow.current) return;
    busyNow.current = true;
    setBusy(true);
    try {
      const { restored: n, skipped } = await undoLastBatch(host);
      onStatus(restoredStatus(n, skipped.length), failureCauses(skipped));
      setRestored((r) => r + 1);
    } catch (e) {
      onStatus(errorText(e));
    } finally {
      busyNow.current = false;
      setBusy(false);
      void check();
    }
  }, [host, onStatus, check]);

  // A journal left by an earlier run can be undone from the start.
  useEffect(() => void check(), [check]);
  return { last, check, undo, busy, restored };
}

const UndoContext = createContext<UndoHandle | null>(null);

export function UndoProvider({ value, children }: { value: UndoHandle; children?: ReactNode }) {
  return createElement(UndoContext.Provider, { value }, children);
}

// Outside a provider (a tab tested alone) nothing can be undone.
const NO_UNDO: UndoHandle = { last: null, check: async () => null, undo: async () => {}, busy: false, restored: 0 };
export const useUndoHandle = () => useContext(UndoContext) ?? NO_UNDO;
