// Files named on the command line (`vellumo --tab reduce a.jpg b.png`, "Open With" in the file manager, a
// second start handing over to this window): the host sends them as one open-files event. The frame shows the
// asked tab and hands the request to that work tab, which loads the files as a drop on its list or the folder
// with "All in the Folder".
import { createContext, useContext } from "react";
import type { JobKind } from "../host";
import type { TabId } from "./Frame";

// As the host sends it.
export interface OpenFilesPayload {
  tab?: "crop" | "watermark" | "reduce" | null;
  files?: string[];
  others?: number; // files named that are not images of a listed type
  folder?: string;
  notes?: string[];
}

// What a work tab is handed; `n` tells one request from the next with the same files.
export interface OpenRequest {
  n: number;
  kind: JobKind;
  files: string[];
  others: number;
  folder: string;
  notes: string[];
}

const KIND_OF_TAB: Record<"crop" | "watermark" | "reduce", JobKind> = { crop: "crop", watermark: "merge", reduce: "reduce" };

// The work tab a request goes to: the named one; without a name the work tab shown, or crop.
export function requestKind(payload: OpenFilesPayload, shown: TabId): JobKind {
  const named = payload.tab ? KIND_OF_TAB[payload.tab] : undefined;
  if (named) return named;
  return shown === "settings" ? "crop" : shown;
}

export function toRequest(payload: OpenFilesPayload, shown: TabId, n: number): OpenRequest {
  const strings = (v: unknown) => (Array.isArray(v) ? v.filter((s): s is string => typeof s === "string") : []);
  return {
    n,
    kind: requestKind(payload, shown),
    files: strings(payload.files),
    others: typeof payload.others === "number" && payload.others > 0 ? Math.floor(payload.others) : 0,
    folder: typeof payload.folder === "string" ? payload.folder : "",
    notes: strings(payload.notes),
  };
}

// The status line for what could not be opened: the first problem, with the others counted; the tooltip
// lists them all.
export function notesStatus(notes: readonly string[]): { text: string; tooltip?: string } | null {
  if (notes.length === 0) return null;
  if (notes.length === 1) return { text: notes[0] };
  return { text: `${notes[0]} (and ${notes.length - 1} more)`, tooltip: notes.join("\n") };
}

export const OpenRequestContext = createContext<OpenRequest | null>(null);
export const useOpenRequest = () => useContext(OpenRequestContext);
