// The CROP tab: one rectangle, set by anchor, position or drag, cut from the current image or the whole list.
import { useRef, useState } from "react";
import { useHost } from "../host";
import type { FolderStats } from "../host";
import { uprightArg, usePhotoOptions } from "../photos/options";
import { idbHandoff } from "../preview/handoff";
import type { Handoff } from "../preview/handoff";
import { PresetsButton } from "../presets/PresetsButton";
import { useTabPresets } from "../presets/usePresets";
import { usePreviewKey } from "../preview/usePreviewKey";
import { CheckRow, GroupBox, PresetsGroup, SpinBox, XYGroup } from "../worktab/controls";
import type { OnStatus } from "../worktab/flow";
import { useWorkTab } from "../worktab/useWorkTab";
import { OpenButton, OptionsGroup, WorkTabLayout } from "../worktab/WorkTabLayout";
import { CropCanvas } from "./CropCanvas";
import { cropLimits, fitCrop } from "./limits";
import { RATIOS, largestFit, ratioValue, withSide } from "./ratio";
import type { Ratio } from "./ratio";
import { CROP_TAB, INITIAL_CROP, atPosition, cropFromImage, cropPreviewArgs, cropRect, cropTask } from "./task";
import type { Crop } from "./task";

export function CropTab({ active, onStatus, handoff = idbHandoff }: { active: boolean; onStatus: OnStatus; handoff?: Handoff }) {
  const host = useHost();
  const photos = usePhotoOptions();
  const [stored, setCrop] = useState<Crop>(INITIAL_CROP);
  const [sizeConstraint, setSizeConstraint] = useState(true);
  const [stats, setStats] = useState<FolderStats | null>(null);
  const [ratio, setRatio] = useState<Ratio>("free");
  // A size put in by a preset or the remembered settings while no image was open: the next image starts
  // with it instead of the usual quarter.
  const pinned = useRef<{ w: number; h: number } | null>(null);

  const tab = useWorkTab(host, onStatus, CROP_TAB, {
    // Always the fitted crop once a render is committed: a stored crop outside its range is replaced below
    // before anything of that render is kept.
    settings: stored,
    buildTask: cropTask,
    check: (current, c) => {
      if (!current) return false;
      if (c.w <= 0 || c.h <= 0) return "Set a valid crop size";
      return null;
    },
    onNewImage: (im) => {
      const r = ratioValue(ratio, im);
      const keep = pinned.current;
      pinned.current = null;
      if (keep && keep.w > 0 && keep.h > 0) setCrop((c) => ({ ...c, ...keep }));
      else if (r) setCrop((c) => ({ ...c, ...largestFit(r, im.width, im.height), ...(c.anchor ? { x: 0, y: 0 } : { anchor: "top-left", x: 0, y: 0 }) }));
      else setCrop(cropFromImage(im));
    },
    onSwitchOff: (first) => {
      setStats(null);
      setCrop(cropFromImage(first));
    },
    // Kept only while the list they were asked for is still shown; a failure leaves them empty, silently.
    onFolderLoaded: (_folder, current, stats) => {
      stats.then(
        (st) => current() && setStats(st),
        () => current() && setStats(null),
      );
    },
    onReset: () => {
      setCrop(INITIAL_CROP);
      setSizeConstraint(true);
      setRatio("free");
      setStats(null);
    },
  });
  const s = tab.state;
  const image = tab.current;
  const range = { image, sizeConstraint, allInFolder: s.allInFolder, oneByOne: s.oneByOne, stats, listed: s.images };
  // When a range shrinks the crop follows it at once, so what is shown, previewed and sent is always within it.
  const crop = fitCrop(stored, range, ratioValue(ratio, image));
  if (crop !== stored) setCrop(crop);
  const lim = cropLimits({ ...range, cropW: crop.w, cropH: crop.h });
  const none = s.images.length === 0;
  const sized = crop.w > 0 && crop.h > 0;
  const r = ratioValue(ratio, image);

  const presets = useTabPresets("crop", { ...crop, ratio, sizeConstraint, namePattern: tab.namePattern }, (p) => {
    const { ratio: pr, sizeConstraint: pc, namePattern, ...c } = p;
    tab.setNamePattern(namePattern);
    setRatio(pr);
    setSizeConstraint(pc);
    setCrop(c);
    pinned.current = image ? null : { w: c.w, h: c.h };
  }, onStatus);

  // Choosing a ratio sets the largest rectangle of it within the size limits; typing a side then keeps it.
  const pickRatio = (next: Ratio) => {
    setRatio(next);
    const v = ratioValue(next, image);
    if (v && image) setCrop((c) => ({ ...c, ...largestFit(v, lim.maxW, lim.maxH) }));
  };
  const typeSide = (side: "w" | "h", v: number) => setCrop((c) => ({ ...c, ...(r ? withSide(side, v, r, lim.maxW, lim.maxH) : { [side]: v }) }));

  // Space: full-size preview of the current crop.
  const preview = usePreviewKey({
    active,
    config: CROP_TAB.preview!,
    handoff,
    onStatus,
    subject: image?.path ?? null,
    request: image && sized ? () => host.invoke("get_crop_preview", { ...cropPreviewArgs(image, crop, CROP_TAB.preview!), ...uprightArg(photos) }) : null,
  });

  const sel = image && sized ? (() => {
    const r = cropRect(crop, image);
    return { x: r.x1, y: r.y1, w: crop.w, h: crop.h };
  })() : null;

  return (
    <WorkTabLayout
      tab={tab}
      active={active}
      listLabel="Images"
      previewNote={preview.note}
      openButtons={<OpenButton tab={tab}>Choose an Image</OpenButton>}
      presetsButton={<PresetsButton tab="crop" presets={presets} disabled={tab.busy} />}
      resetEnabled={!none}
      applyEnabled={!none}
      preview={
        image && tab.picture ? (
          <CropCanvas
            picture={tab.picture}
            width={image.width}
            height={image.height}
            orientation={image.orientation}
            sel={sel}
            ratio={r}
            onReport={(r) => setCrop((c) => atPosition({ ...c, w: r.w, h: r.h }, r.x, r.y))}
          />
        ) : null
      }
      cells={[
        <OptionsGroup key="options" tab={tab} />,
        <GroupBox
          key="size"
          title="Set cut size:"
          corner={
            <CheckRow className="corner-row" label="Size constraints:" checked={sizeConstraint} onToggle={() => setSizeConstraint(!sizeConstraint)} />
          }
        >
          <RatioChoice value={ratio} disabled={none} onPick={pickRatio} />
          <SpinBox label={"Width: Max " + lim.maxW} value={crop.w} min={1} max={lim.maxW} step={1} integer disabled={none} onChange={(w) => typeSide("w", w)} />
          <SpinBox label={"Height: Max " + lim.maxH} value={crop.h} min={1} max={lim.maxH} step={1} integer disabled={none} onChange={(h) => typeSide("h", h)} />
        </GroupBox>,
        <XYGroup
          key="xy"
          title="Set cutting position (x,y):"
          disabled={none}
          x={{ value: crop.x, min: lim.minX, max: lim.maxX, step: 1, integer: true, onChange: (v) => setCrop((c) => atPosition(c, v, c.y)) }}
          y={{ value: crop.y, min: lim.minY, max: lim.maxY, step: 1, integer: true, onChange: (v) => setCrop((c) => atPosition(c, c.x, v)) }}
        />,
        <PresetsGroup key="presets" title="Set cutting position:" anchor={crop.anchor} disabled={none} onPick={(a) => setCrop((c) => ({ ...c, anchor: a, x: 0, y: 0 }))} />,
        <div key="empty" />,
      ]}
    />
  );
}

function RatioChoice({ value, disabled, onPick }: { value: Ratio; disabled: boolean; onPick: (r: Ratio) => void }) {
  return (
    <label className={"ratio-choice" + (disabled ? " disabled" : "")}>
      <span className="spin-label">Ratio</span>
      <select className="ratio-select" value={value} disabled={disabled} onChange={(e) => onPick(e.target.value as Ratio)}>
        {RATIOS.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
    </label>
  );
}
