import { describe, expect, it, vi } from "vitest";
import { createFakeHost } from "./fake";
import { CLOSE_PREVIEW_EVENT } from "./types";
import type { DragDropEvent } from "./types";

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
});
