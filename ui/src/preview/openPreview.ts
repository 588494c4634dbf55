// Main-page side of the preview window: Space closes an open one, or asks for a picture, hands it over and
// opens the window. Each tab keeps its own handle.
import { CLOSE_PREVIEW_EVENT } from "../host";
import type { Host } from "../host";
import type { Handoff } from "./handoff";

export interface PreviewHandle {
  open: boolean;
}

export async function togglePreview(
  host: Host,
  handoff: Handoff,
  handle: { current: PreviewHandle | null },
  title: string,
  fetchPicture: () => Promise<string>,
  onStatus: (s: string) => void,
): Promise<void> {
  if (handle.current) {
    handle.current = null;
    await host.events.emit(CLOSE_PREVIEW_EVENT).catch(() => {});
    return;
  }
  onStatus("Generating preview…");
  let url: string;
  try {
    url = await fetchPicture();
    await handoff.put(url);
  } catch (e) {
    onStatus("Preview error: " + (typeof e === "string" ? e : e instanceof Error ? e.message : String(e)));
    return;
  }
  const h: PreviewHandle = { open: true };
  handle.current = h;
  void host.window
    .onDestroyed("preview", () => {
      if (handle.current === h) handle.current = null;
    })
    .catch(() => {});
  // A refusal (the other tab's window holds the label) is not watched: the tab still counts as having a window.
  await host.webviews
    .create({ label: "preview", url: "/preview", title, width: 1100, height: 800, resizable: true, center: true })
    .catch(() => {});
  onStatus("Ready");
}
