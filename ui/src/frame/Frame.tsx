// The main page's frame: tab bar with the status line, the four tab containers (all kept alive), and the
// stored settings (appearance, photos) and the update state.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { ReactNode } from "react";
import { CropTab } from "../crop/CropTab";
import { OPEN_FILES_EVENT, useHost } from "../host";
import { PhotoProvider } from "../photos/options";
import type { Handoff } from "../preview/handoff";
import { PresetProvider, usePresetStore } from "../presets/usePresets";
import { ReduceTab } from "../reduce/ReduceTab";
import { SettingsTab } from "../settings/SettingsTab";
import { useAppearance } from "../settings/useAppearance";
import { useSettings } from "../settings/useSettings";
import type { SettingsHandle } from "../settings/useSettings";
import { useUpdater } from "../settings/useUpdater";
import { UndoProvider, useUndo } from "../undo/useUndo";
import { WatermarkTab } from "../watermark/WatermarkTab";
import type { OnStatus } from "../worktab/useWorkTab";
import { createValueStore, useValue } from "../worktab/valueStore";
import type { ValueStore } from "../worktab/valueStore";
import { OpenRequestContext, toRequest } from "./openFiles";
import type { OpenFilesPayload, OpenRequest } from "./openFiles";
import { markReadyWhenSettled } from "./ready";

export type TabId = "crop" | "merge" | "reduce" | "settings";

// What every tab is handed: whether it is displayed, the status line, and the frame's shared pieces.
interface TabContext {
  active: boolean;
  onStatus: OnStatus;
  handoff?: Handoff;
  appearance: ReturnType<typeof useAppearance>;
  settings: SettingsHandle;
  updater: ReturnType<typeof useUpdater>;
}

// The one list of tabs: the bar's buttons and the containers are both made from it, in this order.
const TABS: { id: TabId; label: string; kind: "work" | "settings"; render: (c: TabContext) => ReactNode }[] = [
  { id: "crop", label: "CROP", kind: "work", render: (c) => <CropTab active={c.active} onStatus={c.onStatus} handoff={c.handoff} /> },
  { id: "merge", label: "WATERMARK", kind: "work", render: (c) => <WatermarkTab active={c.active} onStatus={c.onStatus} handoff={c.handoff} /> },
  { id: "reduce", label: "REDUCE / RESIZE", kind: "work", render: (c) => <ReduceTab active={c.active} onStatus={c.onStatus} /> },
  {
    id: "settings",
    label: "SETTINGS",
    kind: "settings",
    render: (c) => <SettingsTab active={c.active} appearance={c.appearance} settings={c.settings} updater={c.updater} />,
  },
];

// The status line's text and the cause behind it ("Failed to merge: /pics/base.png" and why). The line shows
// a one-line cause after the text, with the file's name alone so both fit; causes of several files (one per
// line) stay in the tooltip. The tooltip keeps the whole text, so a line cut by the ellipsis can be read.
interface Status {
  text: string;
  tooltip?: string;
}

export function statusShown({ text, tooltip }: Status): { line: string; title: string } {
  if (!tooltip) return { line: text, title: text };
  if (tooltip.includes("\n")) return { line: text, title: `${text}\n${tooltip}` };
  const named = text.replace(/: .*\/([^/]+)$/, ": $1");
  return { line: `${named} — ${tooltip}`, title: `${text} — ${tooltip}` };
}

// Each tab has its own status line, shown while the tab is: two tabs' jobs running one after the other each
// end with their own text. Held in its own store: during a bulk job it changes up to ten times a second, and
// only this line redraws.
type Statuses = Partial<Record<TabId, Status>>;

function StatusLine({ store, tab }: { store: ValueStore<Statuses>; tab: TabId }) {
  const status = useValue(store)[tab] ?? { text: "Ready" };
  if (!status.text) return null;
  const { line, title } = statusShown(status);
  return (
    <span className={"status" + (status.tooltip ? " has-cause" : "")} data-testid="status" title={title}>
      {line}
    </span>
  );
}

export function Frame({ handoff }: { handoff?: Handoff }) {
  const host = useHost();
  const [tab, setTab] = useState<TabId>("crop");
  const [status] = useState(() => createValueStore<Statuses>({}));
  // One setter per tab, kept for the page's life so the tabs' effects do not run again.
  const [setters] = useState(() => new Map<TabId, OnStatus>());
  const statusOf = useCallback(
    (id: TabId) => {
      let set = setters.get(id);
      if (!set) {
        set = (text, tooltip) => status.set({ ...status.get(), [id]: { text, tooltip } });
        setters.set(id, set);
      }
      return set;
    },
    [setters, status],
  );
  // An undo reports on the tab the user is looking at (the Settings tab or the dialog's own tab); so does a
  // settings file found unreadable at start.
  const shownTab = useRef(tab);
  shownTab.current = tab;
  const statusOfShownTab = useCallback<OnStatus>(
    (text, tooltip) => statusOf(shownTab.current)(text, tooltip),
    [statusOf],
  );
  const settings = useSettings(host, statusOfShownTab);
  const presets = usePresetStore(host, settings.store);
  const appearance = useAppearance(settings);
  const { uprightPhotos, keepPhotoData, keepDates, trashOriginals, losslessJpeg } = settings.values;
  // Every work tab follows the photo settings; a new object only when one of them changes.
  const photos = useMemo(
    () => ({ upright: uprightPhotos, keepData: keepPhotoData, keepDates, trash: trashOriginals, losslessJpeg }),
    [uprightPhotos, keepPhotoData, keepDates, trashOriginals, losslessJpeg],
  );
  const undo = useUndo(host, statusOfShownTab);
  const updater = useUpdater(host); // lives with the page, so a download survives tab switches
  useEffect(() => markReadyWhenSettled(), []); // after the settings' and the lists' start-up effects
  // Files from the command line: their tab is shown and takes them.
  const [opened, setOpened] = useState<OpenRequest | null>(null);
  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let gone = false;
    let n = 0;
    host.events
      .listen<OpenFilesPayload>(OPEN_FILES_EVENT, (e) => {
        const request = toRequest(e.payload ?? {}, shownTab.current, ++n);
        setTab(request.kind);
        setOpened(request);
      })
      .then(
        (u) => (gone ? u() : (unlisten = u)),
        (e) => console.error("Opening files from the command line is not available:", e),
      );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [host]);
  return (
    <div className="frame">
      <nav className="tab-bar">
        {TABS.map((t) => (
          <button key={t.id} type="button" className={"tab" + (tab === t.id ? " current" : "")} onClick={() => setTab(t.id)}>
            <span className="tab-text">{t.label}</span>
          </button>
        ))}
        <StatusLine store={status} tab={tab} />
      </nav>
      <PhotoProvider value={photos}>
        <PresetProvider value={presets}>
        <UndoProvider value={undo}>
        <OpenRequestContext.Provider value={opened}>
          {TABS.map((t) => (
            <div key={t.id} className={"tab-container " + t.kind} data-tab={t.id} hidden={tab !== t.id}>
              {t.render({ active: tab === t.id, onStatus: statusOf(t.id), handoff, appearance, settings, updater })}
            </div>
          ))}
        </OpenRequestContext.Provider>
        </UndoProvider>
        </PresetProvider>
      </PhotoProvider>
    </div>
  );
}
