// The work tabs' settings as stored and exchanged: one table of fields per tab, read by the remembered settings
// and by the preset file alike. A field has its snake_case key (the task field's name where one exists), the
// property of the tab's settings it holds, and the values it may take; reading checks every present key,
// ignores keys it does not know and keeps the current value of a key that is absent.
import { ANCHORS } from "../geometry/anchor";
import { OUTPUT_FORMATS } from "../reduce/task";
import { RATIOS } from "../crop/ratio";
import { patternProblem } from "../worktab/namePattern";

// The tabs presets belong to, by the names the preset file uses.
export type PresetTab = "crop" | "watermark" | "reduce";
export const PRESET_TABS: readonly PresetTab[] = ["crop", "watermark", "reduce"];

type Field =
  | { key: string; prop: string; kind: "int" | "number"; min: number; max: number }
  | { key: string; prop: string; kind: "bool" }
  | { key: string; prop: string; kind: "choice"; values: readonly (string | null)[] }
  | { key: string; prop: string; kind: "text"; problem: (v: string) => string | null };

const int = (key: string, prop: string, min: number, max: number): Field => ({ key, prop, kind: "int", min, max });
const num = (key: string, prop: string, min: number, max: number): Field => ({ key, prop, kind: "number", min, max });
const bool = (key: string, prop: string): Field => ({ key, prop, kind: "bool" });
const choice = (key: string, prop: string, values: readonly (string | null)[]): Field => ({ key, prop, kind: "choice", values });
// The Options group's file-name pattern, a setting of every work tab.
const pattern: Field = { key: "name_pattern", prop: "namePattern", kind: "text", problem: patternProblem };

// null is the custom position (x, y) in place of an anchor.
const ANCHOR_VALUES = [...ANCHORS.map((a) => a.value), null];

// The ranges are those of the tabs' own fields.
export const FIELDS: Record<PresetTab, readonly Field[]> = {
  crop: [
    int("width", "w", 0, 9999),
    int("height", "h", 0, 9999),
    choice("anchor", "anchor", ANCHOR_VALUES),
    int("x", "x", -9999, 9999),
    int("y", "y", -9999, 9999),
    choice("ratio", "ratio", RATIOS.map((r) => r.value)),
    bool("size_constraint", "sizeConstraint"),
    pattern,
  ],
  watermark: [
    int("width_pct", "widthPct", 1, 100),
    int("height_pct", "heightPct", 1, 100),
    bool("keep_ratio", "keepRatio"),
    int("opacity_pct", "opacityPct", 0, 100),
    choice("anchor", "anchor", ANCHOR_VALUES),
    int("pad_x", "padX", 0, 9999),
    int("pad_y", "padY", 0, 9999),
    num("pos_x", "posX", 0, 100),
    num("pos_y", "posY", 0, 100),
    num("rotate_x", "rotateX", -80, 80),
    num("rotate_y", "rotateY", -80, 80),
    num("rotate_z", "rotateZ", -180, 180),
    int("perspective", "depth", 1, 20),
    bool("mirror", "mirror"),
    pattern,
  ],
  reduce: [
    choice("output_format", "format", OUTPUT_FORMATS.map((f) => f.value)),
    int("quality_pct", "qualityPct", 0, 90),
    num("resize_pct", "resizePct", -90, 500),
    int("resize_w", "width", 0, 9999),
    int("resize_h", "height", 0, 9999),
    bool("keep_ratio", "keepRatio"),
    int("long_edge", "longEdge", 0, 9999),
    bool("shrink_only", "shrinkOnly"),
    bool("skip_if_larger", "skipIfLarger"),
    bool("one_pdf", "onePdf"),
    pattern,
  ],
};

const show = (v: string | null) => (v === null ? "null" : JSON.stringify(v));

// Why `value` does not fit `f`, or null when it does.
function misfit(f: Field, value: unknown): string | null {
  switch (f.kind) {
    case "bool":
      return typeof value === "boolean" ? null : "must be true or false";
    case "text":
      return typeof value !== "string" ? "must be text" : f.problem(value);
    case "choice":
      return f.values.includes(value as string | null) ? null : "must be one of " + f.values.map(show).join(", ");
    default: {
      const ok = typeof value === "number" && Number.isFinite(value) && value >= f.min && value <= f.max && (f.kind === "number" || Number.isInteger(value));
      return ok ? null : `must be ${f.kind === "int" ? "a whole number" : "a number"} from ${f.min} to ${f.max}`;
    }
  }
}

export type Read<T> = { ok: true; value: T } | { ok: false; error: string };

// `current` with the stored values of `raw` put in: the keys of the tab's table are checked, others ignored,
// absent ones keep their current value. `who` names the source in the message ("Preset \"Web 2048\"").
export function readSettings<S extends object>(tab: PresetTab, raw: unknown, current: S, who: string): Read<S> {
  const clean = cleanSettings(tab, raw, who);
  if (!clean.ok) return clean;
  const next = { ...current } as Record<string, unknown>;
  for (const f of FIELDS[tab]) if (f.key in clean.value) next[f.prop] = clean.value[f.key];
  return { ok: true, value: next as S };
}

// The settings under their stored keys, every field of the tab's table.
export function writeSettings(tab: PresetTab, settings: object): Record<string, unknown> {
  const s = settings as Record<string, unknown>;
  return Object.fromEntries(FIELDS[tab].filter((f) => f.prop in s).map((f) => [f.key, s[f.prop]]));
}

// Only the keys of the tab's table, each checked: what a preset keeps of what it was given.
export function cleanSettings(tab: PresetTab, raw: unknown, who: string): Read<Record<string, unknown>> {
  if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return { ok: false, error: `${who}: "settings" must be an object` };
  const out: Record<string, unknown> = {};
  for (const f of FIELDS[tab]) {
    if (!(f.key in raw)) continue;
    const value = (raw as Record<string, unknown>)[f.key];
    const why = misfit(f, value);
    if (why) return { ok: false, error: `${who}: "${f.key}" ${why}` };
    out[f.key] = value;
  }
  return { ok: true, value: out };
}
