import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { INITIAL_CROP } from "../crop/task";
import { INITIAL_SETTINGS as REDUCE_DEFAULTS } from "../reduce/task";
import { INITIAL_SETTINGS as WATERMARK_DEFAULTS } from "../watermark/task";
import { deletePreset, importPresets, parsePresetFile, presetFileText, readStoredPresets, renamePreset, savePreset } from "./presets";
import type { Preset } from "./presets";
import { FIELDS, readSettings, writeSettings } from "./schema";

const README = readFileSync(resolve(__dirname, "../../../README.md"), "utf8");
const readmeExample = () => {
  const section = README.slice(README.indexOf("## Preset files"));
  return section.slice(section.indexOf("```json") + 7, section.indexOf("```", section.indexOf("```json") + 7));
};

describe("the README's preset file", () => {
  it("imports, and its presets change exactly the keys they name", () => {
    const parsed = parsePresetFile(readmeExample());
    if (!parsed.ok) throw new Error(parsed.error);
    expect(parsed.value.map((p) => [p.name, p.tab])).toEqual([
      ["Web 2048", "reduce"],
      ["Square", "crop"],
      ["Corner mark", "watermark"],
    ]);
    const web = readSettings("reduce", parsed.value[0].settings, REDUCE_DEFAULTS, "x");
    expect(web).toEqual({ ok: true, value: { ...REDUCE_DEFAULTS, format: "jpeg", qualityPct: 20, width: 2048 } });
    const corner = readSettings("watermark", parsed.value[2].settings, { ...WATERMARK_DEFAULTS, rotateZ: 30 }, "x");
    expect(corner).toEqual({ ok: true, value: { ...WATERMARK_DEFAULTS, rotateZ: 30, widthPct: 15, opacityPct: 60, padX: 24, padY: 24 } });
  });

  it("documents every key of every tab", () => {
    const table = README.slice(README.indexOf("## Preset files"), README.indexOf("## Releases and updates"));
    for (const [tab, fields] of Object.entries(FIELDS))
      for (const f of fields) expect(table, `${tab}.${f.key}`).toMatch(new RegExp("\\| [^|\\n]*\\b" + tab + "\\b[^|\\n]*\\|[^\\n]*`" + f.key + "`"));
  });
});

describe("a preset file that is refused", () => {
  const file = (presets: unknown, version: unknown = 1) => JSON.stringify({ vellumo_presets: version, presets });
  const reduce = (settings: unknown, name = "Web") => file([{ name, tab: "reduce", settings }]);
  it.each([
    ["not JSON", "{", "This is not a preset file: it is not JSON"],
    ["another kind of JSON", '{"presets": []}', 'This is not a preset file: "vellumo_presets" is missing'],
    ["a newer version", file([], 2), "This preset file is of version 2; this program reads version 1"],
    ["no list", file({}), 'The preset file has no list "presets"'],
    ["an entry that is no object", file([3]), "Preset 1 is not an object"],
    ["a blank name", file([{ name: "  ", tab: "crop", settings: {} }]), "Preset 1: Give the preset a name"],
    ["an unknown tab", file([{ name: "A", tab: "merge", settings: {} }]), 'Preset "A": "tab" must be one of "crop", "watermark", "reduce"'],
    ["settings that are no object", reduce([]), 'Preset "Web": "settings" must be an object'],
    ["a quality out of range", reduce({ quality_pct: 95 }), 'Preset "Web": "quality_pct" must be a whole number from 0 to 90'],
    ["a fraction where whole pixels go", reduce({ resize_w: 20.5 }), 'Preset "Web": "resize_w" must be a whole number from 0 to 9999'],
    ["a number as text", reduce({ resize_pct: "50" }), 'Preset "Web": "resize_pct" must be a number from -90 to 500'],
    ["an unknown format", reduce({ output_format: "gif" }), 'Preset "Web": "output_format" must be one of "original", "jpeg", "png", "webp", "avif", "jxl", "pdf"'],
    ["a switch as a number", reduce({ keep_ratio: 1 }), 'Preset "Web": "keep_ratio" must be true or false'],
    ["the same name twice in a tab", file([{ name: "A", tab: "crop", settings: {} }, { name: "a", tab: "crop", settings: {} }]), 'The preset file holds "a" twice for crop'],
  ])("%s", (_, text, message) => {
    expect(parsePresetFile(text)).toEqual({ ok: false, error: message });
  });

  it("a later fault refuses the presets before it too", () => {
    const r = parsePresetFile(file([{ name: "Good", tab: "crop", settings: { ratio: "1:1" } }, { name: "Bad", tab: "crop", settings: { ratio: "2:1" } }]));
    expect(r.ok).toBe(false);
  });
});

describe("reading settings", () => {
  it("ignores unknown keys and keeps what is absent", () => {
    const r = readSettings("crop", { width: 300, colour: "red" }, { ...INITIAL_CROP, ratio: "4:3", sizeConstraint: false }, "x");
    expect(r).toEqual({ ok: true, value: { ...INITIAL_CROP, w: 300, ratio: "4:3", sizeConstraint: false } });
  });

  it("takes null as the custom position and writes back what it read", () => {
    const current = { ...INITIAL_CROP, ratio: "free", sizeConstraint: true };
    const r = readSettings("crop", { anchor: null, x: -20, y: 40 }, current, "x");
    if (!r.ok) throw new Error(r.error);
    expect(r.value).toMatchObject({ anchor: null, x: -20, y: 40 });
    expect(readSettings("crop", writeSettings("crop", r.value), current, "x")).toEqual(r);
  });
});

describe("the list of presets", () => {
  const p = (name: string, tab: Preset["tab"] = "reduce", q = 10): Preset => ({ name, tab, settings: tab === "crop" ? { width: q } : { quality_pct: q } });
  const names = (l: Preset[]) => l.map((x) => `${x.tab}:${x.name}`);

  it("saves under a trimmed name, replacing the same tab's preset of that name in place", () => {
    let l = savePreset([], p("  Web  "));
    l = savePreset(l, p("Print"));
    l = savePreset(l, p("Web", "crop"));
    l = savePreset(l, p("WEB", "reduce", 30));
    expect(names(l)).toEqual(["reduce:WEB", "reduce:Print", "crop:Web"]);
    expect(l[0].settings).toEqual({ quality_pct: 30 });
  });

  it("renames within a tab, refusing another preset's name and a blank one", () => {
    const l = [p("Web"), p("Print"), p("Print", "crop")];
    expect(renamePreset(l, "reduce", "Web", "print")).toEqual({ ok: false, error: 'There is already a preset "Print"' });
    expect(renamePreset(l, "reduce", "Web", " ")).toEqual({ ok: false, error: "Give the preset a name" });
    const r = renamePreset(l, "reduce", "Print", " Press ");
    expect(r.ok && names(r.value)).toEqual(["reduce:Web", "reduce:Press", "crop:Print"]);
    const c = renamePreset(l, "reduce", "Web", "WEB");
    expect(c.ok && names(c.value)).toEqual(["reduce:WEB", "reduce:Print", "crop:Print"]);
  });

  it("deletes only the named tab's preset", () => {
    expect(names(deletePreset([p("Web"), p("Web", "crop")], "reduce", "web"))).toEqual(["crop:Web"]);
  });

  it("goes through its own file and back, and an import counts what it replaced", () => {
    const l = [p("Web"), p("Square", "crop")];
    const again = parsePresetFile(presetFileText(l));
    expect(again).toEqual({ ok: true, value: l });
    const merged = importPresets([p("Web", "reduce", 50), p("Mine")], l);
    expect(names(merged.list)).toEqual(["reduce:Web", "reduce:Mine", "crop:Square"]);
    expect(merged.list[0].settings).toEqual({ quality_pct: 10 });
    expect(merged.replaced).toBe(1);
  });

  it("reads a stored list keeping only the entries that read", () => {
    expect(names(readStoredPresets([p("Web"), { name: "x", tab: "reduce", settings: { quality_pct: 99 } }, "junk"]))).toEqual(["reduce:Web"]);
    expect(readStoredPresets({ presets: [] })).toEqual([]);
  });
});
