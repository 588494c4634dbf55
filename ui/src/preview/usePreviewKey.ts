// The preview keys of a work tab: Space toggles the full-size preview window of the tab's current result,
// Escape withdraws a preview being made or closes the open one. Both are page-wide keys (worktab/pageKeys), so
// they do nothing while a field, a switch or a dialog has the focus. A preview being made is withdrawn as well
// when it is no longer wanted: another image became current, or the tab was left.
import { useEffect, useMemo, useRef, useState } from "react";
import { useHost } from "../host";
import type { PreviewConfig } from "../worktab/config";
import { usePageKeys } from "../worktab/pageKeys";
import type { Handoff } from "./handoff";
import { PREVIEW_BEING_MADE, previewToggle } from "./openPreview";

export interface PreviewKeyOptions {
  active: boolean; // the tab is displayed
  config: PreviewConfig;
  // Asks the back end for the picture (a data URL); null while the tab has nothing to preview.
  request: (() => Promise<string>) | null;
  subject: string | null; // what the preview is of: the current image's path
  onStatus: (s: string) => void;
  handoff: Handoff;
}

// Answers the note the tab's preview area shows meanwhile: "Preview being made…" while it is being made.
export function usePreviewKey(options: PreviewKeyOptions): { note: string | null } {
  const host = useHost();
  const { handoff, config } = options;
  const [making, setMaking] = useState(false);
  const toggle = useMemo(() => previewToggle(host, handoff, config, (p) => setMaking(p === "making")), [host, handoff, config]);
  const latest = useRef(options);
  latest.current = options;

  usePageKeys([" ", "Escape"], (e) => {
    const { active, request, onStatus } = latest.current;
    if (!active) return false;
    if (e.key === "Escape") return toggle.dismiss(onStatus);
    // Space closes what is open or being made even when there is nothing to preview any more.
    if (toggle.phase === "closed" && !request) return false;
    if (!e.repeat) void toggle.press(request ?? (() => Promise.reject("Nothing to preview")), onStatus); // a held key toggles once
    return true;
  });

  const { subject, active } = options;
  useEffect(() => {
    toggle.withdraw(latest.current.onStatus);
  }, [subject, active, toggle]);

  return { note: making ? PREVIEW_BEING_MADE : null };
}
