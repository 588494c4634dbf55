// The three appearance settings, kept in the page's settings: applied to the root element, and dark mode
// driven by the clock while auto mode is on.
import { useEffect } from "react";
import { autoDark } from "../worktab/flow";
import type { SettingsHandle } from "./useSettings";

export type AppearanceKey = "darkMode" | "autoMode" | "plainTheme";
export type Appearance = Record<AppearanceKey, boolean>;

export function useAppearance(settings: SettingsHandle, now: () => Date = () => new Date()) {
  const { values, update } = settings;

  useEffect(() => {
    document.documentElement.dataset.theme = values.darkMode ? "dark" : "light";
  }, [values.darkMode]);
  useEffect(() => {
    document.documentElement.dataset.style = values.plainTheme ? "plain" : "neomorphic";
  }, [values.plainTheme]);

  useEffect(() => {
    if (!values.autoMode) return;
    const tick = () => update(() => ({ darkMode: autoDark(now().getHours()) }));
    tick();
    const t = setInterval(tick, 60_000);
    return () => clearInterval(t);
  }, [values.autoMode]);

  // While auto mode is on, the clock alone sets dark mode.
  const toggle = (k: AppearanceKey) => update((v) => (k === "darkMode" && v.autoMode ? {} : { [k]: !v[k] }));
  const appearance: Appearance = { darkMode: values.darkMode, autoMode: values.autoMode, plainTheme: values.plainTheme };
  return { values: appearance, toggle };
}
