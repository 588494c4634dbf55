// The main page's frame: tab bar with the status line, the four tab containers (all kept alive), and the
// appearance settings and the update state.
import { useState } from "react";
import { CropTab } from "../crop/CropTab";
import { useHost } from "../host";
import type { Handoff } from "../preview/handoff";
import { SettingsTab } from "../settings/SettingsTab";
import { useAppearance } from "../settings/useAppearance";
import { useUpdater } from "../settings/useUpdater";
import { GroupBox } from "../worktab/controls";
import { PreviewPlaceholder } from "../worktab/WorkTabLayout";

export type TabId = "crop" | "merge" | "reduce" | "settings";
const TABS: { id: TabId; label: string }[] = [
  { id: "crop", label: "CROP" },
  { id: "merge", label: "WATERMARK" },
  { id: "reduce", label: "REDUCE / RESIZE" },
  { id: "settings", label: "SETTINGS" },
];

// Layout of a work tab whose controls arrive later: the two panels, empty.
function Skeleton({ label }: { label: string }) {
  return (
    <>
      <div className="left-panel">
        <div className="left-header">
          <span className="left-label">{label}</span>
        </div>
        <div className="image-list" />
        <div className="preview-area">
          <span className="preview-label">Preview</span>
          <PreviewPlaceholder />
        </div>
      </div>
      <div className="right-panel">
        <div className="controls-grid">
          <GroupBox title="Options" />
        </div>
      </div>
    </>
  );
}

export function Frame({ handoff }: { handoff?: Handoff }) {
  const host = useHost();
  const [tab, setTab] = useState<TabId>("crop");
  const [status, setStatus] = useState("Ready");
  const appearance = useAppearance(host);
  const updater = useUpdater(host); // lives with the page, so a download survives tab switches
  return (
    <div className="frame">
      <nav className="tab-bar">
        {TABS.map((t) => (
          <button key={t.id} type="button" className={"tab" + (tab === t.id ? " current" : "")} onClick={() => setTab(t.id)}>
            <span className="tab-text">{t.label}</span>
          </button>
        ))}
        {status && (
          <span className="status" data-testid="status" title={status}>
            {status}
          </span>
        )}
      </nav>
      <div className="tab-container work" data-tab="crop" hidden={tab !== "crop"}>
        <CropTab active={tab === "crop"} onStatus={setStatus} handoff={handoff} />
      </div>
      <div className="tab-container work" data-tab="merge" hidden={tab !== "merge"}>
        <Skeleton label="Base Images" />
      </div>
      <div className="tab-container work" data-tab="reduce" hidden={tab !== "reduce"}>
        <Skeleton label="Images" />
      </div>
      <div className="tab-container settings" data-tab="settings" hidden={tab !== "settings"}>
        <SettingsTab appearance={appearance} updater={updater} />
      </div>
    </div>
  );
}
