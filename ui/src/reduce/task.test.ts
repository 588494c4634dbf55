import { describe, expect, it } from "vitest";
import { INITIAL_SETTINGS, REDUCE_TAB, hasWork, outputName, reduceTask } from "./task";
import type { ReduceSettings } from "./task";

const with_ = (patch: Partial<ReduceSettings>): ReduceSettings => ({ ...INITIAL_SETTINGS, ...patch });
// Where the tab's flow builds a task: its folder, the option, and the tab's sub-folder.
const at = (folder: string, keepOriginal: boolean) => ({ folder, keepOriginal, subFolder: REDUCE_TAB.subFolder });

describe("output file names", () => {
  it.each([
    ["IMG_01.JPG", "original", "IMG_01.jpg"],
    ["IMG_01.JPG", "jpeg", "IMG_01.jpg"],
    ["IMG_01.JPG", "webp", "IMG_01.webp"],
    ["photo.png", "original", "photo.png"],
    ["photo.png", "pdf", "photo.pdf"],
    ["archive.tar.GZ.png", "png", "archive.tar.GZ.png"],
    ["scan.TIFF", "jpeg", "scan.jpg"],
    ["noext", "webp", "noext.webp"],
    ["noext", "original", "noext.noext"],
    ["IMG_0001.HEIC", "avif", "IMG_0001.avif"],
    ["IMG_0001.HEIC", "jxl", "IMG_0001.jxl"],
    ["IMG_0001.HEIC", "original", "IMG_0001.heic"],
    ["photo.jxl", "jpeg", "photo.jpg"],
  ] as const)("%s as %s → %s", (name, format, want) => {
    expect(outputName(name, format)).toBe(want);
  });
});

describe("task records", () => {
  const img = { name: "IMG_01.JPG", path: "/shots/IMG_01.JPG" };
  it.each([
    ["original, keeping originals", with_({ qualityPct: 10 }), true, "/shots/rds_pics/IMG_01.jpg"],
    ["JPEG, keeping originals", with_({ format: "jpeg" }), true, "/shots/rds_pics/IMG_01.jpg"],
    ["WebP, keeping originals", with_({ format: "webp" }), true, "/shots/rds_pics/IMG_01.webp"],
    ["WebP in place", with_({ format: "webp" }), false, "/shots/IMG_01.webp"],
  ] as const)("%s", (_, s, keepOriginal, savePath) => {
    expect(reduceTask(img, s, at("/shots", keepOriginal)).save_path).toBe(savePath);
  });

  it("replaces a PNG in place with the original format", () => {
    const t = reduceTask({ name: "photo.png", path: "/p/photo.png" }, with_({ resizePct: -50 }), at("/p", false));
    expect(t.save_path).toBe("/p/photo.png");
    expect(t.save_path).toBe(t.src_path);
  });

  it("writes files dropped from two folders into the tab's folder", () => {
    const ctx = at("/first", true);
    const s = with_({ format: "png" });
    expect(reduceTask({ name: "a.jpg", path: "/first/a.jpg" }, s, ctx).save_path).toBe("/first/rds_pics/a.png");
    expect(reduceTask({ name: "b.jpg", path: "/second/b.jpg" }, s, ctx).save_path).toBe("/first/rds_pics/b.png");
  });

  it.each([
    ["a percentage sends no pixel sizes", with_({ resizePct: -50, width: 800, height: 600, keepRatio: false }), [-50, 0, 0]],
    ["keep ratio sends no height", with_({ width: 800, height: 600, keepRatio: true }), [0, 800, 0]],
    ["both pixel sizes without keep ratio", with_({ width: 800, height: 600, keepRatio: false }), [0, 800, 600]],
    ["a fractional percentage stays", with_({ resizePct: 12.5 }), [12.5, 0, 0]],
  ] as const)("%s", (_, s, [pct, w, h]) => {
    const t = reduceTask(img, s, at("/shots", true));
    expect([t.resize_pct, t.resize_w, t.resize_h]).toEqual([pct, w, h]);
    expect(t.keep_ratio).toBe(s.keepRatio);
    expect(t.quality_pct).toBe(s.qualityPct);
    expect(t.output_format).toBe(s.format);
  });

  it.each([
    ["none of them: the record is what it always was", with_({ resizePct: -50 }), [-50, 0, 0], {}],
    ["a long edge sends no other size", with_({ longEdge: 2048, resizePct: -50, width: 800, height: 600, keepRatio: false }), [0, 0, 0], { long_edge: 2048 }],
    ["only shrink and keep if smaller", with_({ width: 800, shrinkOnly: true, skipIfLarger: true }), [0, 800, 0], { shrink_only: true, skip_if_larger: true }],
  ] as const)("the photographers' fields: %s", (_, s, [pct, w, h], extra) => {
    const t = reduceTask(img, s, at("/shots", true));
    expect([t.resize_pct, t.resize_w, t.resize_h]).toEqual([pct, w, h]);
    const { long_edge, shrink_only, skip_if_larger } = t;
    expect(JSON.parse(JSON.stringify({ long_edge, shrink_only, skip_if_larger }))).toEqual(extra);
  });
});

describe("APPLY has something to do", () => {
  it.each([
    ["initial values", with_({}), false],
    ["height alone", with_({ height: 500, keepRatio: false }), false],
    ["PNG alone", with_({ format: "png" }), true],
    ["height with a format", with_({ height: 500, keepRatio: false, format: "webp" }), true],
    ["a width", with_({ width: 10 }), true],
    ["a negative percentage", with_({ resizePct: -90 }), true],
    ["a quality reduction", with_({ qualityPct: 5 }), true],
    ["a long edge", with_({ longEdge: 1024 }), true],
    ["only shrink alone", with_({ shrinkOnly: true, skipIfLarger: true }), false],
  ] as const)("%s → %s", (_, s, want) => {
    expect(hasWork(s)).toBe(want);
  });
});
