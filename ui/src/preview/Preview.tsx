// The preview page ("/preview"): the picture handed over just before the window opened, closed by Space,
// Escape, a click or the close event.
import { useEffect, useState } from "react";
import { CLOSE_PREVIEW_EVENT, useHost } from "../host";
import type { Handoff } from "./handoff";

export function Preview({ handoff }: { handoff: Handoff }) {
  const host = useHost();
  const [picture, setPicture] = useState<string | null | undefined>(undefined);

  useEffect(() => {
    let gone = false;
    handoff.take().then((p) => !gone && setPicture(p), () => !gone && setPicture(null));
    return () => {
      gone = true;
    };
  }, [handoff]);

  const close = () => void host.window.close().catch((e) => console.error("Cannot close the preview:", e));

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === " " || e.key === "Escape") {
        e.preventDefault();
        close();
      }
    };
    window.addEventListener("keydown", onKey);
    let unlisten: (() => void) | null = null;
    let gone = false;
    host.events.listen(CLOSE_PREVIEW_EVENT, close).then(
      (u) => (gone ? u() : (unlisten = u)),
      // Refused: the page still closes on its keys and a click.
      (e) => console.error("Close event not available:", e),
    );
    return () => {
      gone = true;
      window.removeEventListener("keydown", onKey);
      unlisten?.();
    };
  }, [host]);

  if (picture === undefined) return null;
  if (!picture) return <div className="preview-empty">No preview</div>;
  return (
    <div className="preview" onClick={close}>
      <img alt="Crop preview" src={picture} />
      <div className="preview-hint">Space / Esc / click to close</div>
    </div>
  );
}
