import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Frame } from "../frame/Frame";
import { HostProvider, createFakeHost } from "../host";
import type { FakeHost, FakeHostOptions } from "../host";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const info = (name: string, width: number, height: number) => ({ name, path: "/pics/" + name, width, height, file_size: "1.00 KB" });

function mount(opts: FakeHostOptions = {}): FakeHost {
  const host = createFakeHost({ store: { "settings.json": { uprightPhotos: false, keepPhotoData: false } }, ...opts });
  render(
    <HostProvider host={host}>
      <Frame />
    </HostProvider>,
  );
  return host;
}
const settle = () => act(async () => {});
const tabOf = (id: string) => within(document.querySelector(`[data-tab=${id}]`) as HTMLElement);
const field = (tab: string, name: string) => tabOf(tab).getByRole("textbox", { name }) as HTMLInputElement;
const status = () => screen.getByTestId("status").textContent;
const card = () => within(screen.getByRole("dialog", { name: /presets$/ }));
async function openCard(tab: string) {
  fireEvent.click(tabOf(tab).getByRole("button", { name: "Presets" }));
  await settle();
}
async function typeInto(input: HTMLElement, text: string, leave = true) {
  fireEvent.change(input, { target: { value: text } });
  if (leave) fireEvent.blur(input);
  await settle();
}
async function saveAs(tab: string, name: string) {
  await openCard(tab);
  fireEvent.click(card().getByRole("button", { name: "Save preset…" }));
  await typeInto(card().getByRole("textbox", { name: "Name of the new preset" }), name);
  fireEvent.click(card().getByRole("button", { name: /^(Save|Replace)$/ }));
  await settle();
}
const storedPresets = (host: FakeHost) => host.files["settings.json"]?.presets;

async function showReduce(host: FakeHost) {
  host.setReply("get_folder_images", [info("a.jpg", 4000, 3000)]);
  fireEvent.click(screen.getByRole("button", { name: "REDUCE / RESIZE" }));
  await settle();
}

describe("named presets", () => {
  it("saves, applies, renames and deletes a tab's presets, each change stored at once", async () => {
    const host = mount();
    await settle();
    await showReduce(host);
    await typeInto(field("reduce", "Quality %"), "20");
    await typeInto(field("reduce", "Width px"), "2048");
    await saveAs("reduce", " Web 2048 ");
    expect(status()).toBe('Preset "Web 2048" saved');
    expect(storedPresets(host)).toEqual([
      { name: "Web 2048", tab: "reduce", settings: {
        output_format: "original", quality_pct: 20, resize_pct: 0, resize_w: 2048, resize_h: 0, keep_ratio: true,
        long_edge: 0, shrink_only: false, skip_if_larger: false, one_pdf: false, name_pattern: "{name}",
      } },
    ]);

    await typeInto(field("reduce", "Quality %"), "60");
    await typeInto(field("reduce", "Resize %"), "50");
    await openCard("reduce");
    fireEvent.click(card().getByRole("button", { name: "Web 2048" }));
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect([field("reduce", "Quality %").value, field("reduce", "Resize %").value, field("reduce", "Width px").value]).toEqual(["20", "0", "2048"]);
    expect(status()).toBe('Preset "Web 2048" applied');

    await openCard("reduce");
    fireEvent.click(card().getByRole("button", { name: 'Rename "Web 2048"' }));
    await typeInto(card().getByRole("textbox", { name: 'New name of "Web 2048"' }), "Web");
    fireEvent.click(card().getByRole("button", { name: "Rename" }));
    await settle();
    expect(card().getByRole("button", { name: "Web" })).toBeTruthy();

    fireEvent.click(card().getByRole("button", { name: 'Delete "Web"' }));
    await settle();
    fireEvent.click(card().getByRole("button", { name: "Keep" }));
    await settle();
    expect(card().getByRole("button", { name: "Web" })).toBeTruthy();
    fireEvent.click(card().getByRole("button", { name: 'Delete "Web"' }));
    await settle();
    fireEvent.click(card().getByRole("button", { name: "Delete" }));
    await settle();
    expect(card().queryByRole("button", { name: "Web" })).toBeNull();
    expect(storedPresets(host)).toEqual([]);
  });

  it("keeps each tab's presets to itself, and applying one leaves the other tabs alone", async () => {
    const host = mount();
    await settle();
    await showReduce(host);
    await typeInto(field("reduce", "Quality %"), "30");
    await saveAs("reduce", "Q30");
    fireEvent.click(screen.getByRole("button", { name: "WATERMARK" }));
    await settle();
    await openCard("merge");
    expect(card().queryByRole("button", { name: "Q30" })).toBeNull();
    expect(card().getByText(/No presets yet/)).toBeTruthy();
  });

  it("names a preset only with a name, and offers to replace one of the same name", async () => {
    const host = mount();
    await settle();
    await showReduce(host);
    await saveAs("reduce", "Web");
    await openCard("reduce");
    fireEvent.click(card().getByRole("button", { name: "Save preset…" }));
    const name = card().getByRole("textbox", { name: "Name of the new preset" });
    await typeInto(name, "   ");
    fireEvent.click(card().getByRole("button", { name: "Save" }));
    await settle();
    expect(card().getByRole("alert").textContent).toBe("Give the preset a name");
    await typeInto(name, "WEB");
    expect(card().getByText('Saving replaces the preset "Web".')).toBeTruthy();
    fireEvent.click(card().getByRole("button", { name: "Replace" }));
    await settle();
    expect((storedPresets(host) as { name: string }[]).map((p) => p.name)).toEqual(["WEB"]);
  });

  it("closes with Escape, giving the focus back to its button", async () => {
    mount();
    await settle();
    const button = tabOf("crop").getByRole("button", { name: "Presets" });
    button.focus();
    await openCard("crop");
    expect(document.activeElement?.textContent).toBe("Save preset…");
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(button);
  });
});

describe("the preset file", () => {
  const GOOD = JSON.stringify({
    vellumo_presets: 1,
    presets: [
      { name: "Small", tab: "reduce", settings: { resize_pct: -50, future_key: 1 } },
      { name: "Square", tab: "crop", settings: { ratio: "1:1" } },
    ],
  });

  it("imports every tab's presets from the chosen file and exports them all", async () => {
    const host = mount({ textFiles: { open: { path: "/home/me/p.json", text: GOOD }, savePath: "/home/me/out.json" } });
    await settle();
    await showReduce(host);
    await openCard("reduce");
    fireEvent.click(card().getByRole("button", { name: "Import…" }));
    await settle();
    expect(status()).toBe("2 presets imported from p.json");
    expect(card().getByRole("button", { name: "Small" })).toBeTruthy();
    fireEvent.click(card().getByRole("button", { name: "Export…" }));
    await settle();
    expect(JSON.parse(host.savedTexts["/home/me/out.json"])).toEqual({
      vellumo_presets: 1,
      presets: [
        { name: "Small", tab: "reduce", settings: { resize_pct: -50 } },
        { name: "Square", tab: "crop", settings: { ratio: "1:1" } },
      ],
    });
    expect(status()).toBe("2 presets exported to out.json");
  });

  it.each([
    ["a malformed file", { path: "/p.json", text: '{"vellumo_presets": 1, "presets": [{"name": "X", "tab": "reduce", "settings": {"quality_pct": 200}}]}' }, 'Preset "X": "quality_pct" must be a whole number from 0 to 90'],
    ["a file the host refused", "The file is larger than 1 MB", "The file is larger than 1 MB"],
  ])("refuses %s with its message and adds nothing", async (_, open, message) => {
    const host = mount({ textFiles: { open } });
    await settle();
    await openCard("crop");
    fireEvent.click(card().getByRole("button", { name: "Import…" }));
    await settle();
    expect(card().getByRole("alert").textContent).toBe(message);
    expect(storedPresets(host)).toBeUndefined();
  });
});

describe("remembered settings", () => {
  it("come back after a restart for each tab, and a stored value out of range is left out", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const host = mount();
    await settle();
    await showReduce(host);
    await typeInto(field("reduce", "Quality %"), "35");
    await act(async () => vi.advanceTimersByTime(1000));
    expect(host.files["settings.json"].tab_reduce).toMatchObject({ quality_pct: 35 });
    cleanup();
    vi.useRealTimers();

    const again = mount({ store: { "settings.json": { ...host.files["settings.json"], tab_crop: { ratio: "16:9", width: 99999 } } } });
    await settle();
    await showReduce(again);
    expect(field("reduce", "Quality %").value).toBe("35");
    expect(again.calls.filter((c) => c.name === "store.set" && c.args.key === "tab_reduce")).toEqual([]);
    // The crop's stored settings have a width out of range: the tab starts as it always did.
    expect((tabOf("crop").getByRole("combobox", { name: "Ratio", hidden: true }) as HTMLSelectElement).value).toBe("free");
  });
});
