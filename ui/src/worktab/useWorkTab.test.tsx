import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createFakeHost } from "../host";
import type { FakeHost, FakeHostOptions } from "../host";
import type { ImageInfo } from "../list/logic";
import { PHOTOS_OFF, PhotoProvider } from "../photos/options";
import type { PhotoOptions } from "../photos/options";
import type { TabConfig, TabSteps } from "./config";
import { useWorkTab } from "./useWorkTab";
import type { WorkTab } from "./useWorkTab";
import { imageInfo } from "./testImages";

afterEach(cleanup);

const info = imageInfo;
const FOLDERS: Record<string, ImageInfo[]> = {
  "/old": [info("/old/o.png"), info("/old/p.png")],
  "/a": [info("/a/x.png"), info("/a/y.png"), info("/a/z.png")],
  "/empty": [],
};
const deferred = <T,>() => {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
};

const CONFIG: TabConfig<"crop"> = { kind: "crop", subFolder: "crp_pics", verb: "cropped", busyText: "Cropping…", folderErrors: true };
type Steps = TabSteps<"crop", null>;
const baseSteps = (over: Partial<Steps> = {}): Steps => ({
  settings: null,
  buildTask: (im, _, ctx) => ({ src_path: im.path, x1: 0, y1: 0, x2: 1, y2: 1, save_path: ctx.folder + "/" + im.name }),
  ...over,
});

function mount(replies: FakeHostOptions["replies"] = {}, over: Partial<Steps> = {}) {
  const host: FakeHost = createFakeHost({
    replies: {
      get_image_info: (a: Record<string, unknown>) => {
        if (String(a.path).includes("broken")) throw "Cannot read image dimensions";
        return info(String(a.path));
      },
      get_folder_images: (a: Record<string, unknown>) => {
        const f = String(a.folder);
        if (!(f in FOLDERS)) throw `Cannot read folder '${f}': Permission denied (os error 13)`;
        return FOLDERS[f];
      },
      ...replies,
    },
  });
  let status = "Ready";
  const onStatus = vi.fn((s: string) => (status = s));
  let renders = 0;
  const hook = renderHook(() => {
    renders++;
    return useWorkTab(host, onStatus, CONFIG, baseSteps(over));
  });
  const tab = () => hook.result.current;
  const run = (f: (t: WorkTab) => unknown) => act(async () => void (await f(tab())));
  // Starts a step that waits for a held answer; settle() it once the answer is released.
  const start = async (f: (t: WorkTab) => Promise<unknown>) => {
    let p!: Promise<unknown>;
    await act(async () => void (p = f(tab())));
    return { settle: () => act(async () => void (await p)) };
  };
  const seen = () => ({
    status,
    names: tab().state.images.map((i) => i.name),
    folder: tab().state.folder,
  });
  return { host, tab, run, start, seen, onStatus, renders: () => renders };
}

// Every case starts from one file dropped from /old with "All in the Folder" off: status, list and folder then
// have to agree after the step under test.
describe("loading keeps status, list and folder together", () => {
  it.each<[string, (m: ReturnType<typeof mount>) => Promise<void>, { status: string; names: string[]; folder: string }]>([
    [
      "a folder opened with All in the Folder on is listed with the chosen file current",
      async ({ host, run }) => {
        host.setReply("open_file_dialog", "/a/y.png");
        await run((t) => t.setAllInFolder(true));
        await run((t) => t.open());
      },
      { status: "3 images loaded", names: ["x.png", "y.png", "z.png"], folder: "/a" },
    ],
    [
      "an empty folder changes nothing",
      async ({ host, run }) => {
        host.setReply("open_file_dialog", "/empty/e.png");
        await run((t) => t.setAllInFolder(true));
        await run((t) => t.open());
      },
      { status: "No images found in folder", names: ["o.png", "p.png"], folder: "/old" },
    ],
    [
      "an unreadable folder keeps its error in the status line and changes nothing",
      async ({ host, run }) => {
        host.setReply("open_file_dialog", "/locked/l.png");
        await run((t) => t.setAllInFolder(true));
        await run((t) => t.open());
      },
      {
        status: "Folder error: Cannot read folder '/locked': Permission denied (os error 13)",
        names: ["o.png", "p.png"],
        folder: "/old",
      },
    ],
    [
      "a drop of unreadable files keeps the list and says why",
      async ({ run }) => {
        await run((t) => t.drop(["/elsewhere/broken.png", "/elsewhere/broken2.png"]));
      },
      { status: "No images loaded; 2 files skipped as unreadable", names: ["o.png"], folder: "/old" },
    ],
    [
      "a cancelled dialog keeps the answer of a folder load still running",
      async ({ host, run, start }) => {
        const slow = deferred<ImageInfo[]>();
        host.setReply("get_folder_images", () => slow.promise);
        host.setReply("open_file_dialog", null);
        const loading = await start((t) => t.setAllInFolder(true));
        await run((t) => t.open());
        slow.resolve(FOLDERS["/old"]);
        await loading.settle();
      },
      { status: "2 images loaded", names: ["o.png", "p.png"], folder: "/old" },
    ],
    [
      "switching All in the Folder off after opening from another folder returns to the dropped file and its folder",
      async ({ host, run }) => {
        host.setReply("open_file_dialog", "/a/x.png");
        await run((t) => t.setAllInFolder(true));
        await run((t) => t.open());
        await run((t) => t.setAllInFolder(false));
      },
      { status: "3 images loaded", names: ["o.png"], folder: "/old" },
    ],
  ])("%s", async (_, step, want) => {
    const m = mount();
    await m.run((t) => t.drop(["/old/o.png"]));
    expect(m.seen()).toEqual({ status: "1 image loaded", names: ["o.png"], folder: "/old" });
    await step(m);
    expect(m.seen()).toEqual(want);
  });

  it("drops the answer of a load overtaken by Reset", async () => {
    const m = mount();
    const slow = deferred<ImageInfo[]>();
    m.host.setReply("get_folder_images", () => slow.promise);
    await m.run((t) => t.drop(["/old/o.png"]));
    const loading = await m.start((t) => t.setAllInFolder(true));
    await m.run((t) => t.reset());
    slow.resolve(FOLDERS["/old"]);
    await loading.settle();
    expect(m.seen()).toEqual({ status: "Ready", names: [], folder: "" });
  });
});

describe("hooks the tabs build on", () => {
  it("tells the tab the chosen file as soon as its information answered, also when the folder load then fails", async () => {
    const afterPick = vi.fn();
    const m = mount({ open_file_dialog: "/locked/l.png" }, { afterPick });
    await m.run((t) => t.setAllInFolder(true));
    await m.run((t) => t.open());
    expect(afterPick).toHaveBeenCalledWith("/locked/l.png", info("/locked/l.png"));
    expect(m.seen().names).toEqual([]);
  });
});

describe("images written over in place", () => {
  // The disk as the host reads it: a task whose destination is its own image leaves that image smaller.
  function mountDisk(over: Partial<Steps> = {}) {
    const disk = new Map(FOLDERS["/a"].map((im) => [im.path, im]));
    const write = (t: { src_path: string; save_path: string }) => {
      const im = disk.get(t.src_path)!;
      if (t.save_path === t.src_path) disk.set(t.src_path, { ...im, width: 200, height: 150, file_size: "0.50 KB" });
    };
    type Args = Record<string, unknown>;
    type Task = { src_path: string; save_path: string };
    const m = mount(
      {
        get_image_info: (a: Args) => disk.get(String(a.path)) ?? info(String(a.path)),
        get_folder_images: () => [...disk.values()],
        crop_single: (a: Args) => (write(a.task as Task), (a.task as Task).save_path),
        crop_bulk: (a: Args) => ((a.tasks as Task[]).forEach(write), (a.tasks as unknown[]).length),
      },
      over,
    );
    return m;
  }
  const sizes = (m: ReturnType<typeof mount>) => m.tab().state.images.map((i) => `${i.name} ${i.width}×${i.height} ${i.file_size}`);
  const listed = async (m: ReturnType<typeof mount>) => {
    await m.run((t) => t.drop(["/a/x.png"]));
    await m.run((t) => t.setAllInFolder(true));
    await m.run((t) => t.setKeepOriginal(false));
  };

  it.each<[string, (m: ReturnType<typeof mount>) => Promise<void>, string[]]>([
    ["a bulk job reloads every image it wrote over", (m) => m.run((t) => t.apply()), ["x.png 200×150 0.50 KB", "y.png 200×150 0.50 KB", "z.png 200×150 0.50 KB"]],
    [
      "a single job reloads the one image",
      async (m) => {
        await m.run((t) => t.setOneByOne(true));
        await m.run((t) => t.select(1));
        await m.run((t) => t.apply());
      },
      ["x.png 400×300 1.00 KB", "y.png 200×150 0.50 KB", "z.png 400×300 1.00 KB"],
    ],
    [
      "originals kept at the click: nothing is reloaded, also when the option is switched off meanwhile",
      async (m) => {
        await m.run((t) => t.setKeepOriginal(true));
        const applying = await m.start((t) => t.apply());
        await m.run((t) => t.setKeepOriginal(false));
        await applying.settle();
      },
      ["x.png 400×300 1.00 KB", "y.png 400×300 1.00 KB", "z.png 400×300 1.00 KB"],
    ],
  ])("%s", async (_, step, want) => {
    const m = mountDisk();
    await listed(m);
    const picture = m.tab().picture;
    const asked = m.host.calls.filter((c) => c.name === "get_image_info").length;
    await step(m);
    await act(async () => {});
    expect(sizes(m)).toEqual(want);
    const reloaded = want.some((w) => w.includes("200×150"));
    // The picture of the current image is fetched again (a new address) exactly when records were reloaded.
    expect(m.tab().picture !== picture).toBe(reloaded);
    expect(m.host.calls.filter((c) => c.name === "get_image_info").length > asked).toBe(reloaded);
  });

  it("reloads what a cancelled job wrote and keeps the current image", async () => {
    const m = mountDisk();
    await listed(m);
    await m.run((t) => t.select(2));
    m.host.setBulk({ msPerTask: 300 });
    const applying = await m.start((t) => t.apply());
    await act(() => new Promise((r) => setTimeout(r, 350)));
    await act(async () => m.tab().cancel());
    await applying.settle();
    await act(async () => {});
    expect(m.seen().status).toMatch(/^Cancelled: /);
    // The fake bulk runner writes nothing itself: the records asked for again are those of every task's image.
    expect(m.host.calls.filter((c) => c.name === "get_image_info").slice(-3).map((c) => c.args.path)).toEqual(["/a/x.png", "/a/y.png", "/a/z.png"]);
    expect(m.tab().current?.path).toBe("/a/z.png");
  });

  it("leaves an image whose task writes a new file beside it", async () => {
    const m = mountDisk({ buildTask: (im, _, ctx) => ({ src_path: im.path, x1: 0, y1: 0, x2: 1, y2: 1, save_path: ctx.folder + "/new-" + im.name }) });
    await listed(m);
    const asked = m.host.calls.filter((c) => c.name === "get_image_info").length;
    await m.run((t) => t.apply());
    expect(m.host.calls.filter((c) => c.name === "get_image_info")).toHaveLength(asked);
  });
});

describe("APPLY", () => {
  const fourteen = Array.from({ length: 14 }, (_, i) => info(`/many/img${i}.png`));

  it("sends every listed image while a search shows only some, and the single command with One by one", async () => {
    const m = mount({ get_folder_images: fourteen, crop_bulk: 14, crop_single: "/many/crp_pics/img11.png" });
    await m.run((t) => t.drop(["/many/img0.png"]));
    await m.run((t) => t.setAllInFolder(true));
    await m.run((t) => t.setSearch("img1"));
    await m.run((t) => t.select(11));
    await m.run((t) => t.apply());
    const bulk = m.host.calls.find((c) => c.name === "crop_bulk")!.args as { tasks: unknown[]; outputFolder: string };
    expect(bulk.tasks).toHaveLength(14);
    expect(bulk.outputFolder).toBe("/many/crp_pics");
    expect(m.seen().status).toBe("14 of 14 images cropped");

    await m.run((t) => t.setOneByOne(true));
    await m.run((t) => t.apply());
    expect(m.host.calls.find((c) => c.name === "crop_single")!.args).toEqual({
      task: { src_path: "/many/img11.png", x1: 0, y1: 0, x2: 1, y2: 1, save_path: "/many/img11.png" },
      keepOriginal: true,
    });
    expect(m.seen().status).toBe("Saved: img11.png");
  });

  it("runs once for two clicks in a row, before the first render", async () => {
    const done = deferred<number>();
    const m = mount({ get_folder_images: FOLDERS["/a"], crop_bulk: () => done.promise });
    await m.run((t) => t.drop(["/a/x.png"]));
    await m.run((t) => t.setAllInFolder(true));
    await act(async () => {
      const t = m.tab();
      const first = t.apply();
      const second = t.apply();
      done.resolve(3);
      await Promise.all([first, second]);
    });
    expect(m.host.calls.filter((c) => c.name === "crop_bulk")).toHaveLength(1);
    expect(m.tab().busy).toBe(false);
  });
});

describe("while a job runs", () => {
  it.each<[string, (t: WorkTab) => unknown]>([
    ["Choose", (t) => t.open()],
    ["a drop", (t) => t.drop(["/a/x.png"])],
    ["All in the Folder", (t) => t.setAllInFolder(true)],
    ["Reset", (t) => t.reset()],
  ])("%s changes nothing, and the job's answer lands on the list it was sent for", async (_, step) => {
    const done = deferred<string>();
    const m = mount({ open_file_dialog: "/a/y.png", crop_single: () => done.promise });
    await m.run((t) => t.drop(["/old/o.png"]));
    const applying = await m.start((t) => t.apply());
    expect(m.tab().busy).toBe(true);
    const asked = m.host.calls.length;
    await m.run(step);
    expect(m.host.calls.length).toBe(asked);
    expect(m.seen()).toEqual({ status: "Cropping…", names: ["o.png"], folder: "/old" });
    done.resolve("/old/crp_pics/o.png");
    await applying.settle();
    expect(m.seen()).toEqual({ status: "Saved: o.png", names: ["o.png"], folder: "/old" });
    // Afterwards the step works again: the list changes.
    await m.run(step);
    expect(m.seen().names).not.toEqual(["o.png"]);
  });
});

describe("a bulk job as it runs", () => {
  const until = async (what: () => boolean) => {
    for (let i = 0; i < 500 && !what(); i++) await act(() => new Promise((r) => setTimeout(r, 10)));
    expect(what()).toBe(true);
  };
  async function listed(bulk: FakeHostOptions["bulk"] | null) {
    const m = mount({ get_folder_images: FOLDERS["/a"] });
    m.host.setBulk(bulk ?? null);
    await m.run((t) => t.drop(["/a/x.png"]));
    await m.run((t) => t.setAllInFolder(true));
    // An event of the tab's last job, as the host sends it: under the batch name the job was sent with.
    const emit = (event: string, payload: object) => {
      const batch = m.host.calls.filter((c) => c.name === "crop_bulk").at(-1)?.batch;
      m.host.hostEmit(event, { batch, ...payload });
    };
    return { ...m, emit };
  }

  it("counts in the status line and the job view, then shows the dialog and clears the job", async () => {
    const m = await listed(null);
    const answer = deferred<number>();
    m.host.setReply("crop_bulk", () => answer.promise);
    const applying = await m.start((t) => t.apply());
    expect(m.tab().job.get()).toMatchObject({ done: 0, failed: 0, total: 3, cancelling: false, timeLeft: null });
    expect(m.seen().status).toBe("Cropping…");
    const renders = m.renders();
    await act(async () => m.emit("batch-progress", { done: 0, failed: 0, total: 3 }));
    await act(async () => m.emit("batch-progress", { done: 1, failed: 1, total: 3 }));
    expect(m.seen().status).toBe("Cropping… 2 / 3");
    expect(m.tab().job.get()).toMatchObject({ done: 1, failed: 1, total: 3 });
    // Reports reach the APPLY cell alone: the tab (its list, its canvas) is not drawn again for each.
    expect(m.renders()).toBe(renders);
    await act(async () => m.emit("batch-progress", { done: 2, failed: 1, total: 3 }));
    answer.resolve(2);
    await applying.settle();
    expect(m.seen().status).toBe("2 of 3 images cropped");
    expect(m.tab().job.get()).toBeNull();
    expect(m.tab().doneCount).toBe(2);
  });

  it("lists failures in the order of the image list, not as the workers finished", async () => {
    const m = await listed(null);
    const answer = deferred<number>();
    m.host.setReply("crop_bulk", () => answer.promise);
    const applying = await m.start((t) => t.apply());
    await act(async () => {
      m.emit("batch-failure", { failures: [{ path: "/a/z.png", reason: "Is a directory (os error 21)" }], more: 0 });
      m.emit("batch-failure", { failures: [{ path: "/a/x.png", reason: "No such file or directory (os error 2)" }], more: 0 });
    });
    answer.resolve(1);
    await applying.settle();
    expect(m.tab().doneFailures.map((f) => f.path)).toEqual(["/a/x.png", "/a/z.png"]);
    expect(m.tab().doneMoreFailures).toBe(0);
  });

  it("keeps the failures the host only counted beside the listed ones", async () => {
    const m = await listed(null);
    const answer = deferred<number>();
    m.host.setReply("crop_bulk", () => answer.promise);
    const applying = await m.start((t) => t.apply());
    await act(async () => {
      m.emit("batch-failure", {
        failures: [
          { path: "/a/y.png", reason: "r" },
          { path: "/a/x.png", reason: "r" },
        ],
        more: 0,
      });
      m.emit("batch-failure", { failures: [], more: 700 });
      m.emit("batch-failure", { failures: [], more: 300 });
    });
    answer.resolve(0);
    await applying.settle();
    expect(m.tab().doneFailures.map((f) => f.path)).toEqual(["/a/x.png", "/a/y.png"]);
    expect(m.tab().doneMoreFailures).toBe(1000);
  });

  it("after Cancel reads how many were written, opens no dialog and clears the busy flag", async () => {
    const m = await listed({ msPerTask: 400 }); // slow enough that Cancel comes while the second image runs
    const applying = await m.start((t) => t.apply());
    await until(() => (m.tab().job.get()?.done ?? 0) >= 1);
    await act(async () => m.tab().cancel());
    expect(m.tab().job.get()?.cancelling).toBe(true);
    await applying.settle();
    // The image in progress when Cancel came still finishes and counts.
    const written = m.seen().status;
    expect(written).toMatch(/^Cancelled: 2 of 3 images cropped$/);
    expect(m.onStatus).toHaveBeenLastCalledWith(written, undefined);
    expect(m.tab().doneCount).toBeNull();
    expect(m.tab().job.get()).toBeNull();
    expect(m.tab().busy).toBe(false);
    expect(m.host.bulkRunning).toBe(false);
  });

  it("completes as usual when Cancel comes after the last image finished", async () => {
    const m = await listed(null);
    const answer = deferred<number>();
    m.host.setReply("crop_bulk", () => answer.promise);
    const applying = await m.start((t) => t.apply());
    await act(async () => m.emit("batch-progress", { done: 3, failed: 0, total: 3 }));
    await act(async () => m.tab().cancel());
    answer.resolve(3);
    await applying.settle();
    expect(m.seen().status).toBe("3 of 3 images cropped");
    expect(m.tab().doneCount).toBe(3);
  });

  it("hands the dialog the failed images with their causes; the status text stays the usual one", async () => {
    const m = await listed({ msPerTask: 1, failures: { "/a/y.png": "Permission denied (os error 13)" } });
    await m.run((t) => t.apply());
    expect(m.seen().status).toBe("2 of 3 images cropped");
    expect(m.onStatus).toHaveBeenLastCalledWith("2 of 3 images cropped");
    expect(m.tab().doneCount).toBe(2);
    expect(m.tab().doneFailures).toEqual([{ path: "/a/y.png", reason: "Permission denied (os error 13)" }]);
    // A later job without failures shows none of the earlier ones.
    m.host.setBulk({ msPerTask: 1 });
    await m.run((t) => t.apply());
    expect(m.tab().doneFailures).toEqual([]);
  });

  it("counts the images kept as they were apart in the status and the dialog", async () => {
    const m = await listed({ msPerTask: 1, kept: ["/a/y.png"] });
    await m.run((t) => t.apply());
    expect(m.seen().status).toBe("2 of 3 images cropped, 1 kept as it was");
    expect(m.tab().doneCount).toBe(3);
    expect(m.tab().doneKept).toBe(1);
    // A later job that keeps nothing says nothing of it.
    m.host.setBulk({ msPerTask: 1 });
    await m.run((t) => t.apply());
    expect(m.seen().status).toBe("3 of 3 images cropped");
    expect(m.tab().doneKept).toBe(0);
  });

  it("a failed single job keeps the answer's text and gives its cause as the tooltip", async () => {
    const m = mount();
    m.host.setBulk({ failures: { "/old/o.png": "Is a directory (os error 21)" } });
    await m.run((t) => t.drop(["/old/o.png"]));
    await m.run((t) => t.apply());
    expect(m.onStatus).toHaveBeenLastCalledWith("Failed to crop: /old/o.png", "Is a directory (os error 21)");
    expect(m.tab().doneCount).toBeNull();
    expect(m.tab().job.get()).toBeNull();
  });
});

describe("photo settings", () => {
  // A turned phone photo is 300 × 400 stored; asked upright, the host answers its upright size and turn.
  const answer = (path: string, upright: unknown): ImageInfo => {
    const stored = info(path, path.includes("turned") ? 400 : 200, path.includes("turned") ? 300 : 100);
    if (!upright) return stored;
    return path.includes("turned") ? { ...stored, width: 300, height: 400, orientation: 6 } : { ...stored, orientation: 1 };
  };
  const FOLDER = ["/p/plain.png", "/p/turned.jpg"];

  function mountWith(photos: PhotoOptions, over: Partial<Steps> = {}) {
    const host = createFakeHost({
      replies: {
        get_image_info: (a: Record<string, unknown>) => answer(String(a.path), a.upright),
        get_folder_images: (a: Record<string, unknown>) => FOLDER.map((p) => answer(p, a.upright)),
        crop_single: "/p/crp_pics/x.png",
        crop_bulk: 2,
      },
    });
    let current = photos;
    const hook = renderHook(() => useWorkTab(host, () => {}, CONFIG, baseSteps(over)), {
      wrapper: ({ children }) => <PhotoProvider value={current}>{children}</PhotoProvider>,
    });
    const run = (f: (t: WorkTab) => unknown) => act(async () => void (await f(hook.result.current)));
    const switchTo = (p: PhotoOptions) =>
      act(async () => {
        current = p;
        hook.rerender();
      });
    const sent = (name: string) => host.calls.filter((c) => c.name === name).map((c) => c.args);
    return { host, tab: () => hook.result.current, run, switchTo, sent };
  }

  it.each<[string, PhotoOptions, Record<string, boolean>, Record<string, boolean>]>([
    ["both on", { upright: true, keepData: true }, { upright: true }, { upright: true, keep_metadata: true }],
    ["upright alone", { upright: true, keepData: false }, { upright: true }, { upright: true }],
    ["camera data alone", { upright: false, keepData: true }, {}, { keep_metadata: true }],
    ["both off", PHOTOS_OFF, {}, {}],
  ])("%s: commands and tasks carry exactly the fields that are on", async (_, photos, commandExtra, taskExtra) => {
    const m = mountWith(photos);
    await m.run((t) => t.drop(["/p/turned.jpg"]));
    await m.run((t) => t.apply());
    await m.run((t) => t.setAllInFolder(true));
    await m.run((t) => t.apply());
    expect(m.sent("get_image_info")).toEqual([{ path: "/p/turned.jpg", ...commandExtra }]);
    expect(m.sent("get_folder_images")).toEqual([{ folder: "/p", ...commandExtra }]);
    const task = (p: string) => ({ src_path: p, x1: 0, y1: 0, x2: 1, y2: 1, save_path: p, ...taskExtra });
    expect(m.sent("crop_single")).toEqual([{ task: task("/p/turned.jpg"), keepOriginal: true }]);
    expect(m.sent("crop_bulk")[0].tasks).toEqual(FOLDER.map(task));
  });

  it("switching upright reloads the listed and chosen records, keeps the current image, and resets only a turned one", async () => {
    const onNewImage = vi.fn();
    const onFolderLoaded = vi.fn();
    const m = mountWith(PHOTOS_OFF, { onNewImage, onFolderLoaded });
    await m.run((t) => t.drop(["/p/plain.png", "/p/turned.jpg"]));
    await m.run((t) => t.select(1));
    onNewImage.mockClear();
    await m.switchTo({ upright: true, keepData: false });
    expect(m.tab().state.images.map((i) => [i.width, i.height, i.orientation])).toEqual([
      [200, 100, 1],
      [300, 400, 6],
    ]);
    expect(m.tab().state.chosen).toEqual(m.tab().state.images); // restored upright when the folder is switched off
    expect(m.tab().current?.path).toBe("/p/turned.jpg");
    expect(onNewImage).toHaveBeenCalledTimes(1);
    expect(m.sent("get_image_info").slice(-2)).toEqual([
      { path: "/p/plain.png", upright: true },
      { path: "/p/turned.jpg", upright: true },
    ]);
    expect(onFolderLoaded).not.toHaveBeenCalled(); // not a folder list

    // The plain image current: its frame does not change, so its settings stay; a folder list is asked for
    // again as a whole and the tab's folder step runs.
    await m.run((t) => t.setAllInFolder(true));
    await m.run((t) => t.select(0));
    onNewImage.mockClear();
    onFolderLoaded.mockClear();
    await m.switchTo(PHOTOS_OFF);
    expect(m.tab().state.images.map((i) => [i.width, i.height, i.orientation])).toEqual([
      [200, 100, undefined],
      [400, 300, undefined],
    ]);
    expect(m.sent("get_folder_images").at(-1)).toEqual({ folder: "/p" });
    expect(onNewImage).not.toHaveBeenCalled();
    expect(onFolderLoaded).toHaveBeenCalledWith("/p", expect.any(Function), expect.any(Promise));
    expect(m.sent("get_folder_stats").at(-1)).toEqual({ folder: "/p" });
  });

  it("asks again for records that were asked for in the old frame and answered after the switch", async () => {
    const m = mountWith(PHOTOS_OFF);
    const held = deferred<ImageInfo>();
    m.host.setReply("get_image_info", () => held.promise);
    let dropping!: Promise<unknown>;
    await act(async () => void (dropping = m.tab().drop(["/p/turned.jpg"])));
    await m.switchTo({ upright: true, keepData: false });
    expect(m.sent("get_image_info")).toEqual([{ path: "/p/turned.jpg" }]); // nothing listed yet to ask for again
    m.host.setReply("get_image_info", (a: Record<string, unknown>) => answer(String(a.path), a.upright));
    held.resolve(answer("/p/turned.jpg", false));
    await act(async () => void (await dropping));
    await act(async () => {});
    expect(m.tab().state.images.map((i) => [i.width, i.height, i.orientation])).toEqual([[300, 400, 6]]);
  });

  it("switched on and off again while the first reload runs, ends in the frame of the last switch", async () => {
    const m = mountWith(PHOTOS_OFF);
    await m.run((t) => t.drop(["/p/turned.jpg"]));
    const held = { upright: deferred<void>(), stored: deferred<void>() };
    m.host.setReply("get_image_info", async (a: Record<string, unknown>) => {
      await (a.upright ? held.upright : held.stored).promise;
      return answer(String(a.path), a.upright);
    });
    await m.switchTo({ upright: true, keepData: false });
    await m.switchTo(PHOTOS_OFF);
    await act(async () => held.upright.resolve()); // the first reload answers first
    await act(async () => held.stored.resolve());
    await act(async () => {});
    expect(m.tab().state.images.map((i) => [i.width, i.height, i.orientation])).toEqual([[400, 300, undefined]]);
  });

  it("leaves a list replaced while the reload was under way", async () => {
    const m = mountWith(PHOTOS_OFF);
    await m.run((t) => t.drop(["/p/turned.jpg"]));
    const held = deferred<ImageInfo>();
    m.host.setReply("get_image_info", (a: Record<string, unknown>) => (a.path === "/p/turned.jpg" ? held.promise : answer(String(a.path), a.upright)));
    await m.switchTo({ upright: true, keepData: false });
    await m.run((t) => t.drop(["/p/plain.png"]));
    await act(async () => held.resolve(answer("/p/turned.jpg", true)));
    expect(m.tab().state.images.map((i) => i.path)).toEqual(["/p/plain.png"]);
    expect(m.tab().state.images[0].orientation).toBe(1);
  });
});
