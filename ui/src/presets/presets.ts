// Named presets: the list every work tab shares (each preset belongs to one tab), its changes (save, rename,
// delete, import) and the preset file that carries presets between machines and to the command line.
import { PRESET_TABS, cleanSettings } from "./schema";
import type { PresetTab, Read } from "./schema";

export interface Preset {
  name: string;
  tab: PresetTab;
  settings: Record<string, unknown>; // under the keys of the tab's field table, each checked
}

export const PRESET_FILE_VERSION = 1;
export const MAX_NAME = 80;
const MAX_PRESETS = 1000;

// A name as it is kept: blanks at the ends dropped. Why it cannot be used, or null.
export function nameProblem(name: string): string | null {
  const n = name.trim();
  if (!n) return "Give the preset a name";
  if (n.length > MAX_NAME) return `A preset name has at most ${MAX_NAME} characters`;
  return null;
}

const sameName = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();
export const findPreset = (list: readonly Preset[], tab: PresetTab, name: string) => list.find((p) => p.tab === tab && sameName(p.name, name));

// `preset` added, replacing the tab's preset of the same name (in any letter case) where there is one, in place.
export function savePreset(list: readonly Preset[], preset: Preset): Preset[] {
  const p = { ...preset, name: preset.name.trim() };
  const i = list.findIndex((q) => q.tab === p.tab && sameName(q.name, p.name));
  return i < 0 ? [...list, p] : list.map((q, j) => (j === i ? p : q));
}

// Renaming onto another preset's name is refused (the caller asks first); renaming to itself in another
// letter case is a rename.
export function renamePreset(list: readonly Preset[], tab: PresetTab, from: string, to: string): Read<Preset[]> {
  const problem = nameProblem(to);
  if (problem) return { ok: false, error: problem };
  const other = findPreset(list, tab, to);
  if (other && !sameName(other.name, from)) return { ok: false, error: `There is already a preset "${other.name}"` };
  return { ok: true, value: list.map((p) => (p.tab === tab && sameName(p.name, from) ? { ...p, name: to.trim() } : p)) };
}

export const deletePreset = (list: readonly Preset[], tab: PresetTab, name: string) => list.filter((p) => !(p.tab === tab && sameName(p.name, name)));

export function presetFileText(list: readonly Preset[]): string {
  return JSON.stringify({ vellumo_presets: PRESET_FILE_VERSION, presets: list.map(({ name, tab, settings }) => ({ name, tab, settings })) }, null, 2) + "\n";
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

// One entry of a file (or of the store): a named preset of a known tab with checked settings.
export function readPreset(raw: unknown, at: number): Read<Preset> {
  if (!isObject(raw)) return { ok: false, error: `Preset ${at + 1} is not an object` };
  if (typeof raw.name !== "string") return { ok: false, error: `Preset ${at + 1} has no "name"` };
  const problem = nameProblem(raw.name);
  if (problem) return { ok: false, error: `Preset ${at + 1}: ${problem}` };
  const who = `Preset "${raw.name.trim()}"`;
  if (!PRESET_TABS.includes(raw.tab as PresetTab)) return { ok: false, error: `${who}: "tab" must be one of ${PRESET_TABS.map((t) => `"${t}"`).join(", ")}` };
  const settings = cleanSettings(raw.tab as PresetTab, raw.settings, who);
  if (!settings.ok) return settings;
  return { ok: true, value: { name: raw.name.trim(), tab: raw.tab as PresetTab, settings: settings.value } };
}

// The presets of a preset file's text, all or none: the first fault refuses the whole file with its message.
export function parsePresetFile(text: string): Read<Preset[]> {
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch {
    return { ok: false, error: "This is not a preset file: it is not JSON" };
  }
  if (!isObject(doc) || !("vellumo_presets" in doc)) return { ok: false, error: 'This is not a preset file: "vellumo_presets" is missing' };
  if (doc.vellumo_presets !== PRESET_FILE_VERSION)
    return { ok: false, error: `This preset file is of version ${JSON.stringify(doc.vellumo_presets)}; this program reads version ${PRESET_FILE_VERSION}` };
  if (!Array.isArray(doc.presets)) return { ok: false, error: 'The preset file has no list "presets"' };
  if (doc.presets.length > MAX_PRESETS) return { ok: false, error: `A preset file holds at most ${MAX_PRESETS} presets` };
  const out: Preset[] = [];
  for (const [i, raw] of doc.presets.entries()) {
    const p = readPreset(raw, i);
    if (!p.ok) return p;
    if (findPreset(out, p.value.tab, p.value.name)) return { ok: false, error: `The preset file holds "${p.value.name}" twice for ${p.value.tab}` };
    out.push(p.value);
  }
  return { ok: true, value: out };
}

// The stored list, keeping what reads and dropping what does not (a store written by a newer version).
export function readStoredPresets(raw: unknown): Preset[] {
  if (!Array.isArray(raw)) return [];
  return raw.flatMap((r, i) => {
    const p = readPreset(r, i);
    return p.ok ? [p.value] : [];
  });
}

// Imported presets added to the list, each replacing the same tab's preset of its name.
export function importPresets(list: readonly Preset[], imported: readonly Preset[]): { list: Preset[]; replaced: number } {
  let next = [...list];
  let replaced = 0;
  for (const p of imported) {
    if (findPreset(next, p.tab, p.name)) replaced++;
    next = savePreset(next, p);
  }
  return { list: next, replaced };
}
