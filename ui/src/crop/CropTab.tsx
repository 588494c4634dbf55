// The CROP tab: one rectangle, set by anchor, position or drag, cut from the current image or the whole list.
import { useRef, useState } from "react";
import { placeBox } from "../geometry/anchor";
import type { Anchor } from "../geometry/anchor";
import { useHost } from "../host";
import type { FolderStats, ImageInfo } from "../host";
import { uprightArg, usePhotoOptions } from "../photos/options";
import { idbHandoff } from "../preview/handoff";
import type { Handoff } from "../preview/handoff";
import { usePreviewKey } from "../preview/usePreviewKey";
import { Button, CheckRow, GroupBox, PresetsGroup, SpinBox, XYGroup } from "../worktab/controls";
import { savePath } from "../worktab/flow";
import { useWorkTab } from "../worktab/useWorkTab";
import type { OnStatus } from "../worktab/useWorkTab";
import { OptionsGroup, WorkTabLayout } from "../worktab/WorkTabLayout";
import { CropCanvas } from "./CropCanvas";
import { cropLimits } from "./limits";

interface Crop {
  w: number;
  h: number;
  anchor: Anchor | null;
  x: number;
  y: number;
}

const INITIAL: Crop = { w: 0, h: 0, anchor: "top-left", x: 0, y: 0 };
const fromImage = (im: ImageInfo | null): Crop =>
  im ? { w: Math.floor(im.width / 2), h: Math.floor(im.height / 2), anchor: "top-left", x: 0, y: 0 } : INITIAL;
// A custom position of (0, 0) is always held as the anchor "top-left".
const atPosition = (c: Crop, x: number, y: number): Crop => ({ ...c, x, y, anchor: x === 0 && y === 0 ? "top-left" : null });

export function CropTab({ active, onStatus, handoff = idbHandoff }: { active: boolean; onStatus: OnStatus; handoff?: Handoff }) {
  const host = useHost();
  const photos = usePhotoOptions();
  const [crop, setCrop] = useState<Crop>(INITIAL);
  const [sizeConstraint, setSizeConstraint] = useState(true);
  const [stats, setStats] = useState<FolderStats | null>(null);
  const cropRef = useRef(crop);
  cropRef.current = crop;

  const rectOf = (im: ImageInfo, c: Crop = cropRef.current) => placeBox(c.anchor, c.w, c.h, im.width, im.height, c.x, c.y);

  const tab = useWorkTab(host, onStatus, {
    job: "crop",
    subFolder: "crp_pics",
    verb: "cropped",
    busyText: "Cropping…",
    folderErrors: true,
    buildTask: (im, ctx) => ({ src_path: im.path, ...rectOf(im), save_path: savePath(ctx.folder, "crp_pics", ctx.keepOriginal, im) }),
    check: (current) => {
      if (!current) return false;
      if (cropRef.current.w <= 0 || cropRef.current.h <= 0) return "Set a valid crop size";
      return null;
    },
    onNewImage: (im) => setCrop(fromImage(im)),
    onSwitchOff: (first) => {
      setStats(null);
      setCrop(fromImage(first));
    },
    // Kept only while the list they were asked for is still shown; a failure leaves them empty, silently.
    onFolderLoaded: (folder, current) => {
      host.invoke("get_folder_stats", { folder, ...uprightArg(photos) }).then(
        (st) => current() && setStats(st),
        () => current() && setStats(null),
      );
    },
    onReset: () => {
      setCrop(INITIAL);
      setSizeConstraint(true);
      setStats(null);
    },
  });
  const s = tab.state;
  const image = tab.current;
  const lim = cropLimits({ image, sizeConstraint, allInFolder: s.allInFolder, oneByOne: s.oneByOne, stats, cropW: crop.w, cropH: crop.h });
  const none = s.images.length === 0;

  // Space: full-size preview of the current crop, taken even from the search field.
  usePreviewKey({
    active,
    title: "Crop Preview",
    handoff,
    onStatus,
    request:
      image && crop.w > 0 && crop.h > 0
        ? () => host.invoke("get_crop_preview", { path: image.path, ...rectOf(image), maxW: 1920, maxH: 1200, ...uprightArg(photos) })
        : null,
  });

  const sel = image && crop.w > 0 && crop.h > 0 ? (() => {
    const r = rectOf(image, crop);
    return { x: r.x1, y: r.y1, w: crop.w, h: crop.h };
  })() : null;

  return (
    <WorkTabLayout
      tab={tab}
      active={active}
      listLabel="Images"
      openButtons={
        <Button className="open" onClick={() => void tab.open()}>
          Choose an Image
        </Button>
      }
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
          <SpinBox label={"Width: Max " + lim.maxW} value={crop.w} min={1} max={lim.maxW} step={1} integer disabled={none} onChange={(w) => setCrop((c) => ({ ...c, w }))} />
          <SpinBox label={"Height: Max " + lim.maxH} value={crop.h} min={1} max={lim.maxH} step={1} integer disabled={none} onChange={(h) => setCrop((c) => ({ ...c, h }))} />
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
