import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { BATCH_FAILURE_EVENT, HostProvider, createFakeHost } from "../host";
import type { FakeHost, FakeHostOptions, InvokeOptions, LastBatch } from "../host";
import { Frame } from "../frame/Frame";
import { batchHint, restoredStatus } from "./undo";

afterEach(cleanup);

describe("undo texts", () => {
  it("counts the originals restored and those left as they were", () => {
    expect(restoredStatus(12, 0)).toBe("Restored 12 originals");
    expect(restoredStatus(1, 0)).toBe("Restored 1 original");
    expect(restoredStatus(11, 1)).toBe("Restored 11 originals (1 not restored)");
    expect(restoredStatus(0, 2)).toBe("Restored 0 originals (2 not restored)");
  });

  it("names the batch Undo would take back", () => {
    expect(batchHint({ id: "x", started: "2025-06-01T12:00:59", originals: 12 })).toBe("12 originals, replaced 2025-06-01 12:00");
    expect(batchHint({ id: "x", started: "2025-06-01T09:05:00", originals: 1 })).toBe("1 original, replaced 2025-06-01 09:05");
  });
});

const info = (name: string) => ({ name, path: "/pics/" + name, width: 100, height: 80, file_size: "1.00 KB" });
const FOLDER = [info("a.jpg"), info("b.jpg"), info("c.jpg")];
const BATCH: LastBatch = { id: "batch-2", started: "2025-06-01T12:00:00", originals: 3 };

// A back end whose journals are a list: each bulk job that sends `trash` adds a batch, Undo takes the newest.
function mount(opts: { journal?: LastBatch[]; store?: FakeHostOptions["store"]; skipped?: string[] } = {}) {
  const journal = [...(opts.journal ?? [])];
  let host!: FakeHost;
  host = createFakeHost({
    store: opts.store,
    bulk: { msPerTask: 1 },
    replies: {
      get_image_info: (a: Record<string, unknown>) => FOLDER.find((f) => f.path === a.path),
      get_last_batch: () => journal[journal.length - 1] ?? null,
      undo_last_batch: async (_args: Record<string, unknown>, options?: InvokeOptions) => {
        const b = journal.pop();
        if (!b) throw "There is no batch to undo";
        for (const path of opts.skipped ?? [])
          await host.events.emit(BATCH_FAILURE_EVENT, {
            path,
            reason: "Changed since the batch: its original stays in the Trash",
            batch: options?.batch,
          });
        return b.originals - (opts.skipped?.length ?? 0);
      },
    },
  });
  const bulk = host.invoke;
  host.invoke = (async (cmd: string, args: Record<string, unknown>, options?: InvokeOptions) => {
    const answer = await (bulk as (c: string, a: Record<string, unknown>, o?: InvokeOptions) => Promise<unknown>)(cmd, args, options);
    if (cmd === "crop_bulk" && args.trash) journal.push({ ...BATCH, id: "batch-" + (journal.length + 10) });
    return answer;
  }) as typeof host.invoke;
  render(
    <HostProvider host={host}>
      <Frame />
    </HostProvider>,
  );
  return { host, journal };
}
const settle = () => act(async () => {});
const status = () => screen.getByTestId("status").textContent;
const row = (label: string) => document.querySelector(`[data-label="${label}"]`) as HTMLElement;
const crop = () => within(document.querySelector("[data-tab=crop]") as HTMLElement);
const bulkCalls = (host: FakeHost) => host.calls.filter((c) => c.name === "crop_bulk").map((c) => c.args);

async function applyCrop(host: FakeHost) {
  await act(async () => host.drop(FOLDER.map((f) => f.path)));
  await settle();
  fireEvent.click(crop().getByText("APPLY"));
  return screen.findByRole("dialog", {}, { timeout: 5000 });
}

// The Frame mounts the whole page: on a loaded machine a job and its dialog take seconds.
const SLOW = { timeout: 30_000 };

describe("Undo after a batch that replaced originals", SLOW, () => {
  it("sends trash with the originals replaced, offers Undo in the dialog, and reports what Undo restored", async () => {
    const { host } = mount();
    await settle();
    fireEvent.click(row("Keep original files"));
    const dialog = await applyCrop(host);
    expect(bulkCalls(host)[0]).toMatchObject({ keepOriginal: false, trash: true });
    fireEvent.click(within(dialog).getByText("Undo"));
    await vi.waitFor(() => expect(status()).toBe("Restored 3 originals"), { timeout: 5000 });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(host.calls.filter((c) => c.name === "undo_last_batch")).toHaveLength(1);
  });

  it("offers no Undo when the originals were kept, or the Trash switch is off", async () => {
    const { host } = mount({ store: { "settings.json": { trashOriginals: false } }, journal: [BATCH] });
    await settle();
    // An older batch that can still be undone does not make this one undoable.
    let dialog = await applyCrop(host);
    expect(within(dialog).queryByText("Undo")).toBeNull();
    expect(bulkCalls(host)[0]).toMatchObject({ keepOriginal: true });
    expect(bulkCalls(host)[0]).not.toHaveProperty("trash");
    fireEvent.click(within(dialog).getByText("OK"));
    fireEvent.click(row("Keep original files"));
    dialog = await applyCrop(host);
    expect(bulkCalls(host)[1]).toMatchObject({ keepOriginal: false });
    expect(bulkCalls(host)[1]).not.toHaveProperty("trash");
    expect(within(dialog).queryByText("Undo")).toBeNull();
  });
});

describe("Settings: the originals card", SLOW, () => {
  const settings = () => within(document.querySelector("[data-tab=settings]") as HTMLElement);
  const openSettings = () => fireEvent.click(screen.getByText("SETTINGS"));

  it("stores the Trash switch, on by default", async () => {
    const { host } = mount();
    await settle();
    openSettings();
    expect(row("Move replaced originals to the Trash").querySelector(".check")!.getAttribute("aria-checked")).toBe("true");
    fireEvent.click(row("Move replaced originals to the Trash"));
    await settle();
    expect(host.files["settings.json"]).toEqual({ trashOriginals: false });
  });

  it("shows Undo last batch while a batch can be undone, and the files it could not restore as the tooltip", async () => {
    const { host } = mount({ journal: [BATCH], skipped: ["/pics/b.jpg"] });
    await settle();
    openSettings();
    await settle();
    expect(settings().getByText("3 originals, replaced 2025-06-01 12:00")).toBeTruthy();
    fireEvent.click(settings().getByText("Undo last batch"));
    await vi.waitFor(() => expect(status()).toBe("Restored 2 originals (1 not restored)"), { timeout: 5000 });
    expect(screen.getByTestId("status").getAttribute("title")).toBe("Changed since the batch: its original stays in the Trash");
    await settle();
    expect(settings().queryByText("Undo last batch")).toBeNull();
    expect(host.calls.filter((c) => c.name === "undo_last_batch")).toHaveLength(1);
  });

  it("shows no Undo when nothing can be undone", async () => {
    mount();
    await settle();
    openSettings();
    await settle();
    expect(settings().queryByText("Undo last batch")).toBeNull();
  });
});
