import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { HostProvider, createFakeHost } from "../host";
import type { CropTask, FakeHost, FakeReplies, ImageInfo } from "../host";
import type { Handoff } from "../preview/handoff";
import { CropTab } from "./CropTab";
import { imageInfo } from "../worktab/testImages";

afterEach(cleanup);

const info = imageInfo;
const WIDE = info("/pics/wide.png", 3024, 2016);
const MID = info("/pics/mid.png", 1000, 600);
const TINY = info("/pics/tiny.png", 1, 1);
const known = [WIDE, MID, TINY];

function mount(replies: FakeReplies = {}) {
  const statuses: string[] = [];
  const host: FakeHost = createFakeHost({
    replies: {
      open_file_dialog: WIDE.path,
      get_image_info: (a: Record<string, unknown>) => known.find((k) => k.path === a.path),
      get_folder_images: known,
      get_folder_stats: { min_width: 1, min_height: 1, max_width: 3024, max_height: 2016, count: 3 },
      crop_single: (a: Record<string, unknown>) => (a.task as CropTask).save_path,
      crop_bulk: (a: Record<string, unknown>) => (a.tasks as unknown[]).length,
      get_crop_preview: "data:image/png;base64,AA",
      ...replies,
    },
  });
  const handoff: Handoff = { put: async () => {}, take: async () => null };
  render(
    <HostProvider host={host}>
      <CropTab active onStatus={(s) => statuses.push(s)} handoff={handoff} />
    </HostProvider>,
  );
  return { host, status: () => statuses.at(-1) };
}

const settle = () => act(async () => {});
const row = (label: string) => document.querySelector(`[data-label="${label}"]`) as HTMLElement;
const anchored = (label: string) => row(label).querySelector(".check")!.getAttribute("aria-checked") === "true";
// The spin field whose label starts with `start`, its label and its value.
const spin = (start: string) => {
  const el = [...document.querySelectorAll<HTMLInputElement>("input.spin-field")].find((f) => f.getAttribute("aria-label")!.startsWith(start))!;
  return { el, label: el.getAttribute("aria-label"), value: el.value };
};
function type(start: string, value: number) {
  const { el } = spin(start);
  fireEvent.focus(el);
  fireEvent.change(el, { target: { value: String(value) } });
  fireEvent.blur(el);
}
async function choose() {
  fireEvent.click(screen.getByText("Choose an Image"));
  await settle();
}
const sent = (host: FakeHost) => {
  const bulk = host.calls.filter((c) => c.name === "crop_bulk").at(-1);
  if (bulk) return (bulk.args as { tasks: CropTask[] }).tasks;
  return [(host.calls.filter((c) => c.name === "crop_single").at(-1)!.args as { task: CropTask }).task];
};

describe("crop values follow a range that shrinks", () => {
  // Each case: the step, what the fields then show, and the images the crop was sized for (the folder's, or the
  // current image of a list the user put together).
  it.each<[string, () => Promise<void>, { width: string; w: string; x: string; topLeft: boolean }, ImageInfo[]]>([
    [
      "All in the Folder over a folder whose smallest image is 1 × 1",
      async () => {
        fireEvent.click(row("All in the Folder"));
        await settle();
      },
      { width: "Width: Max 1", w: "1", x: "0", topLeft: true },
      known,
    ],
    [
      "a wider crop leaves less room for X",
      async () => {
        type("X :", 1000);
        type("Width:", 2900);
      },
      { width: "Width: Max 3024", w: "2900", x: "124", topLeft: false },
      [WIDE],
    ],
    [
      "a negative X when Size constraints is switched back on",
      async () => {
        fireEvent.click(row("Size constraints:"));
        type("X :", -120);
        fireEvent.click(row("Size constraints:"));
      },
      { width: "Width: Max 3024", w: "1512", x: "0", topLeft: true },
      [WIDE],
    ],
    [
      "a custom crop when a smaller image becomes current",
      async () => {
        type("Width:", 3000);
        fireEvent.keyDown(window, { key: "ArrowDown" });
      },
      { width: "Width: Max 1000", w: "1000", x: "0", topLeft: true },
      [MID],
    ],
  ])("%s", async (_, step, want, sizedFor) => {
    const { host } = mount();
    // The wide image current, a smaller one below it.
    await act(async () => host.drop([WIDE.path, MID.path]));
    await settle();
    await step();
    await settle();
    expect({ width: spin("Width:").label, w: spin("Width:").value, x: spin("X :").value, topLeft: anchored("Top-Left") }).toEqual(want);
    // What APPLY sends is what the fields show, and with Size constraints on it stays inside the images it was
    // sized for.
    fireEvent.click(screen.getByText("APPLY"));
    await settle();
    const tasks = sent(host);
    expect(tasks[0].x2 - tasks[0].x1).toBe(Number(want.w));
    for (const im of sizedFor) {
      const t = tasks.find((k) => k.src_path === im.path)!;
      expect([t.x1 >= 0, t.y1 >= 0, t.x2 <= im.width, t.y2 <= im.height]).toEqual([true, true, true, true]);
    }
  });

  it("fits a folder's listed images while its statistics have not answered", async () => {
    const { host } = mount({ get_folder_stats: () => new Promise(() => {}) });
    await choose();
    fireEvent.click(row("All in the Folder"));
    await settle();
    expect(spin("Width:").label).toBe("Width: Max 1");
    fireEvent.click(screen.getByText("APPLY"));
    await settle();
    expect(sent(host).map((t) => [t.x2 - t.x1, t.y2 - t.y1])).toEqual([[1, 1], [1, 1], [1, 1]]);
  });
});

describe("the preview keys", () => {
  // Space once, with the answer held: the preview is being made.
  async function making(replies: FakeReplies = {}) {
    let answer!: (url: string) => void;
    const m = mount({ get_crop_preview: () => new Promise<string>((r) => (answer = r)), ...replies });
    await act(async () => m.host.drop([WIDE.path, MID.path]));
    await settle();
    fireEvent.keyDown(window, { key: " " });
    await settle();
    return { ...m, answer: (u = "data:image/png;base64,AA") => act(async () => answer(u)) };
  }
  const note = () => document.querySelector(".preview-area .preview-note")?.textContent ?? null;
  const created = (host: FakeHost) => host.calls.filter((c) => c.name === "webview.create").length;

  it("shows at once that the preview is being made, in the preview area and the status line", async () => {
    const m = await making();
    expect(note()).toBe("Preview being made…");
    expect(m.status()).toBe("Preview being made…");
    await m.answer();
    await settle();
    expect(note()).toBeNull();
    expect(created(m.host)).toBe(1);
    expect(m.status()).toBe("Ready");
  });

  it.each<[string, () => void]>([
    ["Space again", () => fireEvent.keyDown(window, { key: " " })],
    ["Escape", () => fireEvent.keyDown(window, { key: "Escape" })],
    ["another image", () => fireEvent.keyDown(window, { key: "ArrowDown" })],
    ["another image by a click", () => fireEvent.click(screen.getByText("mid.png"))],
  ])("%s while it is being made withdraws it: its answer opens nothing", async (_, withdraw) => {
    const m = await making();
    withdraw();
    await settle();
    expect(note()).toBeNull();
    expect(m.status()).toBe("Ready");
    await m.answer();
    await settle();
    expect(created(m.host)).toBe(0);
  });

  it.each<[string, () => HTMLElement]>([
    ["the search field", () => screen.getByLabelText("Search")],
    ["a spin box", () => spin("Width:").el],
  ])("Space and Escape typed in %s stay there", async (_, focus) => {
    const m = mount();
    await act(async () => m.host.drop([WIDE.path, MID.path]));
    await settle();
    const field = focus();
    field.focus();
    for (const key of [" ", "Escape"]) {
      const typed = fireEvent.keyDown(field, { key });
      // Not taken by the page: the field gets its blank (a key whose default is prevented types nothing).
      if (key === " ") expect(typed).toBe(true);
    }
    await settle();
    expect(m.host.calls.filter((c) => c.name === "get_crop_preview")).toEqual([]);
  });

  it("Space over the completion dialog does not reach the page behind it", async () => {
    const m = mount();
    await choose();
    fireEvent.click(screen.getByText("APPLY"));
    await settle();
    const dialog = screen.getByRole("dialog");
    fireEvent.keyDown(window, { key: " " });
    fireEvent.keyDown(within(dialog).getByText("OK"), { key: " " });
    await settle();
    expect(m.host.calls.filter((c) => c.name === "get_crop_preview")).toEqual([]);
    fireEvent.click(within(dialog).getByText("OK"));
    fireEvent.keyDown(window, { key: " " });
    await settle();
    expect(m.host.calls.filter((c) => c.name === "get_crop_preview")).toHaveLength(1);
  });
});

describe("crop ratios", () => {
  const pick = async (ratio: string) => {
    fireEvent.change(screen.getByRole("combobox", { name: "Ratio" }), { target: { value: ratio } });
    await settle();
  };
  const size = () => [spin("Width").value, spin("Height").value];

  it("sets the largest rectangle of the ratio, keeps it while a side is typed, and frees it again", async () => {
    mount();
    await choose(); // 3024 × 2016
    await pick("16:9");
    expect(size()).toEqual(["3024", "1701"]);
    await pick("9:16");
    expect(size()).toEqual(["1134", "2016"]);
    await pick("image");
    expect(size()).toEqual(["3024", "2016"]);
    await pick("1:1");
    type("Width", 500);
    await settle();
    expect(size()).toEqual(["500", "500"]);
    type("Height", 3000); // more than the image: both come down to the largest square
    await settle();
    expect(size()).toEqual(["2016", "2016"]);
    await pick("free");
    type("Width", 300);
    await settle();
    expect(size()).toEqual(["300", "2016"]);
  });

  it("gives a newly chosen image the largest rectangle of the chosen ratio", async () => {
    const { host } = mount();
    await choose();
    await pick("16:9");
    host.setReply("open_file_dialog", MID.path);
    await choose(); // 1000 × 600
    expect(size()).toEqual(["1000", "563"]);
  });

  it("fits the folder's smallest image with All in the Folder, keeping the ratio's shape", async () => {
    const { host } = mount({
      get_folder_images: [WIDE, MID],
      get_folder_stats: { min_width: 1000, min_height: 600, max_width: 3024, max_height: 2016, count: 2 },
    });
    await choose();
    await pick("4:5");
    expect(size()).toEqual(["1613", "2016"]);
    fireEvent.click(row("All in the Folder"));
    await settle();
    await settle();
    // The larger size comes down to the folder's bound with its shape kept; the statistics that gave it also
    // gave the status line its counts, from one walk of the folder.
    expect(size()).toEqual(["480", "600"]);
    expect(host.calls.filter((c) => c.name === "get_folder_stats")).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "APPLY" }));
    await settle();
    expect(sent(host).map((t) => [t.x2 - t.x1, t.y2 - t.y1])).toEqual([
      [480, 600],
      [480, 600],
    ]);
  });
});
