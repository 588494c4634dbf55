// The three appearance settings: loaded from "settings.json", saved on every change once loaded, applied to
// the root element, and driven by the clock while auto mode is on.
import { useEffect, useRef, useState } from "react";
import type { Host, Store } from "../host";
import { autoDark } from "../worktab/flow";

export type AppearanceKey = "darkMode" | "autoMode" | "plainTheme";
export type Appearance = Record<AppearanceKey, boolean>;

export function useAppearance(host: Host, now: () => Date = () => new Date()) {
  const [values, setValues] = useState<Appearance>({ darkMode: false, autoMode: false, plainTheme: false });
  const store = useRef<Store | null>(null);
  const [loaded, setLoaded] = useState(false);
  const saved = useRef<Appearance | null>(null);

  useEffect(() => {
    let gone = false;
    (async () => {
      try {
        const s = await host.store.load("settings.json");
        if (gone) return;
        store.current = s;
        const [darkMode, autoMode, plainTheme] = await Promise.all(
          (["darkMode", "autoMode", "plainTheme"] as const).map((k) => s.get<boolean>(k)),
        );
        if (gone) return;
        setValues((v) => {
          const next = { ...v };
          if (darkMode != null) next.darkMode = !!darkMode;
          if (autoMode != null) next.autoMode = !!autoMode;
          if (plainTheme != null) next.plainTheme = !!plainTheme;
          saved.current = next;
          return next;
        });
        setLoaded(true);
      } catch {
        // No store: defaults stay and nothing is saved this run.
      }
    })();
    return () => {
      gone = true;
    };
  }, [host]);

  // Each change of one setting writes its key and saves the file once.
  useEffect(() => {
    const s = store.current;
    if (!loaded || !s || !saved.current) return;
    const before = saved.current;
    saved.current = values;
    for (const k of ["darkMode", "autoMode", "plainTheme"] as const) {
      if (before[k] !== values[k]) void s.set(k, values[k]).then(() => s.save()).catch(() => {});
    }
  }, [values, loaded]);

  useEffect(() => {
    document.documentElement.dataset.theme = values.darkMode ? "dark" : "light";
  }, [values.darkMode]);
  useEffect(() => {
    document.documentElement.dataset.style = values.plainTheme ? "plain" : "neomorphic";
  }, [values.plainTheme]);

  useEffect(() => {
    if (!values.autoMode) return;
    const tick = () => setValues((v) => ({ ...v, darkMode: autoDark(now().getHours()) }));
    tick();
    const t = setInterval(tick, 60_000);
    return () => clearInterval(t);
  }, [values.autoMode]);

  const toggle = (k: AppearanceKey) =>
    setValues((v) => (k === "darkMode" && v.autoMode ? v : { ...v, [k]: !v[k] }));
  return { values, toggle };
}
