import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { HostProvider, OPEN_FILES_EVENT, createFakeHost } from "../host";
import type { FakeHost, FakeHostOptions } from "../host";
import type { Handoff } from "../preview/handoff";
import { CompletionDialog } from "../worktab/controls";
import { Frame, statusShown } from "./Frame";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const info = (name: string, width: number, height: number, file_size = "1.00 KB") => ({ name, path: "/pics/" + name, width, height, file_size });
const FOLDER = [info("a.png", 1000, 600), info("b.png", 800, 400, "3.00 KB"), info("c.png", 640, 480, "2.00 KB")];

// Stored photo switches off unless a test stores its own settings: the commands' tasks are then the plain ones.
// The switches as stored, without the work tabs' remembered settings ("tab_…") kept in the same file.
const switches = (host: FakeHost) => Object.fromEntries(Object.entries(host.files["settings.json"] ?? {}).filter(([k]) => !k.startsWith("tab_")));
function mount(opts: FakeHostOptions = {}, handoff?: Handoff): FakeHost {
  const host = createFakeHost({ store: { "settings.json": { uprightPhotos: false, keepPhotoData: false, keepDates: false } }, ...opts });
  render(
    <HostProvider host={host}>
      <Frame handoff={handoff} />
    </HostProvider>,
  );
  return host;
}
const settle = () => act(async () => {});
const row = (label: string) => document.querySelector(`[data-label="${label}"]`) as HTMLElement;
const checked = (label: string) => row(label).querySelector(".check")!.getAttribute("aria-checked") === "true";
const status = () => screen.getByTestId("status").textContent;
// Every work tab has its own APPLY and Reset; these tests press the crop tab's.
const cropTab = () => within(document.querySelector("[data-tab=crop]") as HTMLElement);

describe("appearance", () => {
  it("starts light and neomorphic, saves nothing until a change, then one key per change", async () => {
    const host = mount({ store: {} });
    await settle();
    expect(document.documentElement.dataset.theme).toBe("light");
    expect(document.documentElement.dataset.style).toBe("neomorphic");
    expect(host.calls.filter((c) => c.name === "store.set")).toEqual([]);
    fireEvent.click(row("Plain theme"));
    await settle();
    expect(document.documentElement.dataset.style).toBe("plain");
    expect(host.files["settings.json"]).toEqual({ plainTheme: true });
    expect(host.calls.filter((c) => c.name === "store.set").map((c) => c.args.key)).toEqual(["plainTheme"]);
  });

  it("applies stored values and lets auto mode follow the clock, locking Dark mode", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    vi.setSystemTime(new Date(2026, 0, 1, 17, 59, 30));
    const host = mount({ store: { "settings.json": { darkMode: true, autoMode: null } } });
    await settle();
    expect(document.documentElement.dataset.theme).toBe("dark");
    fireEvent.click(row("Auto mode (time-based)"));
    await settle();
    expect(document.documentElement.dataset.theme).toBe("light");
    fireEvent.click(row("Dark mode"));
    await settle();
    expect(checked("Dark mode")).toBe(false);
    await act(async () => vi.advanceTimersByTime(60_000));
    expect(document.documentElement.dataset.theme).toBe("dark");
    expect(host.files["settings.json"]).toMatchObject({ darkMode: true, autoMode: true });
    fireEvent.click(row("Auto mode (time-based)"));
    await settle();
    expect(document.documentElement.dataset.theme).toBe("dark");
  });
});

describe("settings file found unreadable", () => {
  it("says so once in the status line and saves the defaults' changes normally", async () => {
    const notice = "The settings could not be read and start from the defaults; the old file is kept as settings.json.unreadable-2026-12-17T09-00-00";
    const host = mount({ storeNotices: { "settings.json": notice } });
    await settle();
    expect(status()).toBe(notice);
    fireEvent.click(screen.getByText("SETTINGS"));
    fireEvent.click(row("Plain theme"));
    await settle();
    expect(host.files["settings.json"]).toMatchObject({ plainTheme: true });
    // A second load (another page of the program) is not told again.
    expect((await host.store.load("settings.json")).notice).toBeUndefined();
  });
});

describe("crop tab flow", () => {
  it("opens one image, lists the folder, crops all with an anchor and shows the dialog", async () => {
    const bulk = vi.fn(() => 2);
    const host = mount({
      replies: {
        open_file_dialog: "/pics/a.png",
        get_image_info: (a: Record<string, unknown>) => FOLDER.find((f) => f.path === a.path),
        get_folder_images: FOLDER,
        get_folder_stats: { min_width: 640, min_height: 400 },
        crop_bulk: bulk,
      },
    });
    await settle();
    fireEvent.click(screen.getByText("Choose an Image"));
    await settle();
    expect(screen.getByText("Width: Max 1000")).toBeTruthy();
    expect((screen.getByLabelText("Width: Max 1000") as HTMLInputElement).value).toBe("500");
    expect(screen.getByText("X : max 500")).toBeTruthy();
    expect(checked("Top-Left")).toBe(true);
    expect(row("One by one").className).toContain("disabled");

    fireEvent.click(row("All in the Folder"));
    await settle();
    await settle();
    expect(status()).toBe("3 images loaded");
    expect(screen.getByText("Width: Max 640")).toBeTruthy();
    fireEvent.click(row("Bottom-Right"));
    fireEvent.click(cropTab().getByText("APPLY"));
    await settle();
    const args = host.calls.find((c) => c.name === "crop_bulk")!.args as { tasks: Record<string, unknown>[]; outputFolder: string };
    expect(args.outputFolder).toBe("/pics/crp_pics");
    expect(args.tasks[1]).toEqual({ src_path: "/pics/b.png", x1: 300, y1: 100, x2: 800, y2: 400, save_path: "/pics/crp_pics/b.png" });
    expect(status()).toBe("2 of 3 images cropped");
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByText("2")).toBeTruthy();
    expect(within(dialog).getByText("Images Saved")).toBeTruthy();
    fireEvent.click(within(dialog).getByText("OK"));
    expect(screen.queryByRole("dialog")).toBeNull();

    // Switching the folder off returns to the one chosen file.
    fireEvent.click(row("All in the Folder"));
    await settle();
    expect(document.querySelectorAll(".image-list .row")).toHaveLength(1);
  });

  it("sends the single command with the custom position and shows the error text unchanged", async () => {
    const host = mount({
      replies: { open_file_dialog: "/pics/a.png", get_image_info: FOLDER[0], crop_single: "/pics/crp_pics/a (1).png" },
    });
    await settle();
    fireEvent.click(screen.getByText("Choose an Image"));
    await settle();
    fireEvent.change(screen.getByLabelText("X : max 500"), { target: { value: "100" } });
    fireEvent.change(screen.getByLabelText("Y : max 300"), { target: { value: "999" } });
    expect(checked("Top-Left")).toBe(false);
    fireEvent.click(cropTab().getByText("APPLY"));
    await settle();
    expect(host.calls.find((c) => c.name === "crop_single")!.args).toEqual({
      task: { src_path: "/pics/a.png", x1: 100, y1: 300, x2: 600, y2: 600, save_path: "/pics/crp_pics/a.png" },
      keepOriginal: true,
    });
    expect(status()).toBe("Saved: a (1).png");
    fireEvent.click(screen.getByText("OK"));

    fireEvent.change(screen.getByLabelText("X : max 500"), { target: { value: "0" } });
    fireEvent.change(screen.getByLabelText("Y : max 300"), { target: { value: "0" } });
    expect(checked("Top-Left")).toBe(true);
    host.setReply("crop_single", () => {
      throw "Failed to crop: /pics/a.png";
    });
    fireEvent.click(row("Keep original files"));
    fireEvent.click(cropTab().getByText("APPLY"));
    await settle();
    expect(status()).toBe("Failed to crop: /pics/a.png");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect((host.calls.filter((c) => c.name === "crop_single")[1].args.task as { save_path: string }).save_path).toBe("/pics/a.png");
  });

  it("takes drops only on the active tab, and says what it could not take", async () => {
    const host = mount({
      replies: {
        get_image_info: (a: Record<string, unknown>) => {
          if (a.path === "/d/bad.png") throw "Cannot read image dimensions";
          return info(String(a.path).slice(3), 200, 100);
        },
      },
    });
    await settle();
    fireEvent.click(screen.getByText("SETTINGS"));
    await act(async () => host.drop(["/d/x.png"]));
    await settle();
    expect(host.calls.some((c) => c.name === "get_image_info")).toBe(false);
    fireEvent.click(screen.getByText("CROP"));
    // The host sorted out notes.txt; bad.png has an image's name but cannot be read.
    await act(async () => host.drop(["/d/x.png", "/d/bad.png", "/d/y.JPG"], { others: 1 }));
    await settle();
    expect([...document.querySelectorAll(".row-name")].map((e) => e.textContent)).toEqual(["x.png", "y.JPG"]);
    expect(status()).toBe("2 images loaded; 1 file skipped as unreadable; 1 file is not an image");
    await act(async () => host.drop([], { others: 2 }));
    await settle();
    expect(document.querySelectorAll(".row-name")).toHaveLength(2);
    expect(status()).toBe("No images loaded; 2 files are not images");
  });

  it("loads a dropped folder as All in the Folder, and tells what its listing left out", async () => {
    const host = mount({
      replies: {
        get_image_info: (a: Record<string, unknown>) => info(String(a.path).slice(3), 200, 100),
        get_folder_images: (a: Record<string, unknown>) => (a.folder === "/pics" ? FOLDER : []),
        get_folder_stats: (a: Record<string, unknown>) =>
          a.folder === "/pics" ? { min_width: 640, min_height: 400, max_width: 640, max_height: 400, count: FOLDER.length, unreadable: 2, unnamed: 1 } : { unreadable: 1, unnamed: 0 },
      },
    });
    await settle();
    await act(async () => host.drop(["/d/x.png"]));
    await settle();
    await act(async () => host.drop(["/d/y.png"], { folders: ["/pics", "/other"], others: 1 }));
    await settle();
    expect([...document.querySelectorAll(".row-name")].map((e) => e.textContent)).toEqual(FOLDER.map((f) => f.name));
    expect(status()).toBe(
      `${FOLDER.length} images loaded; 2 files skipped as unreadable; 1 file not shown: its name is not valid text; 1 file is not an image; ` +
        "2 more dropped items not loaded: one folder loads at a time",
    );
    expect(screen.getByRole("checkbox", { name: "All in the Folder" }).getAttribute("aria-checked")).toBe("true");
    // A folder with nothing readable leaves the list as it was and says why.
    await act(async () => host.drop([], { folders: ["/empty"] }));
    await settle();
    expect(document.querySelectorAll(".row-name")).toHaveLength(FOLDER.length);
    expect(status()).toBe("No images found in folder; 1 file skipped as unreadable");
  });

  it("opens command-line files in the named tab, or in the tab shown, as a drop would", async () => {
    const host = mount({
      replies: {
        get_image_info: (a: Record<string, unknown>) => {
          if (a.path === "/d/bad.png") throw "Cannot read image dimensions";
          return info(String(a.path).slice(3), 200, 100);
        },
        get_folder_images: FOLDER,
      },
    });
    await settle();
    const names = (tab: string) => [...document.querySelectorAll(`[data-tab=${tab}] .row-name`)].map((e) => e.textContent);
    const shown = () => document.querySelector(".tab.current")!.textContent;
    // Named: the reduce tab comes to the front and lists the readable images among the files (the host sorted
    // out a file that is not an image, as it sorts a drop).
    await act(async () => host.hostEmit(OPEN_FILES_EVENT, { tab: "reduce", files: ["/d/a.jpg", "/d/bad.png", "/d/b.png"], others: 1, folder: "", notes: [] }));
    await settle();
    expect(shown()).toBe("REDUCE / RESIZE");
    expect(names("reduce")).toEqual(["a.jpg", "b.png"]);
    expect(status()).toBe("2 images loaded; 1 file skipped as unreadable; 1 file is not an image");
    // Unnamed: the tab shown takes them; what the host could not open is said after the load.
    await act(async () => host.hostEmit(OPEN_FILES_EVENT, { tab: null, files: ["/d/c.jpg"], folder: "", notes: ['Cannot open "/d/gone.jpg": No such file or directory'] }));
    await settle();
    expect(shown()).toBe("REDUCE / RESIZE");
    expect(names("reduce")).toEqual(["c.jpg"]);
    expect(status()).toBe('Cannot open "/d/gone.jpg": No such file or directory');
    expect(names("crop")).toEqual([]);
    // A folder is the tab's folder, with "All in the Folder" on; watermark is the page's merge tab.
    await act(async () => host.hostEmit(OPEN_FILES_EVENT, { tab: "watermark", files: [], folder: "/pics", notes: [] }));
    await settle();
    expect(shown()).toBe("WATERMARK");
    expect(names("merge")).toEqual(["a.png", "b.png", "c.png"]);
    expect(host.calls.find((c) => c.name === "get_folder_images")?.args.folder).toBe("/pics");
    expect(document.querySelector('[data-tab=merge] [data-label="All in the Folder"] .check')!.getAttribute("aria-checked")).toBe("true");
  });

  it("shows each tab's own status line, so one tab's news never covers another's", async () => {
    const host = mount({ replies: { get_image_info: (a: Record<string, unknown>) => info(String(a.path).slice(3), 200, 100) } });
    await settle();
    await act(async () => host.drop(["/d/x.png", "/d/y.png"]));
    await settle();
    expect(status()).toBe("2 images loaded");
    fireEvent.click(screen.getByText("REDUCE / RESIZE"));
    expect(status()).toBe("Ready");
    await act(async () => host.drop(["/d/z.png"]));
    await settle();
    expect(status()).toBe("1 image loaded");
    fireEvent.click(screen.getByText("CROP"));
    expect(status()).toBe("2 images loaded");
    fireEvent.click(screen.getByText("REDUCE / RESIZE"));
    expect(status()).toBe("1 image loaded");
  });

  it("keeps the load started last when an earlier one answers later", async () => {
    let release!: () => void;
    const slow = new Promise<void>((r) => (release = r));
    const host = mount({
      replies: {
        get_image_info: async (a: Record<string, unknown>) => {
          if (String(a.path).includes("slow")) await slow;
          return info(String(a.path).slice(3), 200, 100);
        },
      },
    });
    await settle();
    await act(async () => host.drop(["/d/slow.png"]));
    await act(async () => host.drop(["/d/fast.png"]));
    await settle();
    await act(async () => release());
    await settle();
    expect([...document.querySelectorAll(".row-name")].map((e) => e.textContent)).toEqual(["fast.png"]);
  });

  it("Space opens the preview with the crop, closes it again, and reports a failed hand-off", async () => {
    const slot: string[] = [];
    let failPut = false;
    const handoff: Handoff = {
      put: async (u) => {
        if (failPut) throw "The disk is full";
        slot.push(u);
      },
      take: async () => slot.at(-1) ?? null,
    };
    const host = mount(
      {
        replies: {
          open_file_dialog: "/pics/a.png",
          get_image_info: FOLDER[0],
          get_crop_preview: (a: Record<string, unknown>) => `data:image/png;base64,${a.x1}-${a.y2}`,
        },
      },
      handoff,
    );
    await settle();
    fireEvent.keyDown(window, { key: " " });
    await settle();
    expect(host.calls.some((c) => c.name === "get_crop_preview")).toBe(false);
    fireEvent.click(screen.getByText("Choose an Image"));
    await settle();
    fireEvent.click(row("Bottom-Right"));
    fireEvent.keyDown(window, { key: " " });
    await settle();
    expect(host.calls.find((c) => c.name === "get_crop_preview")!.args).toEqual({
      path: "/pics/a.png", x1: 500, y1: 300, x2: 1000, y2: 600, maxW: 1920, maxH: 1200,
    });
    expect(slot).toEqual(["data:image/png;base64,500-600"]);
    expect(host.openWebviews.get("preview")).toMatchObject({ url: "/preview", title: "Crop Preview", width: 1100, height: 800 });
    expect(status()).toBe("Ready");
    fireEvent.keyDown(window, { key: " " });
    await settle();
    expect(host.openWebviews.size).toBe(0);
    // Closed by its own button: the next Space opens at once.
    fireEvent.keyDown(window, { key: " " });
    await settle();
    await act(async () => host.destroyWindow("preview"));
    fireEvent.keyDown(window, { key: " " });
    await settle();
    expect(host.openWebviews.size).toBe(1);
    fireEvent.keyDown(window, { key: " " });
    await settle();
    failPut = true;
    fireEvent.keyDown(window, { key: " " });
    await settle();
    expect(status()).toBe("Preview error: The disk is full");
    expect(host.openWebviews.size).toBe(0);
    // Space on another tab does not reach the crop tab.
    fireEvent.click(screen.getByText("SETTINGS"));
    await settle(); // the settings tab's own questions as it shows are not the Space key's
    const before = host.calls.length;
    fireEvent.keyDown(window, { key: " " });
    await settle();
    expect(host.calls.length).toBe(before);
  });

  it("keeps the anchor when a step or typing leaves X or Y at 0", async () => {
    mount({ replies: { open_file_dialog: "/pics/a.png", get_image_info: FOLDER[0] } });
    await settle();
    fireEvent.click(screen.getByText("Choose an Image"));
    await settle();
    fireEvent.click(row("Bottom-Right"));
    fireEvent.click(screen.getByLabelText("X : max 500 down"));
    fireEvent.wheel(screen.getByLabelText("Y : max 300"), { deltaY: 100 });
    const y = screen.getByLabelText("Y : max 300");
    fireEvent.focus(y);
    fireEvent.change(y, { target: { value: "0" } });
    fireEvent.blur(y);
    expect(checked("Bottom-Right")).toBe(true);
    fireEvent.click(row("Center"));
    fireEvent.click(screen.getByLabelText("Y : max 300 down"));
    expect(checked("Center")).toBe(true);
  });

  it("drops folder statistics that answer after the folder was switched off or the tab was reset", async () => {
    const held: ((v: unknown) => void)[] = [];
    const stats = [{ min_width: 300, min_height: 200 }, { min_width: 640, min_height: 400 }];
    mount({
      replies: {
        open_file_dialog: "/pics/a.png",
        get_image_info: FOLDER[0],
        get_folder_images: FOLDER,
        get_folder_stats: () => new Promise((r) => held.push(r)),
      },
    });
    await settle();
    fireEvent.click(screen.getByText("Choose an Image"));
    await settle();
    fireEvent.click(row("All in the Folder"));
    await settle();
    fireEvent.click(row("All in the Folder"));
    fireEvent.click(row("All in the Folder"));
    await settle();
    await act(async () => held[1](stats[1]));
    expect(screen.getByText("Width: Max 640")).toBeTruthy();
    await act(async () => held[0](stats[0]));
    expect(screen.getByText("Width: Max 640")).toBeTruthy();

    fireEvent.click(row("All in the Folder"));
    fireEvent.click(row("All in the Folder"));
    await settle();
    fireEvent.click(cropTab().getByText("Reset"));
    await act(async () => held[2](stats[0]));
    fireEvent.click(screen.getByText("Choose an Image"));
    await settle();
    fireEvent.click(row("All in the Folder"));
    await settle();
    // The statistics dropped above would have said 300; until new ones answer, the listed images decide.
    expect(screen.getByText("Width: Max 640")).toBeTruthy();
  });

  it("Space pressed again before the preview is ready cancels it, and a held key does not repeat", async () => {
    let answer!: (v: string) => void;
    const host = mount({
      replies: {
        open_file_dialog: "/pics/a.png",
        get_image_info: FOLDER[0],
        get_crop_preview: () => new Promise((r) => (answer = r)),
      },
    }, { put: async () => {}, take: async () => null });
    await settle();
    fireEvent.click(screen.getByText("Choose an Image"));
    await settle();
    fireEvent.keyDown(window, { key: " " });
    fireEvent.keyDown(window, { key: " ", repeat: true });
    await settle();
    expect(host.calls.filter((c) => c.name === "get_crop_preview")).toHaveLength(1);
    expect(status()).toBe("Preview being made…");
    fireEvent.keyDown(window, { key: " " });
    await act(async () => answer("data:image/png;base64,AA"));
    await settle();
    expect(host.calls.some((c) => c.name === "webview.create")).toBe(false);
    expect(status()).toBe("Ready");

    fireEvent.keyDown(window, { key: " " });
    await settle();
    await act(async () => answer("data:image/png;base64,AA"));
    await settle();
    expect(host.openWebviews.size).toBe(1);
    fireEvent.keyDown(window, { key: " ", repeat: true });
    await settle();
    expect(host.openWebviews.size).toBe(1);
    fireEvent.keyDown(window, { key: " " });
    await settle();
    expect(host.openWebviews.size).toBe(0);
  });
});

describe("bulk jobs in the crop tab", () => {
  const dropped = ["/pics/a.png", "/pics/b.png", "/pics/c.png"];
  async function listed(bulk: FakeHostOptions["bulk"]) {
    const host = mount({ replies: { get_image_info: (a: Record<string, unknown>) => FOLDER.find((f) => f.path === a.path) }, bulk });
    await settle();
    await act(async () => host.drop(dropped));
    await settle();
    return host;
  }
  const cell = () => document.querySelector("[data-tab=crop] .apply-cell") as HTMLElement;
  const bar = () => cell().querySelector("[role=progressbar]");

  it("replaces APPLY by the bar and Cancel; after Cancel the status says what was written and no dialog opens", async () => {
    const host = await listed({ msPerTask: 400 });
    fireEvent.click(within(cell()).getByText("APPLY"));
    await settle();
    expect(within(cell()).queryByText("APPLY")).toBeNull();
    expect(bar()!.getAttribute("aria-valuemax")).toBe("3");
    await vi.waitFor(() => expect(bar()!.getAttribute("aria-valuenow")).toBe("1"), { timeout: 5000 });
    expect(status()).toBe("Cropping… 1 / 3");
    expect(parseFloat((bar()!.firstChild as HTMLElement).style.width)).toBeCloseTo(100 / 3);
    fireEvent.click(within(cell()).getByText("Cancel"));
    await settle();
    expect(within(cell()).getByText("Cancelling…")).toBeTruthy();
    expect((within(cell()).getByText("Cancel") as HTMLButtonElement).disabled).toBe(true);
    await vi.waitFor(() => expect(status()).toBe("Cancelled: 2 of 3 images cropped"), { timeout: 5000 });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(within(cell()).getByText("APPLY")).toBeTruthy();
    expect(host.calls.filter((c) => c.name === "batch.cancel")).toHaveLength(1);
  });

  it("lists the failed images with their causes under the count, the full path as the name's tooltip", async () => {
    await listed({
      msPerTask: 1,
      failures: { "/pics/a.png": "Is a directory (os error 21)", "/pics/c.png": "No space left on device (os error 28)" },
    });
    fireEvent.click(within(cell()).getByText("APPLY"));
    const dialog = await screen.findByRole("dialog", {}, { timeout: 20000 });
    expect(status()).toBe("1 of 3 images cropped");
    expect(within(dialog).getByText("1").className).toBe("done-number");
    expect(within(dialog).getByText("2 failed")).toBeTruthy();
    const rows = [...dialog.querySelectorAll(".done-failures-list li")].map((li) => [
      li.querySelector(".failure-name")!.textContent,
      li.querySelector(".failure-name")!.getAttribute("title"),
      li.querySelector(".failure-reason")!.textContent,
    ]);
    expect(rows).toEqual([
      ["a.png", "/pics/a.png", "Is a directory (os error 21)"],
      ["c.png", "/pics/c.png", "No space left on device (os error 28)"],
    ]);
    // The list comes after the count and its caption, before OK.
    const order = [...dialog.querySelectorAll(".done-number, .done-caption, .done-failures, .done-ok")].map((e) => e.className);
    expect(order).toEqual(["done-number", "done-caption", "done-failures", "done-ok"]);
  });

  it("ends the list with the failures the host only counted, and counts them in the head", () => {
    render(<CompletionDialog count={5} failures={[{ path: "/pics/a.png", reason: "r" }]} moreFailures={1000} onClose={() => {}} />);
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByText("1001 failed")).toBeTruthy();
    expect(dialog.querySelectorAll(".done-failures-list li")).toHaveLength(1);
    expect(dialog.querySelector(".done-failures-more")?.textContent).toBe("and 1000 more");
  });

  it("shows a job without failures as before, and a failed single job's cause in the status line after its text", async () => {
    const host = await listed({ msPerTask: 1 });
    fireEvent.click(within(cell()).getByText("APPLY"));
    const dialog = await screen.findByRole("dialog");
    expect(dialog.querySelector(".done-failures")).toBeNull();
    fireEvent.click(within(dialog).getByText("OK"));

    host.setBulk({ failures: { "/pics/a.png": "Permission denied (os error 13)" } });
    fireEvent.click(row("One by one"));
    fireEvent.click(within(cell()).getByText("APPLY"));
    await vi.waitFor(() => expect(status()).toBe("Failed to crop: a.png — Permission denied (os error 13)"));
    expect(screen.getByTestId("status").getAttribute("title")).toBe("Failed to crop: /pics/a.png — Permission denied (os error 13)");
    expect(screen.queryByRole("dialog")).toBeNull();
    // The next status has no cause: its tooltip is its own text again.
    fireEvent.click(row("All in the Folder"));
    fireEvent.click(within(document.querySelector("[data-tab=crop]") as HTMLElement).getByText("Reset"));
    expect(screen.getByTestId("status").getAttribute("title")).toBe("Ready");
  });
});

describe("photo settings across the tabs", () => {
  // Stored 1000 × 600 and tagged to be turned a quarter: 600 × 1000 when asked upright.
  const photoInfo = (a: Record<string, unknown>) =>
    a.upright ? { ...info("phone.jpg", 600, 1000), orientation: 6 } : info("phone.jpg", 1000, 600);

  it("loads the stored switches, sends them with every command, and re-lists upright when switched", async () => {
    const host = mount({
      store: { "settings.json": { uprightPhotos: false, keepPhotoData: true, keepDates: true } },
      replies: {
        open_file_dialog: "/pics/phone.jpg",
        get_image_info: photoInfo,
        get_crop_preview: "data:image/png;base64,",
        crop_single: "/pics/crp_pics/phone.jpg",
      },
    });
    await settle();
    expect([checked("Turn photos upright (camera orientation)"), checked("Keep colour profile and camera data")]).toEqual([false, true]);
    fireEvent.click(screen.getByText("Choose an Image"));
    await settle();
    expect(screen.getByText("Width: Max 1000")).toBeTruthy();
    fireEvent.click(cropTab().getByText("APPLY"));
    await settle();
    fireEvent.click(screen.getByText("OK"));
    expect(host.calls.filter((c) => c.name === "crop_single")[0].args.task).toEqual({
      src_path: "/pics/phone.jpg", x1: 0, y1: 0, x2: 500, y2: 300, save_path: "/pics/crp_pics/phone.jpg", keep_metadata: true, keep_dates: true,
    });

    // Upright on: the photo is listed again at its upright size and the crop starts over in that frame.
    fireEvent.click(row("Turn photos upright (camera orientation)"));
    await settle();
    expect(switches(host)).toEqual({ keepPhotoData: true, keepDates: true, uprightPhotos: true });
    expect(host.calls.filter((c) => c.name === "get_image_info").at(-1)!.args).toEqual({ path: "/pics/phone.jpg", upright: true });
    expect(document.querySelector("[data-tab=crop] .row")!.textContent).toContain("600×1000");
    expect(screen.getByText("Width: Max 600")).toBeTruthy();
    expect((screen.getByLabelText("Width: Max 600") as HTMLInputElement).value).toBe("300");
    fireEvent.keyDown(window, { key: " " });
    await settle();
    expect(host.calls.find((c) => c.name === "get_crop_preview")!.args).toMatchObject({ x2: 300, y2: 500, upright: true });
    fireEvent.click(row("Keep colour profile and camera data"));
    fireEvent.click(cropTab().getByText("APPLY"));
    await settle();
    expect(host.calls.filter((c) => c.name === "crop_single")[1].args.task).toEqual({
      src_path: "/pics/phone.jpg", x1: 0, y1: 0, x2: 300, y2: 500, save_path: "/pics/crp_pics/phone.jpg", upright: true, keep_dates: true,
    });
  });
});

describe("the status line's words", () => {
  it.each([
    [{ text: "3 Images Saved" }, "3 Images Saved", "3 Images Saved"],
    [
      { text: "Failed to merge: /pics/été 2024/base.png", tooltip: "The turned watermark would exceed the memory limit" },
      "Failed to merge: base.png — The turned watermark would exceed the memory limit",
      "Failed to merge: /pics/été 2024/base.png — The turned watermark would exceed the memory limit",
    ],
    [{ text: "Failed to crop: a.png", tooltip: "Is a directory (os error 21)" }, "Failed to crop: a.png — Is a directory (os error 21)", "Failed to crop: a.png — Is a directory (os error 21)"],
    [{ text: "Restored 1 original (2 not restored)", tooltip: "a.jpg: gone\nb.jpg: changed" }, "Restored 1 original (2 not restored)", "Restored 1 original (2 not restored)\na.jpg: gone\nb.jpg: changed"],
  ])("%o", (status, line, title) => {
    expect(statusShown(status)).toEqual({ line, title });
  });
});
