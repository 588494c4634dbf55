// The shared flow as each of the three work tabs has it: the same rules hold in every one.
import { act, cleanup, fireEvent, render, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { Frame } from "../frame/Frame";
import { HostProvider, createFakeHost } from "../host";
import type { FakeHost, ImageInfo } from "../host";

afterEach(cleanup);

const info = (name: string, width: number, height: number, file_size: string): ImageInfo => ({ name, path: "/pics/" + name, width, height, file_size });

interface TabCase {
  id: "crop" | "merge" | "reduce";
  label: string;
  choose: string;
  // Makes APPLY available once an image is listed (the watermark tab needs its watermark, the reduce tab a change).
  ready: (tab: ReturnType<typeof within>) => Promise<void>;
}
const TABS: TabCase[] = [
  { id: "crop", label: "CROP", choose: "Choose an Image", ready: async () => {} },
  {
    id: "merge",
    label: "WATERMARK",
    choose: "Choose Base Image",
    ready: async (tab) => {
      fireEvent.click(tab.getByText("Choose Watermark"));
      await settle();
    },
  },
  {
    id: "reduce",
    label: "REDUCE / RESIZE",
    choose: "Choose Image",
    ready: async (tab) => {
      fireEvent.click(tab.getByText("PNG"));
    },
  },
];
const settle = () => act(async () => {});

// The disk as the fake host reads it; a job writing over an image leaves it at `after`.
function mount(after: ImageInfo) {
  const disk = new Map<string, ImageInfo>([
    ["/pics/a.png", info("a.png", 1000, 600, "2.24 MB")],
    ["/pics/b.png", info("b.png", 800, 400, "1.00 MB")],
    ["/marks/logo.png", { ...info("logo.png", 400, 200, "5.00 KB"), path: "/marks/logo.png" }],
  ]);
  const dialog = ["/pics/a.png", "/marks/logo.png"];
  type Task = { src_path?: string; base_path?: string; save_path: string };
  const write = (t: Task) => {
    const src = t.src_path ?? t.base_path!;
    if (t.save_path === src) disk.set(src, { ...after, name: disk.get(src)!.name, path: src });
    return t.save_path;
  };
  const single = (a: Record<string, unknown>) => write(a.task as Task);
  const host: FakeHost = createFakeHost({
    replies: {
      open_file_dialog: () => dialog.shift() ?? null,
      get_image_info: (a: Record<string, unknown>) => disk.get(String(a.path)),
      get_folder_images: () => [...disk.values()].filter((d) => d.path.startsWith("/pics/")),
      get_folder_stats: { min_width: 800, min_height: 400, max_width: 1000, max_height: 600, count: 2 },
      get_image_data_url: "data:image/png;base64,AAAA",
      crop_single: single,
      merge_single: single,
      reduce_single: single,
    },
  });
  render(
    <HostProvider host={host}>
      <Frame />
    </HostProvider>,
  );
  return host;
}

async function open(t: TabCase) {
  fireEvent.click(document.querySelector(".tab-bar")!.querySelector(`button:nth-child(${TABS.indexOf(t) + 1})`)!);
  const tab = within(document.querySelector(`[data-tab=${t.id}]`) as HTMLElement);
  fireEvent.click(tab.getByText(t.choose));
  await settle();
  await t.ready(tab);
  return tab;
}

describe.each(TABS)("$label tab", (t) => {
  it("while its job runs, Reset, Choose and the folder switch are off, and loads are refused", async () => {
    const host = mount(info("a.png", 1000, 600, "2.24 MB"));
    const tab = await open(t);
    let answer!: (v: string) => void;
    host.setReply(`${t.id}_single`, () => new Promise<string>((r) => (answer = r)));
    fireEvent.click(tab.getByText("APPLY"));
    await settle();
    const off = () =>
      [
        tab.getByText("Reset"),
        tab.getByText(t.choose).closest("button")!,
        ...(t.id === "merge" ? [tab.getByText("logo.png").closest("button")!] : []),
      ].map((b) => (b as HTMLButtonElement).disabled);
    expect(off().every(Boolean)).toBe(true);
    expect(tab.getByText("All in the Folder").closest("[data-label]")!.className).toContain("disabled");
    fireEvent.click(tab.getByText("Reset"));
    await act(async () => host.drop(["/pics/b.png"]));
    await settle();
    expect([...document.querySelectorAll(`[data-tab=${t.id}] .row-name`)].map((e) => e.textContent)).toEqual(["a.png"]);
    await act(async () => answer("/pics/crp_pics/a.png"));
    await settle();
    expect(off().some(Boolean)).toBe(false);
    expect(tab.getByText("All in the Folder").closest("[data-label]")!.className).not.toContain("disabled");
  });

  it("after writing over an image, lists it as it now is on disk", async () => {
    const host = mount(info("a.png", 1000, 600, "2.82 MB"));
    const tab = await open(t);
    const asked = () => host.calls.filter((c) => c.name === "get_image_info" && c.args.path === "/pics/a.png").length;
    const before = asked();
    fireEvent.click(tab.getByText("Keep original files"));
    fireEvent.click(tab.getByText("APPLY"));
    await settle();
    await settle();
    expect(asked()).toBe(before + 1);
    expect(document.querySelector(`[data-tab=${t.id}] .row-meta`)!.textContent).toContain("2.82 MB");
  });
});
