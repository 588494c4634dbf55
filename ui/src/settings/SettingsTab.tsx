import { CheckRow } from "../worktab/controls";
import type { useAppearance } from "./useAppearance";

export function SettingsTab({ appearance }: { appearance: ReturnType<typeof useAppearance> }) {
  const { values, toggle } = appearance;
  return (
    <>
      <section className="card appearance" aria-label="Appearance">
        <h3 className="card-title">Appearance</h3>
        <CheckRow className="setting-row" boxFirst label="Auto mode (time-based)" checked={values.autoMode} onToggle={() => toggle("autoMode")} />
        <CheckRow className="setting-row" boxFirst label="Dark mode" checked={values.darkMode} disabled={values.autoMode} onToggle={() => toggle("darkMode")} />
        <CheckRow className="setting-row" boxFirst label="Plain theme" checked={values.plainTheme} onToggle={() => toggle("plainTheme")} />
      </section>
      {/* The Update card takes this place. */}
      <div className="card-slot update-slot" />
    </>
  );
}
