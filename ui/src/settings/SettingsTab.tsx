import { CheckRow } from "../worktab/controls";
import type { useAppearance } from "./useAppearance";
import { UpdateCard } from "./UpdateCard";
import type { SettingsHandle } from "./useSettings";
import type { Updater } from "./useUpdater";

export function SettingsTab({
  appearance,
  settings,
  updater,
}: {
  appearance: ReturnType<typeof useAppearance>;
  settings: SettingsHandle;
  updater: Updater;
}) {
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
      <PhotosCard settings={settings} />
    </>
  );
}

// How photos are read and written by every tab; both off keeps the files' pixels as stored and writes none of
// their data.
function PhotosCard({ settings }: { settings: SettingsHandle }) {
  const { values, toggle } = settings;
  return (
    <section className="card photos" aria-label="Photos">
      <h3 className="card-title">Photos</h3>
      <CheckRow
        className="setting-row"
        boxFirst
        label="Turn photos upright (camera orientation)"
        checked={values.uprightPhotos}
        onToggle={() => toggle("uprightPhotos")}
      />
      <CheckRow
        className="setting-row"
        boxFirst
        label="Keep colour profile and camera data"
        checked={values.keepPhotoData}
        onToggle={() => toggle("keepPhotoData")}
      />
    </section>
  );
}
