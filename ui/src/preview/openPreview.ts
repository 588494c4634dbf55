// Main-page side of the preview window, one toggle per tab. Space moves it
//   closed → making (the picture is asked for) → open (handed over, window created) → closed,
// and the window's own close also ends "open". Space while the picture is being made cancels it: its answer
// is dropped and no window opens.
import { CLOSE_PREVIEW_EVENT } from "../host";
import type { Host } from "../host";
import type { Handoff } from "./handoff";

export interface PreviewToggle {
  press(fetchPicture: () => Promise<string>, onStatus: (s: string) => void): Promise<void>;
}

const errText = (e: unknown) => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));

export function previewToggle(host: Host, handoff: Handoff, title: string): PreviewToggle {
  let phase: "closed" | "making" | "open" = "closed";
  let turn = 0; // numbers each making/open run; a step of an older run finds it changed and stops
  let creating: Promise<void> = Promise.resolve();

  async function close() {
    phase = "closed";
    ++turn;
    await creating; // a window still being created is closed once it exists
    await host.events.emit(CLOSE_PREVIEW_EVENT).catch(() => {});
  }

  async function open(fetchPicture: () => Promise<string>, onStatus: (s: string) => void) {
    const mine = ++turn;
    phase = "making";
    onStatus("Generating preview…");
    try {
      const url = await fetchPicture();
      if (turn !== mine) return;
      await handoff.put(url);
    } catch (e) {
      if (turn !== mine) return;
      phase = "closed";
      onStatus("Preview error: " + errText(e));
      return;
    }
    if (turn !== mine) return;
    phase = "open";
    void host.window
      .onDestroyed("preview", () => {
        if (turn === mine) phase = "closed";
      })
      .catch(() => {});
    // A refusal (the other tab's window holds the label) is not watched: the tab still counts as having a
    // window, and its next Space sends the close event.
    creating = host.webviews
      .create({ label: "preview", url: "/preview", title, width: 1100, height: 800, resizable: true, center: true })
      .catch(() => {});
    await creating;
    onStatus("Ready");
  }

  return {
    async press(fetchPicture, onStatus) {
      if (phase === "open") return close();
      if (phase === "making") {
        phase = "closed";
        ++turn;
        onStatus("Ready");
        return;
      }
      return open(fetchPicture, onStatus);
    },
  };
}
