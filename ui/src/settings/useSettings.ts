// The page's stored settings: one JSON boolean per key in "settings.json", read together once the store is
// open and written key by key afterwards. Nothing is written before the stored values are in, so a slow store
// never has its values overwritten by the defaults.
import { useCallback, useEffect, useRef, useState } from "react";
import { holdReady } from "../frame/ready";
import type { Host, Store } from "../host";

export const SETTINGS_FILE = "settings.json";

export const DEFAULT_SETTINGS = {
  darkMode: false,
  autoMode: false,
  plainTheme: false,
  // Photos as every viewer shows them, with their date and colours: on for new settings (a stored false stays
  // false); the commands themselves default to off, for callers that never ask.
  uprightPhotos: true,
  keepPhotoData: true,
  keepDates: true, // results get their source's modification time
  trashOriginals: true, // originals a result replaces go to the Trash, and the batch can be undone
  // Crop and watermark of a JPEG work on its coded blocks where they can, keeping the rest of the photo as it
  // was: off unless asked for, since results then keep the source's quality and chroma sampling.
  losslessJpeg: false,
};
export type SettingKey = keyof typeof DEFAULT_SETTINGS;
export type Settings = Record<SettingKey, boolean>;
const KEYS = Object.keys(DEFAULT_SETTINGS) as SettingKey[];

export interface SettingsHandle {
  values: Settings;
  // A change computed from the newest values (a patch of the keys that change).
  update: (change: (v: Settings) => Partial<Settings>) => void;
  toggle: (k: SettingKey) => void;
  // The file's store as its one load answers (null without a store): the presets and the tabs' remembered
  // settings are kept in the same file and read through it.
  store: Promise<Store | null>;
}

// `onNotice` gets the store's notice when its file was unreadable and was replaced by the defaults.
export function useSettings(host: Host, onNotice?: (text: string) => void): SettingsHandle {
  const [values, setValues] = useState<Settings>(DEFAULT_SETTINGS);
  const notice = useRef(onNotice);
  notice.current = onNotice;
  // One load for everything the page keeps in the file, asked as the frame first renders.
  const [opened] = useState(() => host.store.load(SETTINGS_FILE).catch(() => null));
  const store = useRef<Store | null>(null);
  const [loaded, setLoaded] = useState(false);
  const saved = useRef<Settings | null>(null); // what the file holds (or will, once its saves are done)

  useEffect(() => {
    let gone = false;
    const load = async () => {
      try {
        const s = await opened;
        if (gone || !s) return;
        store.current = s;
        if (s.notice) notice.current?.(s.notice);
        const stored = await Promise.all(KEYS.map((k) => s.get<boolean>(k)));
        if (gone) return;
        setValues((v) => {
          const next = { ...v };
          // An absent key or a stored null keeps its default.
          KEYS.forEach((k, i) => stored[i] != null && (next[k] = !!stored[i]));
          saved.current = next;
          return next;
        });
        setLoaded(true);
      } catch {
        // No store: defaults stay and nothing is saved this run.
      }
    };
    void holdReady(load());
    return () => {
      gone = true;
    };
  }, [opened]);

  // Each changed key is written and the file saved once per key.
  useEffect(() => {
    const s = store.current;
    if (!loaded || !s || !saved.current) return;
    const before = saved.current;
    saved.current = values;
    for (const k of KEYS) {
      if (before[k] !== values[k]) void s.set(k, values[k]).then(() => s.save()).catch(() => {});
    }
  }, [values, loaded]);

  const update = useCallback((change: (v: Settings) => Partial<Settings>) => {
    setValues((v) => {
      const patch = change(v);
      return KEYS.some((k) => k in patch && patch[k] !== v[k]) ? { ...v, ...patch } : v;
    });
  }, []);
  const toggle = useCallback((k: SettingKey) => update((v) => ({ [k]: !v[k] })), [update]);
  return { values, update, toggle, store: opened };
}
