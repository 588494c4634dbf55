// The REDUCE / RESIZE tab: resize by percent or to a width, lower the encoding quality and convert, for the
// current image or the whole list.
import { useState } from "react";
import { useHost } from "../host";
import { PresetsButton } from "../presets/PresetsButton";
import { useTabPresets } from "../presets/usePresets";
import { usePhotoOptions, withPhotoFields } from "../photos/options";
import { CheckRow, GroupBox, OptionRow, SpinBox, radioArrows } from "../worktab/controls";
import type { OnStatus } from "../worktab/flow";
import { useWorkTab } from "../worktab/useWorkTab";
import { OpenButton, OptionsGroup, WorkTabLayout } from "../worktab/WorkTabLayout";
import { PlainPreview } from "./PlainPreview";
import { estimateLine, parseFileSize, useEstimate } from "./estimate";
import { INITIAL_SETTINGS, OUTPUT_FORMATS, REDUCE_TAB, hasWork, heightLive, onePdfPath, percentLive, reduceTask, widthLive } from "./task";
import type { ReduceSettings } from "./task";

function FormatRow(props: { label: string; note: string; checked: boolean; disabled: boolean; onPick: () => void }) {
  return (
    <CheckRow
      className="format-row"
      labelClass="format-label"
      boxFirst
      role="radio"
      tabStop={props.checked}
      label={props.label}
      checked={props.checked}
      disabled={props.disabled}
      onToggle={props.onPick}
    >
      <span className="format-note">{props.note}</span>
    </CheckRow>
  );
}

export function ReduceTab({ active, onStatus }: { active: boolean; onStatus: OnStatus }) {
  const host = useHost();
  const [settings, setSettings] = useState<ReduceSettings>(INITIAL_SETTINGS);
  const set = (patch: Partial<ReduceSettings>) => setSettings((s) => ({ ...s, ...patch }));

  const tab = useWorkTab(host, onStatus, REDUCE_TAB, {
    settings,
    buildTask: reduceTask,
    onReset: () => setSettings(INITIAL_SETTINGS),
    oneFile: (l) => onePdfPath(settings, l),
  });
  const presets = useTabPresets("reduce", { ...settings, namePattern: tab.namePattern }, ({ namePattern, ...rest }) => {
    setSettings(rest);
    tab.setNamePattern(namePattern);
  }, onStatus);
  const image = tab.current;
  const none = tab.state.images.length === 0;
  const photos = usePhotoOptions();
  const ctx = { folder: tab.state.folder ?? "", subFolder: REDUCE_TAB.subFolder, keepOriginal: tab.state.keepOriginal };
  const estimate = useEstimate(host, image && hasWork(settings) ? withPhotoFields(reduceTask(image, settings, ctx), photos) : null);

  return (
    <WorkTabLayout
      tab={tab}
      active={active}
      listLabel="Images"
      openButtons={<OpenButton tab={tab}>Choose Image</OpenButton>}
      presetsButton={<PresetsButton tab="reduce" presets={presets} disabled={tab.busy} />}
      resetEnabled={!none}
      applyEnabled={!none && hasWork(settings)}
      preview={
        image && tab.picture ? (
          <PlainPreview
            key={image.path}
            picture={tab.picture}
            width={image.width}
            height={image.height}
            orientation={image.orientation}
            name={image.name}
          />
        ) : null
      }
      cells={[
        <OptionsGroup key="options" tab={tab} />,
        <GroupBox
          key="resize"
          title="Resize"
          corner={
            <CheckRow className="corner-row" label="Keep ratio" checked={settings.keepRatio} onToggle={() => set({ keepRatio: !settings.keepRatio })} />
          }
        >
          <SpinBox label="Long edge px" value={settings.longEdge} min={0} max={9999} step={10} integer disabled={none} onChange={(longEdge) => set({ longEdge })} />
          <SpinBox label="Resize %" value={settings.resizePct} min={-90} max={500} step={5} disabled={none || !percentLive(settings)} onChange={(resizePct) => set({ resizePct })} />
          <SpinBox
            label="Width px"
            value={settings.width}
            min={0}
            max={9999}
            step={10}
            integer
            disabled={none || !widthLive(settings)}
            onChange={(width) => set({ width })}
          />
          <SpinBox
            label="Height px"
            value={settings.height}
            min={0}
            max={9999}
            step={10}
            integer
            disabled={none || !heightLive(settings)}
            onChange={(height) => set({ height })}
          />
        </GroupBox>,
        <GroupBox key="quality" title="Quality reduction">
          <SpinBox label="Quality %" value={settings.qualityPct} min={0} max={90} step={5} integer disabled={none} onChange={(qualityPct) => set({ qualityPct })} />
          <div className="group-note">JPEG · WebP · AVIF · JPEG XL</div>
        </GroupBox>,
        <GroupBox key="format" title="Output format">
          <div className="format-rows" role="radiogroup" aria-label="Output format" onKeyDown={radioArrows}>
            {OUTPUT_FORMATS.map((f) => (
              <FormatRow
                key={f.value}
                label={f.label}
                note={f.note}
                checked={settings.format === f.value}
                disabled={none}
                onPick={() => set({ format: f.value })}
              />
            ))}
          </div>
        </GroupBox>,
        <GroupBox key="result" title="Result">
          <OptionRow label="Only shrink" checked={settings.shrinkOnly} disabled={none} onToggle={() => set({ shrinkOnly: !settings.shrinkOnly })} />
          <OptionRow
            label="Keep the original if smaller"
            checked={settings.skipIfLarger}
            disabled={none}
            onToggle={() => set({ skipIfLarger: !settings.skipIfLarger })}
          />
          {settings.format === "pdf" && tab.state.allInFolder && (
            <OptionRow label="One PDF for all" checked={settings.onePdf} disabled={none || tab.state.oneByOne} onToggle={() => set({ onePdf: !settings.onePdf })} />
          )}
          <div className="estimate-line" role="status" aria-label="Estimated result">
            {estimate && image ? estimateLine(estimate, parseFileSize(image.file_size)) : ""}
          </div>
        </GroupBox>,
      ]}
    />
  );
}
