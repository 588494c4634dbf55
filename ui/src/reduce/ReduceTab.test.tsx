import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { HostProvider, createFakeHost } from "../host";
import type { FakeHost, FakeHostOptions, ImageInfo, ReduceTask } from "../host";
import { ReduceTab } from "./ReduceTab";

afterEach(cleanup);

const info = (name: string, width: number, height: number): ImageInfo => ({ name, path: "/pics/" + name, width, height, file_size: "1.00 KB" });
const FOLDER = [info("IMG_01.JPG", 1000, 600), info("photo.png", 800, 400), info("scan.tiff", 640, 480)];

function mount(replies: FakeHostOptions["replies"] = {}) {
  const host: FakeHost = createFakeHost({
    replies: {
      open_file_dialog: "/pics/IMG_01.JPG",
      get_image_info: (a: Record<string, unknown>) => FOLDER.find((f) => f.path === a.path),
      get_folder_images: FOLDER,
      reduce_bulk: (a: Record<string, unknown>) => (a.tasks as unknown[]).length,
      reduce_single: (a: Record<string, unknown>) => (a.task as ReduceTask).save_path,
      ...replies,
    },
  });
  let status = "Ready";
  render(
    <HostProvider host={host}>
      <ReduceTab active onStatus={(s) => (status = s)} />
    </HostProvider>,
  );
  return { host, status: () => status };
}

const settle = () => act(async () => {});
const row = (label: string) => document.querySelector(`[data-label="${label}"]`) as HTMLElement;
const box = (label: string) => row(label).querySelector(".check")!;
const checkedFormats = () => [...document.querySelectorAll(".format-row")].filter((r) => r.querySelector('[aria-checked="true"]')).map((r) => r.getAttribute("data-label"));
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const type = (label: string, text: string) => {
  fireEvent.change(field(label), { target: { value: text } });
  fireEvent.blur(field(label));
};
const apply = () => screen.getByText("APPLY") as HTMLButtonElement;
const sent = (host: FakeHost, cmd: "reduce_bulk" | "reduce_single") => host.calls.filter((c) => c.name === cmd).map((c) => c.args);

async function loadFolder() {
  fireEvent.click(screen.getByText("Choose Image"));
  await settle();
  fireEvent.click(row("All in the Folder"));
  await settle();
}

describe("reduce tab without images", () => {
  it("lets only Keep ratio answer: fields, format rows, Reset and APPLY stay off", async () => {
    mount();
    await settle();
    for (const label of ["Resize %", "Width px", "Height px", "Quality %"]) expect(field(label).disabled).toBe(true);
    fireEvent.click(row("PNG"));
    expect(checkedFormats()).toEqual(["Original"]);
    expect(box("PNG").getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(row("Keep ratio"));
    expect(box("Keep ratio").getAttribute("aria-checked")).toBe("false");
    expect(apply().disabled).toBe(true);
    expect((screen.getByText("Reset") as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("No preview")).toBeTruthy();
  });
});

describe("reduce tab with a folder listed", () => {
  it("enables APPLY only with something to change and sends hidden fields as 0 while they stay on screen", async () => {
    const { host, status } = mount();
    await settle();
    await loadFolder();
    expect(status()).toBe("3 images loaded");
    expect(apply().disabled).toBe(true);
    expect(field("Height px").disabled).toBe(true); // keep ratio is on

    fireEvent.click(row("Keep ratio"));
    type("Height px", "500");
    expect(apply().disabled).toBe(true); // the height alone changes nothing
    type("Width px", "800");
    expect(apply().disabled).toBe(false);
    type("Resize %", "-50");
    expect([field("Width px").disabled, field("Height px").disabled]).toEqual([true, true]);
    expect([field("Width px").value, field("Height px").value]).toEqual(["800", "500"]);
    fireEvent.click(row("WebP"));
    expect(checkedFormats()).toEqual(["WebP"]);

    fireEvent.click(apply());
    await settle();
    const task = (name: string, ext: string): ReduceTask => ({
      src_path: "/pics/" + name,
      save_path: "/pics/rds_pics/" + name.slice(0, name.lastIndexOf(".")) + "." + ext,
      resize_pct: -50,
      resize_w: 0,
      resize_h: 0,
      keep_ratio: false,
      quality_pct: 0,
      output_format: "webp",
    });
    expect(sent(host, "reduce_bulk")).toEqual([
      {
        tasks: [task("IMG_01.JPG", "webp"), task("photo.png", "webp"), task("scan.tiff", "webp")],
        keepOriginal: true,
        outputFolder: "/pics/rds_pics",
      },
    ]);
    expect(status()).toBe("3 of 3 images reduced");
    fireEvent.click(within(screen.getByRole("dialog")).getByText("OK"));

    // Back to pixel sizes: the width travels again; keep ratio on sends no height, whatever the field shows.
    type("Resize %", "0");
    fireEvent.click(row("Keep ratio"));
    fireEvent.click(row("Original"));
    fireEvent.click(apply());
    await settle();
    const second = sent(host, "reduce_bulk")[1].tasks as ReduceTask[];
    expect(second.map((t) => [t.resize_pct, t.resize_w, t.resize_h, t.keep_ratio, t.save_path])).toEqual([
      [0, 800, 0, true, "/pics/rds_pics/IMG_01.jpg"],
      [0, 800, 0, true, "/pics/rds_pics/photo.png"],
      [0, 800, 0, true, "/pics/rds_pics/scan.tiff"],
    ]);
  });

  it("keeps a fraction in Resize % and rounds the whole-number fields before they are sent", async () => {
    const { host, status } = mount();
    await settle();
    fireEvent.click(screen.getByText("Choose Image"));
    await settle();
    type("Resize %", "12.5");
    type("Quality %", "12.5");
    expect([field("Resize %").value, field("Quality %").value]).toEqual(["12.5", "13"]);
    fireEvent.click(row("Keep original files"));
    fireEvent.click(apply());
    await settle();
    expect(sent(host, "reduce_single")).toEqual([
      {
        task: {
          src_path: "/pics/IMG_01.JPG",
          save_path: "/pics/IMG_01.jpg",
          resize_pct: 12.5,
          resize_w: 0,
          resize_h: 0,
          keep_ratio: true,
          quality_pct: 13,
          output_format: "original",
        },
        keepOriginal: false,
      },
    ]);
    expect(status()).toBe("Saved: IMG_01.jpg");
    fireEvent.click(screen.getByText("OK"));

    type("Resize %", "0");
    fireEvent.click(row("Keep ratio"));
    type("Width px", "333.4");
    type("Height px", "99.5");
    fireEvent.click(apply());
    await settle();
    const t = sent(host, "reduce_single")[1].task as ReduceTask;
    expect([t.resize_w, t.resize_h]).toEqual([333, 100]);
  });

  it("offers AVIF and JPEG XL after WebP, each writing its own extension", async () => {
    const { host } = mount();
    await settle();
    fireEvent.click(screen.getByText("Choose Image"));
    await settle();
    expect([...document.querySelectorAll(".format-row")].map((r) => r.getAttribute("data-label"))).toEqual([
      "Original",
      "JPEG",
      "PNG",
      "WebP",
      "AVIF",
      "JPEG XL",
      "PDF",
    ]);
    for (const [label, format, ext] of [
      ["AVIF", "avif", "avif"],
      ["JPEG XL", "jxl", "jxl"],
    ] as const) {
      fireEvent.click(row(label));
      expect(checkedFormats()).toEqual([label]);
      fireEvent.click(apply());
      await settle();
      const t = sent(host, "reduce_single").at(-1)!.task as ReduceTask;
      expect([t.output_format, t.save_path]).toEqual([format, "/pics/rds_pics/IMG_01." + ext]);
      fireEvent.click(within(screen.getByRole("dialog")).getByText("OK"));
    }
  });

  it("shows the back end's error text as received, and Reset brings every field back", async () => {
    const { host, status } = mount({
      reduce_single: () => {
        throw "Failed to reduce: /pics/IMG_01.JPG";
      },
    });
    await settle();
    fireEvent.click(screen.getByText("Choose Image"));
    await settle();
    fireEvent.click(row("PDF"));
    type("Quality %", "30");
    // No full-size preview on this tab: Space opens no window.
    fireEvent.keyDown(window, { key: " " });
    await settle();
    expect(host.calls.some((c) => c.name === "webview.create")).toBe(false);

    fireEvent.click(apply());
    await settle();
    expect(status()).toBe("Failed to reduce: /pics/IMG_01.JPG");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(apply().disabled).toBe(false); // the busy flag is cleared

    fireEvent.click(row("Keep ratio"));
    type("Resize %", "-20");
    fireEvent.click(screen.getByText("Reset"));
    expect(status()).toBe("Ready");
    expect(checkedFormats()).toEqual(["Original"]);
    expect(box("Keep ratio").getAttribute("aria-checked")).toBe("true");
    expect(["Resize %", "Width px", "Height px", "Quality %"].map((l) => field(l).value)).toEqual(["0", "0", "0", "0"]);
    expect(document.querySelectorAll(".image-list .row")).toHaveLength(0);
  });
});

describe("long edge, only shrink, keep if smaller and the estimate", () => {
  it("lets a long edge take over the sizes, sends the switches, and shows the current image's estimate", async () => {
    const { host } = mount({
      estimate_reduce: (a: Record<string, unknown>) => {
        const t = a.task as ReduceTask;
        return { width: t.long_edge ?? 1000, height: Math.round(((t.long_edge ?? 1000) * 600) / 1000), bytes: 512 };
      },
    });
    await loadFolder();
    const line = () => screen.getByRole("status", { name: "Estimated result" }).textContent;
    expect(line()).toBe(""); // nothing to change yet: nothing is asked
    type("Long edge px", "500");
    for (const label of ["Resize %", "Width px", "Height px"]) expect(field(label).disabled).toBe(true);
    fireEvent.click(row("Only shrink"));
    fireEvent.click(row("Keep the original if smaller"));
    await settle();
    await act(() => new Promise((r) => setTimeout(r, 400)));
    expect(line()).toBe("→ 500 × 300, about 512 bytes (−50 %)");
    const asked = host.calls.filter((c) => c.name === "estimate_reduce").at(-1)!.args.task as ReduceTask;
    expect(asked).toMatchObject({ src_path: "/pics/IMG_01.JPG", long_edge: 500, shrink_only: true, skip_if_larger: true, resize_pct: 0 });
    fireEvent.click(apply());
    await settle();
    const tasks = (sent(host, "reduce_bulk")[0].tasks as ReduceTask[]).map((t) => [t.long_edge, t.shrink_only, t.skip_if_larger]);
    expect(tasks).toEqual([
      [500, true, true],
      [500, true, true],
      [500, true, true],
    ]);
  });
});

describe("the file-name pattern", () => {
  it("refuses APPLY with a pattern that cannot name files, and sends a good one with every task", async () => {
    const { host, status } = mount();
    await loadFolder();
    type("Quality %", "20");
    const pattern = screen.getByRole("textbox", { name: "File names" }) as HTMLInputElement;
    expect(pattern.value).toBe("{name}");
    fireEvent.change(pattern, { target: { value: "{name}_{size}" } });
    expect(screen.getByRole("alert").textContent).toBe("Unknown field {size}: use {name}, {n}, {w}, {h} or {date}");
    expect(pattern.getAttribute("aria-invalid")).toBe("true");
    fireEvent.click(apply());
    await settle();
    expect(status()).toBe("Unknown field {size}: use {name}, {n}, {w}, {h} or {date}");
    expect(sent(host, "reduce_bulk")).toEqual([]);
    fireEvent.change(pattern, { target: { value: "{date}_{n}" } });
    fireEvent.click(apply());
    await settle();
    expect((sent(host, "reduce_bulk")[0].tasks as ReduceTask[]).map((t) => t.name_pattern)).toEqual(["{date}_{n}", "{date}_{n}", "{date}_{n}"]);
    fireEvent.click(screen.getByText("OK"));
    fireEvent.click(screen.getByText("Reset"));
    await settle();
    expect(pattern.value).toBe("{name}");
  });
});

describe("a folder tree", () => {
  it("lists the sub-folders' images by their path below the folder and keeps the tree under rds_pics", async () => {
    const tree = [info("top.jpg", 100, 100), { ...info("x", 200, 100), name: "IMG_1.jpg", path: "/pics/2024/May/IMG_1.jpg" }];
    const { host } = mount({ get_folder_images: (a: Record<string, unknown>) => (a.recursive ? tree : FOLDER) });
    const subFolders = () => box("Include sub-folders");
    expect(subFolders().getAttribute("aria-disabled")).toBe("true");
    await loadFolder();
    fireEvent.click(row("Include sub-folders"));
    await settle();
    expect(host.calls.filter((c) => c.name === "get_folder_images").at(-1)!.args).toEqual({ folder: "/pics", recursive: true });
    expect([...document.querySelectorAll(".row-name")].map((n) => n.textContent)).toEqual(["top.jpg", "2024/May/IMG_1.jpg"]);
    type("Long edge px", "50");
    fireEvent.click(row("WebP"));
    fireEvent.click(apply());
    await settle();
    expect((sent(host, "reduce_bulk")[0].tasks as ReduceTask[]).map((t) => t.save_path)).toEqual(["/pics/rds_pics/top.webp", "/pics/rds_pics/2024/May/IMG_1.webp"]);
    fireEvent.click(screen.getByText("OK"));
    // Off again: the folder alone.
    fireEvent.click(row("Include sub-folders"));
    await settle();
    expect([...document.querySelectorAll(".row-name")].map((n) => n.textContent)).toEqual(FOLDER.map((f) => f.name));
  });
});

describe("one PDF for all", () => {
  it("is offered with PDF and All in the Folder, and writes one file of the whole list named after the folder", async () => {
    const { host, status } = mount({ reduce_to_pdf: (a: Record<string, unknown>) => a.save_path });
    await loadFolder();
    expect(row("One PDF for all")).toBeNull();
    fireEvent.click(row("PDF"));
    fireEvent.click(row("One PDF for all"));
    fireEvent.click(apply());
    await settle();
    const call = host.calls.find((c) => c.name === "reduce_to_pdf")!.args as { tasks: ReduceTask[]; save_path: string };
    expect(call.save_path).toBe("/pics/rds_pics/pics.pdf");
    expect(call.tasks.map((t) => [t.src_path, t.output_format])).toEqual(FOLDER.map((f) => [f.path, "pdf"]));
    expect(sent(host, "reduce_bulk")).toEqual([]);
    expect(status()).toBe("Saved: pics.pdf");
    fireEvent.click(screen.getByText("OK"));
    // Another format: the usual job, a file per image.
    fireEvent.click(row("JPEG"));
    expect(row("One PDF for all")).toBeNull();
    fireEvent.click(apply());
    await settle();
    expect(sent(host, "reduce_bulk")).toHaveLength(1);
  });
});
