// The Space key of a work tab: toggles the full-size preview window of the tab's current result.
import { useEffect, useMemo, useRef } from "react";
import { useHost } from "../host";
import type { Handoff } from "./handoff";
import { previewToggle } from "./openPreview";

export interface PreviewKeyOptions {
  active: boolean; // the tab is displayed
  title: string; // "Crop Preview", "Merge Preview"
  // Asks the back end for the picture (a data URL); null while the tab has nothing to preview, and then the
  // key is left alone.
  request: (() => Promise<string>) | null;
  onStatus: (s: string) => void;
  handoff: Handoff;
}

export function usePreviewKey(options: PreviewKeyOptions): void {
  const host = useHost();
  const { handoff, title } = options;
  const toggle = useMemo(() => previewToggle(host, handoff, title), [host, handoff, title]);
  const latest = useRef(options);
  latest.current = options;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const { active, request, onStatus } = latest.current;
      if (e.key !== " " || !active || !request) return;
      // Taken also from the search and number fields: the blank is not typed.
      e.preventDefault();
      if (e.repeat) return; // a held key toggles once
      void toggle.press(request, onStatus);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [toggle]);
}
