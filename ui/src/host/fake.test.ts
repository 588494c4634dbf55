import { describe, expect, it, vi } from "vitest";
import { createFakeHost } from "./fake";
import {
  BATCH_FAILURE_EVENT,
  BATCH_PROGRESS_EVENT,
  BATCH_STARTED_EVENT,
  BATCH_WAITING_EVENT,
  CLOSE_PREVIEW_EVENT,
  NOT_STARTED_TEXT,
} from "./types";
import type { BatchFailureGroup, BatchProgress, DragDropEvent } from "./types";

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("fake host", () => {
  it("answers canned replies, computed replies and errors, and rejects unknown commands", async () => {
    const host = createFakeHost({
      replies: {
        get_folder_stats: { count: 3 },
        get_image_info: (a: Record<string, unknown>) => ({ path: a.path }),
        crop_single: () => {
          throw "Failed to crop: /x.png";
        },
      },
    });
    await expect(host.invoke("get_folder_stats", { folder: "/f" })).resolves.toEqual({ count: 3 });
    await expect(host.invoke("get_image_info", { path: "/p.png" })).resolves.toEqual({ path: "/p.png" });
    // The typed door refuses these at compile time; the fake still answers them as the host would.
    const untyped = host.invoke as unknown as (cmd: string, args: object) => Promise<unknown>;
    await expect(untyped("crop_single", {})).rejects.toBe("Failed to crop: /x.png");
    await expect(untyped("Get_Folder_Stats", {})).rejects.toBe("Unknown command: Get_Folder_Stats");
    expect(host.calls.filter((c) => c.kind === "invoke").map((c) => c.name)).toEqual([
      "get_folder_stats",
      "get_image_info",
      "crop_single",
      "Get_Folder_Stats",
    ]);
  });

  it("keeps the store in memory and writes it only on save", async () => {
    const host = createFakeHost({ store: { "settings.json": { darkMode: true } } });
    const store = await host.store.load("settings.json");
    expect(await store.get("darkMode")).toBe(true);
    expect(await store.get("plainTheme")).toBeUndefined();
    await store.set("plainTheme", true);
    expect(host.files["settings.json"]).toEqual({ darkMode: true });
    await store.save();
    expect(host.files["settings.json"]).toEqual({ darkMode: true, plainTheme: true });
  });

  it("plays scripted drags and the preview window's life", async () => {
    const host = createFakeHost();
    const seen: DragDropEvent[] = [];
    await host.onDragDrop((e) => seen.push(e));
    host.dragEnter();
    host.dragLeave();
    host.drop(["/a.JPG", "/b.txt"]);
    await tick();
    expect(seen.map((e) => e.type)).toEqual(["enter", "over", "leave", "drop"]);

    const gone = vi.fn();
    await host.webviews.create({ label: "preview", url: "/preview", title: "Crop Preview", width: 1100, height: 800 });
    await expect(
      host.webviews.create({ label: "preview", url: "/preview", title: "Merge Preview", width: 1100, height: 800 }),
    ).rejects.toMatch(/already exists/);
    await host.window.onDestroyed("preview", gone);
    await host.events.emit(CLOSE_PREVIEW_EVENT);
    await tick();
    expect(gone).toHaveBeenCalledTimes(1);
    expect(host.openWebviews.size).toBe(0);
  });

  describe("scripted bulk work", () => {
    const tasks = (n: number) => Array.from({ length: n }, (_, i) => ({ src_path: `/p/${i}.png`, x1: 0, y1: 0, x2: 10, y2: 10, save_path: `/o/${i}.png` }));
    const mergeTask = (base_path: string) => ({
      base_path,
      wm_path: "/w.png",
      wm_w: 10,
      wm_h: 10,
      x: 0,
      y: 0,
      opacity: 1,
      rotate_z: 0,
      rotate_x: 0,
      rotate_y: 0,
      mirror: false,
      perspective: 4,
      save_path: base_path,
    });

    async function follow(host: ReturnType<typeof createFakeHost>) {
      const progress: BatchProgress[] = [];
      const failures: (BatchFailureGroup & { batch: string })[] = [];
      await host.events.listen<BatchProgress>(BATCH_PROGRESS_EVENT, (e) => progress.push(e.payload));
      await host.events.listen<BatchFailureGroup & { batch: string }>(BATCH_FAILURE_EVENT, (e) => failures.push(e.payload));
      return { progress, failures };
    }

    it("reports every image, its failures with their reasons, and answers the number written", async () => {
      const host = createFakeHost({ bulk: { msPerTask: 1, failures: { "/p/2.png": "Permission denied (os error 13)" } } });
      const seen = await follow(host);
      await expect(host.invoke("crop_bulk", { tasks: tasks(4), keepOriginal: true, outputFolder: "/o" }, { batch: "b1" })).resolves.toBe(3);
      await tick();
      expect(seen.progress[0]).toEqual({ batch: "b1", done: 0, failed: 0, kept: 0, total: 4 });
      expect(seen.progress.at(-1)).toEqual({ batch: "b1", done: 3, failed: 1, kept: 0, total: 4 });
      const finished = seen.progress.map((p) => p.done + p.failed);
      expect(finished).toEqual([...finished].sort((a, b) => a - b));
      expect(seen.failures).toEqual([{ batch: "b1", failures: [{ path: "/p/2.png", reason: "Permission denied (os error 13)" }], more: 0 }]);

      await expect(host.invoke("merge_single", { task: mergeTask("/p/2.png"), keepOriginal: false })).rejects.toBe("Failed to merge: /p/2.png");
      await tick();
      expect(seen.failures).toHaveLength(2);
    });

    it("stops at cancel and answers what was written before it", async () => {
      const host = createFakeHost({ bulk: { msPerTask: 5 } });
      const seen = await follow(host);
      const answer = host.invoke("crop_bulk", { tasks: tasks(50), keepOriginal: false, outputFolder: "" }, { batch: "b" });
      await vi.waitFor(() => expect(seen.progress.some((p) => p.done >= 2)).toBe(true));
      expect(host.bulkRunning).toBe(true);
      expect(await host.batch.cancel("other")).toBe(false);
      expect(await host.batch.cancel("b")).toBe(true);
      const written = await answer;
      await tick();
      expect(written).toBeLessThan(50);
      expect(seen.progress.at(-1)).toEqual({ batch: "b", done: written, failed: 0, kept: 0, total: 50 });
      expect(host.bulkRunning).toBe(false);
      expect(host.calls.filter((c) => c.name === "batch.cancel").map((c) => c.args)).toEqual([{ batch: "other" }, { batch: "b" }]);
    });

    it("runs jobs one at a time: a later one waits, says so, and answers at once when cancelled while it waits", async () => {
      const host = createFakeHost({ bulk: { msPerTask: 5 }, replies: { crop_single: "/o/one.png" } });
      const seen: { event: string; batch: string }[] = [];
      for (const event of [BATCH_WAITING_EVENT, BATCH_STARTED_EVENT])
        await host.events.listen<{ batch: string }>(event, (e) => seen.push({ event, batch: e.payload.batch }));
      const first = host.invoke("crop_bulk", { tasks: tasks(40), keepOriginal: false, outputFolder: "" }, { batch: "first" });
      const second = host.invoke("crop_bulk", { tasks: tasks(3), keepOriginal: false, outputFolder: "" }, { batch: "second" });
      const third = host.invoke("crop_single", { task: tasks(1)[0], keepOriginal: true }, { batch: "third" });
      const fourth = host.invoke("crop_single", { task: tasks(1)[0], keepOriginal: true }, { batch: "fourth" });
      await expect(host.invoke("crop_single", { task: tasks(1)[0], keepOriginal: true }, { batch: "first" })).rejects.toBe(
        "A batch with the id 'first' is already running",
      );
      await tick();
      expect(seen.map((e) => e.event + " " + e.batch).sort()).toEqual(
        ["batch-started first", "batch-waiting second", "batch-waiting third", "batch-waiting fourth"].sort(),
      );
      expect(await host.batch.cancel("second")).toBe(true);
      expect(await host.batch.cancel("third")).toBe(true);
      await expect(second).resolves.toBe(0);
      await expect(third).rejects.toBe(NOT_STARTED_TEXT);
      expect(host.bulkRunning).toBe(true); // the first goes on
      await expect(first).resolves.toBe(40);
      await expect(fourth).resolves.toBe("/o/one.png"); // only after the first, in its turn
      expect(seen.filter((e) => e.event === BATCH_STARTED_EVENT).map((e) => e.batch)).toEqual(["first", "fourth"]);
    });
  });
});
