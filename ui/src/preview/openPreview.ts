// Main-page side of the preview window, one toggle per tab. Space moves it
//   closed → making (the picture is asked for, handed over, and the window created) → open → closed,
// and the window's own close also ends "open". A preview no longer wanted while it is being made (Space again,
// Escape, another image) is withdrawn: its answer is dropped, and a window whose creation was already under
// way is closed as soon as it exists, so none stays open.
//
// Closing asks the host to close the window labelled "preview" rather than only sending the close event: a
// window opened a moment ago has not yet loaded the page that would hear the event.
import { CLOSE_PREVIEW_EVENT } from "../host";
import type { Host } from "../host";
import type { PreviewConfig } from "../worktab/config";
import { errorText } from "../worktab/flow";
import type { Handoff } from "./handoff";

export type PreviewPhase = "closed" | "making" | "open";
type Say = (s: string) => void;

export interface PreviewToggle {
  readonly phase: PreviewPhase;
  press(fetchPicture: () => Promise<string>, onStatus: Say): Promise<void>; // Space
  // Escape: withdraws a preview being made or closes an open one; never opens one. Answers whether it did.
  dismiss(onStatus: Say): boolean;
  // The preview is no longer wanted (another image, the tab left): withdraws one being made; an open window
  // stays, as a picture already shown is never taken away.
  withdraw(onStatus: Say): boolean;
}

export const PREVIEW_BEING_MADE = "Preview being made…";

export function previewToggle(host: Host, handoff: Handoff, config: PreviewConfig, onPhase: (p: PreviewPhase) => void = () => {}): PreviewToggle {
  let phase: PreviewPhase = "closed";
  let turn = 0; // numbers each making/open run; a step of an older run finds it changed and stops
  const enter = (p: PreviewPhase) => {
    phase = p;
    onPhase(p);
  };

  const closeWindow = () =>
    host.webviews.close("preview").catch(() => host.events.emit(CLOSE_PREVIEW_EVENT).catch(() => {}));

  function stopMaking(onStatus: Say) {
    ++turn;
    enter("closed");
    onStatus("Ready");
  }

  async function close() {
    ++turn;
    enter("closed");
    await closeWindow();
  }

  async function open(fetchPicture: () => Promise<string>, onStatus: Say) {
    const mine = ++turn;
    enter("making");
    onStatus(PREVIEW_BEING_MADE);
    try {
      const url = await fetchPicture();
      if (turn !== mine) return;
      await handoff.put(url);
    } catch (e) {
      if (turn !== mine) return;
      enter("closed");
      onStatus("Preview error: " + errorText(e));
      return;
    }
    if (turn !== mine) return;
    // A refusal (the other tab's window holds the label) is not watched: the tab still counts as having a
    // window, and its next Space closes the window labelled "preview".
    const made = await host.webviews
      .create({ label: "preview", url: "/preview", title: config.title, width: 1100, height: 800, resizable: true, center: true })
      .then(
        () => true,
        () => false,
      );
    if (turn !== mine) {
      if (made) await closeWindow(); // withdrawn while the window was being created
      return;
    }
    enter("open");
    // Watched from now on only: the destruction of a window closed just before must not end this one.
    void host.window
      .onDestroyed("preview", () => {
        if (turn === mine) enter("closed");
      })
      .catch(() => {});
    onStatus("Ready");
  }

  return {
    get phase() {
      return phase;
    },
    async press(fetchPicture, onStatus) {
      if (phase === "open") return close();
      if (phase === "making") return stopMaking(onStatus);
      return open(fetchPicture, onStatus);
    },
    dismiss(onStatus) {
      if (phase === "making") stopMaking(onStatus);
      else if (phase === "open") void close();
      else return false;
      return true;
    },
    withdraw(onStatus) {
      if (phase !== "making") return false;
      stopMaking(onStatus);
      return true;
    },
  };
}
