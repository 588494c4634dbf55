import { act, cleanup, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { HostProvider, createFakeHost } from "../host";
import type { FakeHost, FakeHostOptions, ImageInfo } from "../host";
import { PHOTOS_OFF, PhotoProvider } from "../photos/options";
import type { PhotoOptions } from "../photos/options";
import type { Handoff } from "../preview/handoff";
import { BASE_DIR_KEY, WM_DIR_KEY } from "./folders";
import { useWatermarkPicture } from "./useWatermarkPicture";
import { WatermarkTab } from "./WatermarkTab";
import { imageInfo } from "../worktab/testImages";

beforeEach(() => localStorage.clear());
afterEach(cleanup);

const info = imageInfo;
const FOLDER = [info("/pics/a.png", 1000, 800), info("/pics/b.png", 500, 400), info("/pics/c.png", 400, 1000)];
const LOGO = info("/marks/logo.png", 400, 200);
const DROPPED = info("/elsewhere/x.png", 10, 10);
const known = [...FOLDER, LOGO, DROPPED];

// The dialog answers the paths queued in `answers`, one per call.
function mount(opts: FakeHostOptions = {}, answers: string[] = []) {
  const statuses: string[] = [];
  const slot: string[] = [];
  const handoff: Handoff = { put: async (u) => void slot.push(u), take: async () => slot.at(-1) ?? null };
  const host = createFakeHost({
    ...opts,
    replies: {
      open_file_dialog: () => answers.shift() ?? null,
      get_image_info: (a: Record<string, unknown>) => {
        const found = known.find((k) => k.path === a.path);
        if (!found) throw "Cannot open " + a.path;
        return found;
      },
      get_folder_images: FOLDER,
      get_image_data_url: "data:image/png;base64,AAAA",
      merge_bulk: (a: Record<string, unknown>) => (a.tasks as unknown[]).length,
      merge_single: (a: Record<string, unknown>) => (a.task as { save_path: string }).save_path,
      ...opts.replies,
    },
  });
  render(
    <HostProvider host={host}>
      <WatermarkTab active onStatus={(s) => statuses.push(s)} handoff={handoff} />
    </HostProvider>,
  );
  return { host, status: () => statuses.at(-1), slot };
}

const settle = () => act(async () => {});
const row = (label: string) => document.querySelector(`[data-label="${label}"]`) as HTMLElement;
const checked = (label: string) => row(label).querySelector("[aria-checked]")!.getAttribute("aria-checked") === "true";
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
// Typed, then the field is left, as a user does before pressing anything else.
function type(label: string, value: number) {
  fireEvent.change(field(label), { target: { value: String(value) } });
  fireEvent.blur(field(label));
}
const calls = (host: FakeHost, name: string) => host.calls.filter((c) => c.name === name);
const apply = () => screen.getByText("APPLY") as HTMLButtonElement;

async function chooseBase() {
  fireEvent.click(screen.getByText("Choose Base Image"));
  await settle();
}
async function chooseWatermark() {
  fireEvent.click(screen.getByText(/Choose Watermark|\.png$/, { selector: ".btn-text" }));
  await settle();
}
async function folderAndWatermark() {
  const m = mount({}, ["/pics/a.png", "/marks/logo.png"]);
  await chooseBase();
  fireEvent.click(row("All in the Folder"));
  await settle();
  await chooseWatermark();
  return m;
}

describe("watermark tab: choosing files", () => {
  it("remembers the base and watermark folders apart and opens each dialog there; drops change neither", async () => {
    const { host, status } = mount({}, ["/pics/a.png", "/marks/logo.png", "/pics/b.png", "/marks/logo.png"]);
    await chooseBase();
    await chooseWatermark();
    expect(status()).toBe("Watermark: logo.png");
    const button = screen.getByTitle("/marks/logo.png");
    expect(button.textContent).toBe("logo.png");
    expect(button.className).toContain("chosen");
    expect([localStorage.getItem(BASE_DIR_KEY), localStorage.getItem(WM_DIR_KEY)]).toEqual(["/pics", "/marks"]);

    await act(async () => host.drop([DROPPED.path]));
    expect(screen.getByText("x.png")).toBeTruthy();
    await chooseBase();
    await chooseWatermark();
    expect(calls(host, "open_file_dialog").map((c) => c.args)).toEqual([{}, {}, { dir: "/pics" }, { dir: "/marks" }]);
    expect(localStorage.getItem(BASE_DIR_KEY)).toBe("/pics");
  });

  it("keeps everything as it was when the watermark cannot be read, and Reset keeps the folders", async () => {
    const { status } = mount({}, ["/pics/a.png", "/marks/logo.png", "/marks/broken.png"]);
    await chooseBase();
    await chooseWatermark();
    await chooseWatermark();
    expect(status()).toBe("Info error: Cannot open /marks/broken.png");
    expect(screen.getByTitle("/marks/logo.png")).toBeTruthy();
    expect(localStorage.getItem(WM_DIR_KEY)).toBe("/marks");

    type("Tilt X°", 30);
    fireEvent.click(row("Mirror"));
    fireEvent.click(screen.getByText("Reset"));
    expect(status()).toBe("Ready");
    expect(screen.getByText("Choose Watermark")).toBeTruthy();
    expect(field("Tilt X°").value).toBe("0");
    expect(checked("Mirror")).toBe(false);
    expect((screen.getByText("Reset") as HTMLButtonElement).disabled).toBe(true);
    expect(localStorage.getItem(WM_DIR_KEY)).toBe("/marks");
  });
});

describe("watermark tab: controls", () => {
  it("disables every control without images and enables APPLY only with a watermark and a box", async () => {
    mount({}, ["/marks/logo.png", "/pics/a.png"]);
    expect(field("Width %").disabled).toBe(true);
    expect(row("Mirror").className).toContain("disabled");
    expect(row("Keep ratio").className).toContain("disabled");
    await chooseWatermark();
    expect((screen.getByText("Reset") as HTMLButtonElement).disabled).toBe(false);
    expect(apply().disabled).toBe(true);
    await chooseBase();
    expect(apply().disabled).toBe(false);
    expect(field("Height %").disabled).toBe(true);
    fireEvent.click(row("Keep ratio"));
    expect(field("Height %").disabled).toBe(false);
    fireEvent.click(row("Mirror"));
    expect(checked("Mirror")).toBe(true);
  });

  it("frees the anchor from X/Y and returns to Bottom-Right at 0/0; a preset clears position and padding", async () => {
    await folderAndWatermark();
    type("X", 10); // the padding's X while Bottom-Right is set
    expect(field("X").value).toBe("10");
    type("X % : max 100 %", 40);
    expect(checked("Bottom-Right")).toBe(false);
    expect(screen.queryByText("Padding")).toBeNull();
    type("X % : max 100 %", 0);
    expect(checked("Bottom-Right")).toBe(true);
    expect(field("X").value).toBe("10");
    fireEvent.click(row("Top-Left"));
    expect(field("X").value).toBe("0");
    fireEvent.click(row("Center"));
    expect(screen.queryByText("Padding")).toBeNull();
  });
});

describe("watermark tab: master and result view", () => {
  it("badges the master, labels the canvas by view and takes the wheel only in master view", async () => {
    await folderAndWatermark();
    const badges = () => [...document.querySelectorAll(".row")].map((r) => !!r.querySelector(".badge"));
    expect(badges()).toEqual([true, false, false]);
    expect(screen.getByText("Master — drag to position")).toBeTruthy();
    const canvas = () => screen.getByTestId("wm-canvas");
    const wheel = (deltaY: number) => fireEvent.wheel(canvas(), { deltaY });
    expect(wheel(-100)).toBe(false); // taken: the page does not scroll
    expect(field("Opacity %").value).toBe("100");
    wheel(100);
    wheel(100);
    expect(field("Opacity %").value).toBe("90");

    fireEvent.click(screen.getByText("b.png"));
    expect(screen.getByText("Result preview")).toBeTruthy();
    expect(wheel(100)).toBe(true);
    expect(field("Opacity %").value).toBe("90");

    fireEvent.click(row("One by one"));
    expect(badges()).toEqual([false, false, false]);
    expect(screen.getByText("Master — drag to position")).toBeTruthy();
    wheel(100);
    expect(field("Opacity %").value).toBe("85");
  });
});

describe("watermark tab: APPLY and Space", () => {
  it("sends one task per image with its own box and scaled padding; an in-place success fetches the pictures again", async () => {
    const { host, status } = await folderAndWatermark();
    fireEvent.click(row("Keep original files"));
    type("X", 20);
    type("Y", 10);
    type("Opacity %", 55);
    type("Tilt Y°", -30);
    fireEvent.click(row("Mirror"));
    const fetched = calls(host, "get_image_data_url").length;
    fireEvent.click(apply());
    await settle();
    const args = calls(host, "merge_bulk")[0].args as { tasks: Record<string, unknown>[]; outputFolder: string; keepOriginal: boolean };
    expect([args.outputFolder, args.keepOriginal]).toEqual(["", false]);
    const common = { wm_path: "/marks/logo.png", opacity: 0.55, rotate_z: 0, rotate_x: 0, rotate_y: -30, mirror: true, perspective: 4 };
    expect(args.tasks).toEqual([
      { base_path: "/pics/a.png", ...common, wm_w: 300, wm_h: 150, x: 680, y: 640, save_path: "/pics/a.png" },
      // Shorter side 400 of the master's 800: half the padding.
      { base_path: "/pics/b.png", ...common, wm_w: 150, wm_h: 75, x: 340, y: 320, save_path: "/pics/b.png" },
      { base_path: "/pics/c.png", ...common, wm_w: 120, wm_h: 60, x: 270, y: 935, save_path: "/pics/c.png" },
    ]);
    expect(status()).toBe("3 of 3 images merged");
    expect(screen.getByRole("dialog").textContent).toContain("Images Saved");
    expect(calls(host, "get_image_data_url").length).toBe(fetched + 1);
  });

  it("warns on the canvas when the back end would refuse the turned watermark, and keeps APPLY for the images that fit", async () => {
    await folderAndWatermark();
    type("Width %", 100);
    const warning = () => screen.queryByRole("alert")?.textContent ?? null;
    for (const [tiltX, tiltY, depth, refused] of [
      [30, 0, 4, false],
      [80, 80, 1, true], // the corners come close to the viewer: the turned picture grows past one image's memory
      [0, 0, 1, false],
    ] as const) {
      type("Tilt X°", tiltX);
      type("Tilt Y°", tiltY);
      type("Depth", depth);
      await settle();
      if (refused) expect(warning()).toMatch(/^The turned watermark is too large: \d+ × \d+ pixels need \d+ MiB, more than the 512 MiB one image may use$/);
      else expect(warning()).toBeNull();
      expect(apply().disabled).toBe(false);
    }
  });

  it("with One by one writes the current image with the padding as set, into mrg_pics", async () => {
    const { host, status } = await folderAndWatermark();
    fireEvent.click(row("One by one"));
    fireEvent.click(screen.getByText("b.png"));
    type("X", 20);
    fireEvent.click(apply());
    await settle();
    const task = calls(host, "merge_single")[0].args.task as Record<string, unknown>;
    expect(task).toMatchObject({ base_path: "/pics/b.png", wm_w: 150, wm_h: 75, x: 330, y: 325, save_path: "/pics/mrg_pics/b.png" });
    expect(status()).toBe("Saved: b.png");
    // Originals kept: nothing is fetched again.
    expect(calls(host, "get_image_data_url").length).toBe(1);
  });

  it("a watermark picture that cannot be fetched leaves APPLY and Space working", async () => {
    const { host, status, slot } = mount(
      {
        replies: {
          get_image_data_url: () => Promise.reject("Unsupported colour type"),
          get_merge_preview: (a: Record<string, unknown>) => `data:image/png;base64,${a.x}-${a.y}`,
        },
      },
      ["/pics/a.png", "/marks/logo.png"],
    );
    await chooseBase();
    await chooseWatermark();
    expect(status()).toBe("Watermark preview error: Unsupported colour type");
    expect(apply().disabled).toBe(false);
    // Only the padding changes: the preview shows the new padded place.
    type("X", 20);
    type("Y", 10);
    fireEvent.keyDown(window, { key: " " });
    await settle();
    expect(calls(host, "get_merge_preview")[0].args).toEqual({
      basePath: "/pics/a.png", wmPath: "/marks/logo.png", wmW: 300, wmH: 150, x: 680, y: 640, opacity: 1,
      rotateZ: 0, rotateX: 0, rotateY: 0, mirror: false, perspective: 4, maxW: 1920, maxH: 1200,
    });
    expect(slot).toEqual(["data:image/png;base64,680-640"]);
    expect(host.openWebviews.get("preview")).toMatchObject({ title: "Merge Preview" });
    fireEvent.click(apply());
    await settle();
    expect(calls(host, "merge_single")).toHaveLength(1);
  });
});

describe("watermark tab: the preview while it is being made", () => {
  it.each([" ", "Escape"])("%j withdraws it: the answer opens no window", async (key) => {
    let answer!: (url: string) => void;
    const { host, status } = mount({ replies: { get_merge_preview: () => new Promise<string>((r) => (answer = r)) } }, [
      "/pics/a.png",
      "/marks/logo.png",
    ]);
    await chooseBase();
    await chooseWatermark();
    fireEvent.keyDown(window, { key: " " });
    await settle();
    expect(status()).toBe("Preview being made…");
    expect(document.querySelector(".preview-note")?.textContent).toBe("Preview being made…");
    fireEvent.keyDown(window, { key });
    await settle();
    expect(document.querySelector(".preview-note")).toBeNull();
    await act(async () => answer("data:image/png;base64,AA"));
    await settle();
    expect(calls(host, "webview.create")).toEqual([]);
    expect(status()).toBe("Ready");
  });
});

describe("watermark picture", () => {
  it("drops an answer for an earlier watermark or reload, and clears at once on a change", async () => {
    const pending = new Map<string, (url: string) => void>();
    const host = createFakeHost({
      replies: { get_image_data_url: (a: Record<string, unknown>) => new Promise((r) => pending.set(String(a.path), r)) },
    });
    const { result, rerender } = renderHook(({ wm, reload }) => useWatermarkPicture(host, wm, reload, () => {}), {
      initialProps: { wm: LOGO as ImageInfo | null, reload: 1 },
    });
    const other = info("/marks/other.png", 100, 100);
    await settle();
    rerender({ wm: other, reload: 2 });
    await settle();
    await act(async () => pending.get("/marks/other.png")!("data:new"));
    await act(async () => pending.get("/marks/logo.png")!("data:old"));
    expect(result.current).toEqual({ key: "/marks/other.png?v=2", url: "data:new" });
    rerender({ wm: other, reload: 3 });
    expect(result.current).toBeNull();
    rerender({ wm: null, reload: 3 });
    expect(result.current).toBeNull();
  });
});

describe("photo settings", () => {
  // The logo is stored 400 × 200 and tagged to be turned a quarter: 200 × 400 upright.
  const upright = (a: Record<string, unknown>) => {
    const found = known.find((k) => k.path === a.path)!;
    if (!a.upright) return found;
    return found === LOGO ? { ...LOGO, width: 200, height: 400, orientation: 6 } : { ...found, orientation: 1 };
  };

  it("asks for every picture, size and preview upright while the switch is on, and again when it changes", async () => {
    const answers = ["/pics/a.png", "/marks/logo.png"];
    const slot: string[] = [];
    const host = createFakeHost({
      replies: {
        open_file_dialog: () => answers.shift() ?? null,
        get_image_info: upright,
        get_image_data_url: "data:image/png;base64,AAAA",
        get_merge_preview: "data:image/png;base64,BBBB",
        merge_single: (a: Record<string, unknown>) => (a.task as { save_path: string }).save_path,
      },
    });
    const page = (photos: PhotoOptions) => (
      <HostProvider host={host}>
        <PhotoProvider value={photos}>
          <WatermarkTab active onStatus={() => {}} handoff={{ put: async (u) => void slot.push(u), take: async () => null }} />
        </PhotoProvider>
      </HostProvider>
    );
    const r = render(page({ upright: true, keepData: false }));
    await chooseBase();
    await chooseWatermark();
    fireEvent.keyDown(window, { key: " " });
    await settle();
    fireEvent.click(apply());
    await settle();
    expect(calls(host, "get_image_info").map((c) => c.args)).toEqual([
      { path: "/pics/a.png", upright: true },
      { path: "/marks/logo.png", upright: true },
    ]);
    expect(calls(host, "get_image_data_url").map((c) => c.args)).toEqual([{ path: "/marks/logo.png", upright: true }]);
    expect(calls(host, "get_merge_preview")[0].args).toMatchObject({ wmW: 300, wmH: 600, upright: true });
    // 30 % of the 1000 px width, and the upright logo's 1 : 2 for the height.
    expect(calls(host, "merge_single")[0].args.task).toMatchObject({ wm_w: 300, wm_h: 600, upright: true });

    r.rerender(page(PHOTOS_OFF));
    await settle();
    await settle();
    expect(calls(host, "get_image_info").slice(2).map((c) => c.args)).toEqual(
      expect.arrayContaining([{ path: "/pics/a.png" }, { path: "/marks/logo.png" }]),
    );
    expect(calls(host, "get_image_data_url").at(-1)!.args).toEqual({ path: "/marks/logo.png" });
    fireEvent.click(screen.getByText("OK"));
    fireEvent.click(apply());
    await settle();
    const task = calls(host, "merge_single")[1].args.task as Record<string, unknown>;
    expect([task.wm_w, task.wm_h, "upright" in task]).toEqual([300, 150, false]);
  });
});
