import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { Frame } from "../frame/Frame";
import { HostProvider, createFakeHost } from "../host";
import type { FakeHost, FakeUpdateScript } from "../host";
import { percent } from "./useUpdater";

afterEach(cleanup);

// Holds the fake updater at every step until the test lets it go on, so each state can be looked at.
function stepper() {
  const waiting: { step: string; go: () => void }[] = [];
  let arrived: (() => void) | null = null;
  return {
    beforeStep: (step: string) =>
      new Promise<void>((go) => {
        waiting.push({ step, go });
        arrived?.();
      }),
    // Waits for the next held step, checks its name, and lets it go once `look` has run.
    async next(step: string, look?: () => void) {
      while (!waiting.length) await act(() => new Promise<void>((r) => (arrived = r)));
      const held = waiting.shift()!;
      expect(held.step).toBe(step);
      look?.();
      await act(async () => held.go());
    },
  };
}

function mount(update: FakeUpdateScript, version?: string): FakeHost {
  const host = createFakeHost({ update, version });
  render(
    <HostProvider host={host}>
      <Frame />
    </HostProvider>,
  );
  fireEvent.click(screen.getByText("SETTINGS"));
  return host;
}
const settle = () => act(async () => {});
const press = (name: string) => fireEvent.click(within(card()).getByRole("button", { name }));
const card = () => screen.getByRole("region", { name: "Update" });
const hint = () => card().querySelector(".hint")?.textContent ?? null;
const bar = () => (card().querySelector(".progress-bar") as HTMLElement | null)?.style.width ?? null;
const buttons = () => [...card().querySelectorAll("button")].map((b) => b.textContent);
const feedback = () => card().querySelector(".feedback")?.textContent ?? null;

describe("download progress", () => {
  it("is received ÷ total in whole per cent, halves rounded up", () => {
    const cases: [number, number, number][] = [
      [0, 1_000_000, 0],
      [333_333, 1_000_000, 33],
      [666_666, 1_000_000, 67],
      [999_999, 1_000_000, 100],
      [1_000_000, 1_000_000, 100],
      [1, 8, 13], // 12.5
      [5, 1000, 1], // 0.5
      [4, 1000, 0],
      [1, 3, 33],
      [2, 3, 67],
    ];
    for (const [received, total, p] of cases) expect([received, total, percent(received, total)]).toEqual([received, total, p]);
  });
});

describe("Update card", () => {
  it("leaves a package-managed program to the package manager: the note, and no Update button", async () => {
    const note = "Version 0.2.0 is available. Install it through your package manager.";
    const host = mount({ available: "0.2.0", installNote: note });
    press("Check for updates");
    await settle();
    expect(feedback()).toBe(note);
    expect(buttons()).toEqual([]);
    expect(host.calls.some((c) => c.name === "updater.download_and_install")).toBe(false);
  });

  it("checks, offers the newer version, and downloads with progress through to the restart", async () => {
    const s = stepper();
    const host = mount({ available: "0.2.0", contentLength: 1_000_000, chunks: [333_333, 333_333, 333_333, 1], beforeStep: s.beforeStep });
    expect(card().querySelector(".card-title")?.textContent).toBe("Update");
    expect(buttons()).toEqual(["Check for updates"]);
    expect(feedback()).toBeNull();

    press("Check for updates");
    await s.next("check", () => {
      expect(hint()).toBe("Checking for updates...");
      expect(buttons()).toEqual([]);
    });
    expect(feedback()).toBe("New Version 0.2.0 available. Update?");
    expect(buttons()).toEqual(["Update"]);

    press("Update");
    // A fresh check first, then the events; the card shows each step's result before the next arrives.
    const seen: [string | null, string | null][] = [];
    const look = () => seen.push([hint(), bar()]);
    await s.next("check", look);
    await s.next("Started", look);
    for (let i = 0; i < 4; i++) await s.next("Progress", look);
    await s.next("Finished", look);
    await s.next("restart", look);
    expect(seen).toEqual([
      ["Downloading update... 0%", "0%"], // before the second check answers
      ["Downloading update... 0%", "0%"], // before Started
      ["Downloading update... 0%", "0%"], // before the first chunk
      ["Downloading update... 33%", "33%"],
      ["Downloading update... 67%", "67%"],
      ["Downloading update... 100%", "100%"],
      ["Downloading update... 100%", "100%"], // after the last chunk, before Finished
      ["Downloading update... 100%", "100%"], // after Finished, before the restart
    ]);
    await settle();
    expect(host.restarted).toBe(true);
    expect(buttons()).toEqual([]);
    expect(host.calls.filter((c) => c.name.startsWith("updater.") || c.name === "process.restart").map((c) => c.name)).toEqual([
      "updater.check",
      "updater.check",
      "updater.download_and_install",
      "process.restart",
    ]);
  });

  it("shows 0 % and an empty bar until Finished when the size is not announced", async () => {
    const s = stepper();
    mount({ available: "1.0.0", chunks: [500, 500], beforeStep: s.beforeStep });
    press("Check for updates");
    await s.next("check");
    press("Update");
    await s.next("check");
    await s.next("Started");
    await s.next("Progress");
    await s.next("Progress", () => expect([hint(), bar()]).toEqual(["Downloading update... 0%", "0%"]));
    await s.next("Finished", () => expect(bar()).toBe("0%"));
    await s.next("restart", () => expect([hint(), bar()]).toEqual(["Downloading update... 100%", "100%"]));
  });

  it("says what failed and offers Try again; only a check that finds nothing newer says 'No updates available'", async () => {
    const signature = "The update package's signature does not match its content";
    const cases: [string, FakeUpdateScript, boolean, string, string[]][] = [
      // what, script, whether "Update" is reached, the card's text, its buttons
      ["nothing newer", { available: null }, false, "No updates available", []],
      ["the check fails", { available: null, checkError: "Could not resolve host: updates.example" }, false, "Could not check for updates: Could not resolve host: updates.example", ["Try again"]],
      ["the download breaks", { available: "0.2.0", chunks: [10], downloadError: "connection reset" }, true, "Could not download the update: connection reset", ["Try again"]],
      ["the signature does not match", { available: "0.2.0", chunks: [10], installError: signature }, true, "The update could not be verified; nothing was installed.", ["Try again"]],
      ["the restart is refused", { available: "0.2.0", restartError: "no" }, true, "The update is installed; it runs from the next start of Vellumo.", []],
    ];
    for (const [what, script, offered, text, after] of cases) {
      const host = mount(script);
      press("Check for updates");
      await settle();
      if (offered) {
        expect(feedback(), what).toBe("New Version 0.2.0 available. Update?");
        press("Update");
        await settle();
      }
      expect(feedback(), what).toBe(text);
      expect(buttons(), what).toEqual(after);
      expect(hint(), what).toBeNull();
      expect(screen.getByTestId("status").textContent, what).toBe("Ready");
      expect(host.restarted, what).toBe(false);
      cleanup();
    }
  });

  it("checks again with Try again, and the card follows the new answer", async () => {
    const host = mount({ available: null, checkError: "The requested URL returned error: 500" });
    press("Check for updates");
    await settle();
    expect(feedback()).toBe("Could not check for updates: The requested URL returned error: 500");
    host.setUpdate({ available: "0.3.0" });
    press("Try again");
    await settle();
    expect(feedback()).toBe("New Version 0.3.0 available. Update?");
    expect(buttons()).toEqual(["Update"]);
  });

  it("stops when the second check finds nothing newer any more", async () => {
    const host = mount({ available: "0.2.0" });
    press("Check for updates");
    await settle();
    host.setUpdate({ available: null });
    press("Update");
    await settle();
    expect(feedback()).toBe("No updates available");
    expect(host.calls.some((c) => c.name === "updater.download_and_install")).toBe(false);
  });

  it("keeps a running download across tab switches", async () => {
    const s = stepper();
    mount({ available: "0.2.0", contentLength: 100, chunks: [40, 60], beforeStep: s.beforeStep });
    press("Check for updates");
    await s.next("check");
    press("Update");
    await s.next("check");
    await s.next("Started");
    await s.next("Progress");
    fireEvent.click(screen.getByText("CROP"));
    fireEvent.click(screen.getByText("SETTINGS"));
    expect(hint()).toBe("Downloading update... 40%");
    await s.next("Progress");
    expect(hint()).toBe("Downloading update... 100%");
  });

  it("shows the program's version under its controls", async () => {
    mount({ available: null }, "2.3.4");
    await settle();
    expect(within(card()).getByText("Version 2.3.4")).toBeTruthy();
  });

  it("cancels a running download: nothing is installed and the offer comes back", async () => {
    const s = stepper();
    const host = mount({ available: "0.2.0", contentLength: 100, chunks: [40, 60], beforeStep: s.beforeStep });
    press("Check for updates");
    await s.next("check");
    press("Update");
    await s.next("check");
    await s.next("Started");
    await s.next("Progress", () => expect(buttons()).toEqual(["Cancel"]));
    press("Cancel");
    expect(buttons()).toEqual([]); // asked once; the download ends at its next step
    await s.next("Progress");
    await settle();
    expect(feedback()).toBe("New Version 0.2.0 available. Update?");
    expect(buttons()).toEqual(["Update"]);
    expect(host.restarted).toBe(false);
    expect(host.calls.filter((c) => c.name.startsWith("updater.")).map((c) => c.name)).toEqual([
      "updater.check",
      "updater.check",
      "updater.download_and_install",
      "updater.cancel",
    ]);
  });

  it("offers no Cancel once the package has arrived", async () => {
    const s = stepper();
    mount({ available: "0.2.0", contentLength: 10, chunks: [10], beforeStep: s.beforeStep });
    press("Check for updates");
    await s.next("check");
    press("Update");
    await s.next("check");
    await s.next("Started");
    await s.next("Progress");
    await s.next("Finished");
    await s.next("restart", () => expect(buttons()).toEqual([]));
  });
});
