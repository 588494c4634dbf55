import { useEffect, useState } from "react";
import { useHost } from "../host";
import { batchHint } from "../undo/undo";
import { useUndoHandle } from "../undo/useUndo";
import { CheckRow } from "../worktab/controls";
import type { useAppearance } from "./useAppearance";
import { UpdateCard } from "./UpdateCard";
import type { SettingsHandle } from "./useSettings";
import type { Updater } from "./useUpdater";

export function SettingsTab({
  active,
  appearance,
  settings,
  updater,
}: {
  active: boolean;
  appearance: ReturnType<typeof useAppearance>;
  settings: SettingsHandle;
  updater: Updater;
}) {
  const { values, toggle } = appearance;
  const version = useVersion();
  return (
    <>
      <section className="card appearance" aria-label="Appearance">
        <h3 className="card-title">Appearance</h3>
        <CheckRow className="setting-row" boxFirst label="Auto mode (time-based)" checked={values.autoMode} onToggle={() => toggle("autoMode")} />
        <CheckRow className="setting-row" boxFirst label="Dark mode" checked={values.darkMode} disabled={values.autoMode} onToggle={() => toggle("darkMode")} />
        <CheckRow className="setting-row" boxFirst label="Plain theme" checked={values.plainTheme} onToggle={() => toggle("plainTheme")} />
      </section>
      <UpdateCard updater={updater} version={version} />
      <PhotosCard settings={settings} />
      <OriginalsCard settings={settings} active={active} />
    </>
  );
}

// The program's version, asked of the host once; none shown if it cannot say.
function useVersion(): string | null {
  const host = useHost();
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let gone = false;
    host.app.version().then(
      (v) => !gone && setVersion(v),
      () => {},
    );
    return () => {
      gone = true;
    };
  }, [host]);
  return version;
}

// The Photos card's switches, in the order shown.
const PHOTO_SWITCHES = [
  ["uprightPhotos", "Turn photos upright (camera orientation)"],
  ["keepPhotoData", "Keep colour profile and camera data"],
  ["keepDates", "Keep file dates"],
  ["losslessJpeg", "Keep JPEG quality where nothing changes"],
] as const;

// How photos are read and written by every tab; with the first two off the files' pixels stay as stored and none of
// their data is written.
function PhotosCard({ settings }: { settings: SettingsHandle }) {
  const { values, toggle } = settings;
  return (
    <section className="card photos" aria-label="Photos">
      <h3 className="card-title">Photos</h3>
      {PHOTO_SWITCHES.map(([key, label]) => (
        <CheckRow key={key} className="setting-row" boxFirst label={label} checked={values[key]} onToggle={() => toggle(key)} />
      ))}
    </section>
  );
}

// What becomes of originals that results replace, and the way back from the last batch that replaced them.
function OriginalsCard({ settings, active }: { settings: SettingsHandle; active: boolean }) {
  const { values, toggle } = settings;
  const undo = useUndoHandle();
  const { check } = undo;
  // Asked again each time the tab is shown: a batch or an undo elsewhere changes what can be undone.
  useEffect(() => {
    if (active) void check();
  }, [active, check]);
  return (
    <section className="card originals" aria-label="Originals">
      <h3 className="card-title">Originals</h3>
      <CheckRow
        className="setting-row"
        boxFirst
        label="Move replaced originals to the Trash"
        checked={values.trashOriginals}
        onToggle={() => toggle("trashOriginals")}
      />
      {undo.last && (
        <>
          <button type="button" className="btn wide" disabled={undo.busy} onClick={() => void undo.undo()}>
            Undo last batch
          </button>
          <span className="hint">{batchHint(undo.last)}</span>
        </>
      )}
    </section>
  );
}
