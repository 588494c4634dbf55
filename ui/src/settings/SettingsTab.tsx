import { CheckRow } from "../worktab/controls";
import type { useAppearance } from "./useAppearance";
import { UpdateCard } from "./UpdateCard";
import type { Updater } from "./useUpdater";

export function SettingsTab({ appearance, updater }: { appearance: ReturnType<typeof useAppearance>; updater: Updater }) {
  const { values, toggle } = appearance;
  return (
    <>
      <section className="card appearance" aria-label="Appearance">
        <h3 className="card-title">Appearance</h3>
        <CheckRow className="setting-row" boxFirst label="Auto mode (time-based)" checked={values.autoMode} onToggle={() => toggle("autoMode")} />
        <CheckRow className="setting-row" boxFirst label="Dark mode" checked={values.darkMode} disabled={values.autoMode} onToggle={() => toggle("darkMode")} />
        <CheckRow className="setting-row" boxFirst label="Plain theme" checked={values.plainTheme} onToggle={() => toggle("plainTheme")} />
      </section>
      <UpdateCard updater={updater} />
    </>
  );
}
