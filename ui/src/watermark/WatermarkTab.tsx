// The WATERMARK tab: one watermark picture stamped on every listed base image, sized in per cent of each image,
// faded, turned in 3-D, mirrored and placed by anchor, position or drag. Settings are made on the master image
// (the first of the list) and carried over to the others in proportion to their size.
import { useEffect, useState } from "react";
import { useHost } from "../host";
import type { ImageInfo } from "../host";
import { uprightArg, usePhotoOptions } from "../photos/options";
import { idbHandoff } from "../preview/handoff";
import type { Handoff } from "../preview/handoff";
import { PresetsButton } from "../presets/PresetsButton";
import { useTabPresets } from "../presets/usePresets";
import { usePreviewKey } from "../preview/usePreviewKey";
import { CheckRow, GroupBox, PresetsGroup, SpinBox, XYGroup } from "../worktab/controls";
import type { OnStatus } from "../worktab/flow";
import { pickImage } from "../worktab/pickImage";
import { useWorkTab } from "../worktab/useWorkTab";
import { OpenButton, OptionsGroup, WorkTabLayout } from "../worktab/WorkTabLayout";
import { FolderIcon, MirrorSwitch, WatermarkButton } from "./controls";
import { BASE_DIR_KEY, WM_DIR_KEY, dialogArgs, rememberFolderOf } from "./folders";
import { isMasterView, presetPosition, spinPosition, wheelOpacity } from "./geometry";
import { INITIAL_SETTINGS, MERGE_TAB, imagePlacement, mergePreviewArgs, mergeTask } from "./task";
import { turnedWatermarkRefusal } from "./transform";
import type { WatermarkSettings } from "./task";
import { useDecodedPicture, useWatermarkPicture } from "./useWatermarkPicture";
import { WatermarkCanvas } from "./WatermarkCanvas";

export function WatermarkTab({ active, onStatus, handoff = idbHandoff }: { active: boolean; onStatus: OnStatus; handoff?: Handoff }) {
  const host = useHost();
  const photos = usePhotoOptions();
  const [settings, setSettings] = useState<WatermarkSettings>(INITIAL_SETTINGS);
  const [watermark, setWatermark] = useState<ImageInfo | null>(null);
  // A change given as a patch, or computed from the newest settings when it depends on them.
  const set = (change: Partial<WatermarkSettings> | ((s: WatermarkSettings) => Partial<WatermarkSettings>)) =>
    setSettings((s) => ({ ...s, ...(typeof change === "function" ? change(s) : change) }));

  const tab = useWorkTab(host, onStatus, MERGE_TAB, {
    settings: { settings, watermark },
    buildTask: mergeTask,
    check: (current, m) => (current && m.watermark ? null : false),
    dialogArgs: () => dialogArgs(BASE_DIR_KEY),
    afterPick: (path) => rememberFolderOf(BASE_DIR_KEY, path),
    onReset: () => {
      setSettings(INITIAL_SETTINGS);
      setWatermark(null);
    },
  });
  const presets = useTabPresets("watermark", { ...settings, namePattern: tab.namePattern }, ({ namePattern, ...rest }) => {
    setSettings(rest);
    tab.setNamePattern(namePattern);
  }, onStatus);
  const st = tab.state;
  const list = { images: st.images, oneByOne: st.oneByOne };

  // The watermark is a picture like the others: turned upright with them, so its size is asked for again.
  const wmPath = watermark?.path;
  useEffect(() => {
    if (!wmPath) return;
    let wanted = true;
    host.invoke("get_image_info", { path: wmPath, ...uprightArg(photos) }).then(
      (info) => wanted && setWatermark((w) => (w?.path === wmPath ? info : w)),
      () => {}, // it stays as it was; the picture's own fetch reports what is wrong
    );
    return () => {
      wanted = false;
    };
  }, [photos.upright]);
  const picture = useWatermarkPicture(host, watermark, tab.reload, onStatus, photos.upright);
  const decoded = useDecodedPicture(picture, onStatus);

  const image = tab.current;
  const index = st.selectedIndex;
  const none = st.images.length === 0;
  const placement = image ? imagePlacement(image, index, watermark, settings, list) : null;
  const boxOk = !!placement && placement.w >= 1 && placement.h >= 1;
  const masterView = isMasterView(index, st.oneByOne);

  async function chooseWatermark() {
    if (tab.busy) return;
    const picked = await pickImage(host, onStatus, { dialogArgs: dialogArgs(WM_DIR_KEY), upright: photos.upright });
    if (!picked) return;
    rememberFolderOf(WM_DIR_KEY, picked.path);
    setWatermark(picked.info);
    tab.bumpReload();
    onStatus("Watermark: " + picked.info.name);
  }

  // Space: the current image at full size exactly as its task would write it.
  const preview = usePreviewKey({
    active,
    config: MERGE_TAB.preview!,
    handoff,
    onStatus,
    subject: image?.path ?? null,
    request:
      image && watermark && boxOk
        ? () =>
            host.invoke("get_merge_preview", {
              ...mergePreviewArgs(image, { settings, watermark }, { index, ...list }, MERGE_TAB.preview!),
              ...uprightArg(photos),
            })
        : null,
  });

  const angles = { rotateX: settings.rotateX, rotateY: settings.rotateY, rotateZ: settings.rotateZ, depth: settings.depth };
  // The back end refuses a turned watermark larger than one image may be. APPLY stays: in a folder each image
  // sizes its own box, so this image's verdict is not the others', and the back end fails only those too large,
  // with this same text in the status line.
  const tooLarge = watermark && placement && boxOk ? turnedWatermarkRefusal(placement.w, placement.h, angles) : null;
  // Whole numbers for sizes, opacity and depth; angles take what is typed. Where two share a row the fields
  // are narrower, and the size pair also has smaller labels.
  const spin = (label: string, key: keyof WatermarkSettings, min: number, max: number, step: number, o: { whole?: boolean; narrow?: "w50" | "w44"; disabled?: boolean } = {}) => (
    <SpinBox
      label={label}
      value={settings[key] as number}
      min={min}
      max={max}
      step={step}
      integer={o.whole}
      small={o.narrow === "w50"}
      narrow={o.narrow}
      disabled={none || o.disabled}
      onChange={(v) => set({ [key]: v })}
    />
  );

  return (
    <WorkTabLayout
      tab={tab}
      active={active}
      listLabel="Base Images"
      previewLabel={masterView ? "Master — drag to position" : "Result preview"}
      masterIndex={st.images.length >= 2 && !st.oneByOne ? 0 : null}
      previewNote={preview.note}
      openButtons={
        <>
          <OpenButton tab={tab}>
            <FolderIcon />
            <span className="btn-text">Choose Base Image</span>
          </OpenButton>
          <WatermarkButton watermark={watermark} disabled={tab.busy} onClick={() => void chooseWatermark()} />
        </>
      }
      presetsButton={<PresetsButton tab="watermark" presets={presets} disabled={tab.busy} />}
      resetEnabled={!none || !!watermark}
      applyEnabled={!none && !!watermark && boxOk}
      preview={
        image && tab.picture && placement ? (
          <WatermarkCanvas
            picture={tab.picture}
            width={image.width}
            height={image.height}
            orientation={image.orientation}
            watermark={decoded}
            placement={placement}
            opacity={settings.opacityPct / 100}
            angles={angles}
            mirror={settings.mirror}
            canDrag={masterView && !!watermark}
            canWheel={masterView && !!watermark}
            onDrag={set}
            onWheel={(dy) => set((s) => ({ opacityPct: wheelOpacity(s.opacityPct, dy) }))}
            warning={tooLarge}
          />
        ) : null
      }
      cells={[
        <OptionsGroup key="options" tab={tab} />,
        <GroupBox
          key="size"
          title="Watermark size"
          corner={
            <CheckRow
              className="corner-row"
              label="Keep ratio"
              checked={settings.keepRatio}
              disabled={none}
              onToggle={() => set((s) => ({ keepRatio: !s.keepRatio }))}
            />
          }
        >
          <div className="spin-pair">
            {spin("Width %", "widthPct", 1, 100, 1, { whole: true, narrow: "w50" })}
            {spin("Height %", "heightPct", 1, 100, 1, { whole: true, narrow: "w50", disabled: settings.keepRatio })}
          </div>
          {spin("Opacity %", "opacityPct", 0, 100, 5, { whole: true })}
        </GroupBox>,
        <PresetsGroup
          key="presets"
          title="Set watermark position"
          anchor={settings.anchor}
          disabled={none}
          onPick={(a) => set(presetPosition(a))}
          padding={{ x: settings.padX, y: settings.padY, onX: (padX) => set({ padX }), onY: (padY) => set({ padY }) }}
        />,
        <GroupBox key="3d" title="3D Transform">
          <div className="spin-pair">
            {spin("Tilt X°", "rotateX", -80, 80, 5, { narrow: "w44" })}
            {spin("Tilt Y°", "rotateY", -80, 80, 5, { narrow: "w44" })}
          </div>
          <div className="spin-pair">
            {spin("Rotate Z°", "rotateZ", -180, 180, 5, { narrow: "w44" })}
            {spin("Depth", "depth", 1, 20, 1, { whole: true, narrow: "w44" })}
          </div>
          <div className="mirror-line">
            <MirrorSwitch on={settings.mirror} disabled={none} onToggle={() => set((s) => ({ mirror: !s.mirror }))} />
          </div>
        </GroupBox>,
        <XYGroup
          key="xy"
          title="Set watermark position (x,y)"
          unit="%"
          disabled={none}
          x={{ value: settings.posX, min: 0, max: 100, step: 1, onChange: (v) => set((s) => spinPosition("x", v, s.posY)) }}
          y={{ value: settings.posY, min: 0, max: 100, step: 1, onChange: (v) => set((s) => spinPosition("y", v, s.posX)) }}
        />,
      ]}
    />
  );
}
