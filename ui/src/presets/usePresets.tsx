// The presets and the remembered settings of the work tabs, kept with the other settings in "settings.json":
// "presets" holds the named presets of every tab, "tab_crop", "tab_watermark" and "tab_reduce" each tab's
// settings as last left (under the preset file's keys; images and folders are never kept). The frame holds
// one PresetStore; each tab takes its part through useTabPresets.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState } from "react";
import type { ReactNode } from "react";
import { holdReady } from "../frame/ready";
import { afterLastSlash } from "../geometry/anchor";
import type { Host, Store } from "../host";
import { errorText } from "../worktab/flow";
import type { OnStatus } from "../worktab/flow";
import { deletePreset, importPresets, parsePresetFile, presetFileText, readStoredPresets, renamePreset, savePreset } from "./presets";
import type { Preset } from "./presets";
import { readSettings, writeSettings } from "./schema";
import type { PresetTab } from "./schema";

export const PRESETS_KEY = "presets";
export const rememberKey = (tab: PresetTab) => "tab_" + tab;
// A tab's settings are written once they have stayed unchanged this long (a spin box held down changes them
// many times a second).
const REMEMBER_AFTER_MS = 400;

export interface PresetStore {
  loaded: boolean;
  list: Preset[];
  remembered: Partial<Record<PresetTab, unknown>>; // as stored at start-up
  setList(next: Preset[]): void;
  remember(tab: PresetTab, settings: Record<string, unknown>): void;
  host: Host;
}

// `opened` is the settings file's store as useSettings loads it (null without a store).
export function usePresetStore(host: Host, opened: Promise<Store | null>): PresetStore {
  const store = useRef<Store | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [list, setListState] = useState<Preset[]>([]);
  const [remembered, setRemembered] = useState<Partial<Record<PresetTab, unknown>>>({});
  const timers = useRef(new Map<PresetTab, ReturnType<typeof setTimeout>>());
  const held = useRef(new Map<PresetTab, string>()); // each tab's settings as the store has them (JSON text)

  useEffect(() => {
    let gone = false;
    const restore = async (s: Store) => {
      const tabs: PresetTab[] = ["crop", "watermark", "reduce"];
      const [presets, ...kept] = await Promise.all([s.get(PRESETS_KEY), ...tabs.map((t) => s.get(rememberKey(t)))]);
      if (gone) return;
      store.current = s;
      setListState(readStoredPresets(presets));
      tabs.forEach((t, i) => kept[i] != null && held.current.set(t, JSON.stringify(kept[i])));
      setRemembered(Object.fromEntries(tabs.map((t, i) => [t, kept[i]]).filter(([, v]) => v != null)));
    };
    const load = async () => {
      const s = await opened;
      // No store, or one that cannot be read: nothing is remembered and nothing is saved this run.
      if (s) await restore(s).catch(() => {});
      if (!gone) setLoaded(true);
    };
    void holdReady(load());
    const pending = timers.current;
    return () => {
      gone = true;
      for (const t of pending.values()) clearTimeout(t);
    };
  }, [opened]);

  const write = useCallback((key: string, value: unknown) => {
    const s = store.current;
    if (s) void s.set(key, value).then(() => s.save()).catch(() => {});
  }, []);
  const setList = useCallback(
    (next: Preset[]) => {
      setListState(next);
      write(PRESETS_KEY, next);
    },
    [write],
  );
  const remember = useCallback(
    (tab: PresetTab, settings: Record<string, unknown>) => {
      clearTimeout(timers.current.get(tab));
      const text = JSON.stringify(settings);
      if (held.current.get(tab) === text) return;
      timers.current.set(
        tab,
        setTimeout(() => {
          held.current.set(tab, text);
          write(rememberKey(tab), settings);
        }, REMEMBER_AFTER_MS),
      );
    },
    [write],
  );
  return useMemo(() => ({ loaded, list, remembered, setList, remember, host }), [loaded, list, remembered, setList, remember, host]);
}

const PresetContext = createContext<PresetStore | null>(null);

export function PresetProvider({ value, children }: { value: PresetStore; children: ReactNode }) {
  return <PresetContext.Provider value={value}>{children}</PresetContext.Provider>;
}

export const PRESET_FILE_NAME = "vellumo-presets.json";
const plural = (n: number) => `${n} preset${n === 1 ? "" : "s"}`;

// One tab's part: its settings are put back from the store once it has answered, and remembered after every
// change from then on; its presets are saved from and applied to its settings. `apply` replaces the tab's
// settings and nothing else (not the images, not the options).
export function useTabPresets<S extends object>(tab: PresetTab, settings: S, apply: (s: S) => void, onStatus: OnStatus) {
  const ps = useContext(PresetContext);
  const restored = useRef(false);
  const latest = useRef({ settings, apply });
  latest.current = { settings, apply };

  useEffect(() => {
    if (!ps?.loaded || restored.current) return;
    restored.current = true;
    const kept = ps.remembered[tab];
    if (kept === undefined) return;
    const r = readSettings(tab, kept, latest.current.settings, "Remembered settings");
    if (r.ok) latest.current.apply(r.value);
  }, [ps?.loaded, ps?.remembered, tab]);

  const stored = JSON.stringify(writeSettings(tab, settings));
  const remember = ps?.remember;
  useEffect(() => {
    // Not before the stored settings are back in, so a slow store never gets the defaults written over it.
    if (restored.current && remember) remember(tab, JSON.parse(stored) as Record<string, unknown>);
  }, [stored, remember, tab]);

  const list = useMemo(() => (ps?.list ?? []).filter((p) => p.tab === tab), [ps?.list, tab]);

  return {
    available: !!ps,
    presets: list,
    total: ps?.list.length ?? 0, // of every tab: what an export writes
    apply(name: string) {
      const p = list.find((q) => q.name === name);
      if (!p) return;
      const r = readSettings(tab, p.settings, latest.current.settings, `Preset "${p.name}"`);
      if (!r.ok) return onStatus(r.error);
      latest.current.apply(r.value);
      onStatus(`Preset "${p.name}" applied`);
    },
    save(name: string) {
      if (!ps) return;
      ps.setList(savePreset(ps.list, { name, tab, settings: writeSettings(tab, latest.current.settings) }));
      onStatus(`Preset "${name.trim()}" saved`);
    },
    rename(from: string, to: string): string | null {
      if (!ps) return null;
      const r = renamePreset(ps.list, tab, from, to);
      if (!r.ok) return r.error;
      ps.setList(r.value);
      onStatus(`Preset "${from}" renamed to "${to.trim()}"`);
      return null;
    },
    remove(name: string) {
      if (!ps) return;
      ps.setList(deletePreset(ps.list, tab, name));
      onStatus(`Preset "${name}" deleted`);
    },
    // Every tab's presets go into the file, so one file carries them all to another machine.
    async exportAll() {
      if (!ps) return;
      try {
        const path = await ps.host.textFiles.save({ title: "Export Presets", suggestedName: PRESET_FILE_NAME, text: presetFileText(ps.list) });
        if (path) onStatus(`${plural(ps.list.length)} exported to ${afterLastSlash(path)}`);
      } catch (e) {
        onStatus("Presets not exported: " + errorText(e));
      }
    },
    // All or nothing: a file with one fault adds nothing and says what the fault is.
    async importFile(): Promise<string | null> {
      if (!ps) return null;
      let chosen: { path: string; text: string } | null;
      try {
        chosen = await ps.host.textFiles.open({ title: "Import Presets" });
      } catch (e) {
        return errorText(e);
      }
      if (!chosen) return null;
      const parsed = parsePresetFile(chosen.text);
      if (!parsed.ok) return parsed.error;
      const { list: next, replaced } = importPresets(ps.list, parsed.value);
      ps.setList(next);
      onStatus(`${plural(parsed.value.length)} imported from ${afterLastSlash(chosen.path)}` + (replaced ? ` (${replaced} replaced)` : ""));
      return null;
    },
  };
}

export type TabPresets = ReturnType<typeof useTabPresets>;
