// The shared flow of the three work tabs: loading (Open, Load folder, Drop), the three options, APPLY single or
// bulk with the completion dialog, and Reset. Each tab hands in its row of differences as a TabConfig.
import { useCallback, useRef, useState } from "react";
import { directoryOf } from "../geometry/anchor";
import type { Host } from "../host";
import type { ImageInfo, SortOrder } from "../list/logic";
import { bulkStatus, dropStatus, folderStatus, outputFolder, singleStatus } from "./flow";

export interface TabConfig {
  subFolder: string;
  verb: string;
  busyText: string;
  singleCmd: string;
  bulkCmd: string;
  dialogArgs?: () => Record<string, unknown>;
  folderErrors: boolean; // crop and reduce report folder failures and empty folders; watermark stays silent
  buildTask: (image: ImageInfo, ctx: { folder: string; keepOriginal: boolean }) => unknown;
  check?: () => string | null | false; // a message stops APPLY; false stops silently
  onNewImage?: (image: ImageInfo) => void;
  onSwitchOff?: (first: ImageInfo | null) => void;
  onFolderLoaded?: (folder: string) => void;
  afterSuccess?: () => void;
  onReset?: () => void;
}

export interface WorkState {
  folder: string;
  images: ImageInfo[];
  chosen: ImageInfo[];
  selectedIndex: number;
  searchQuery: string;
  sortOrder: SortOrder;
  keepOriginal: boolean;
  allInFolder: boolean;
  oneByOne: boolean;
}

const initial: WorkState = {
  folder: "",
  images: [],
  chosen: [],
  selectedIndex: 0,
  searchQuery: "",
  sortOrder: null,
  keepOriginal: true,
  allInFolder: false,
  oneByOne: false,
};

const errText = (e: unknown) => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));

export function useWorkTab(host: Host, onStatus: (s: string) => void, config: TabConfig) {
  const [state, setStateRaw] = useState<WorkState>(initial);
  const [reload, setReload] = useState(0);
  const [busy, setBusy] = useState(false);
  const [doneCount, setDoneCount] = useState<number | null>(null);
  // Async steps read the newest state and config, not the ones of the render that started them.
  const cur = useRef(state);
  const cfg = useRef(config);
  cfg.current = config;
  const setState = useCallback((patch: Partial<WorkState>) => {
    cur.current = { ...cur.current, ...patch };
    setStateRaw(cur.current);
  }, []);

  const current = state.images[state.selectedIndex] ?? null;
  // Overlapping loads: the one started last wins; an earlier one that answers later is dropped.
  const loads = useRef(0);
  const stale = (token: number) => token !== loads.current;

  async function loadFolder(folder: string, select: string | null, token = ++loads.current) {
    let result: ImageInfo[] = [];
    try {
      result = await host.invoke<ImageInfo[]>("get_folder_images", { folder });
      if (stale(token)) return;
    } catch (e) {
      if (stale(token)) return;
      if (cfg.current.folderErrors) onStatus("Folder error: " + errText(e));
    }
    if (result.length === 0) {
      if (cfg.current.folderErrors) onStatus("No images found in folder");
      return;
    }
    const at = result.findIndex((r) => r.path === select);
    setState({ images: result, selectedIndex: at < 0 ? 0 : at });
    setReload((n) => n + 1);
    cfg.current.onNewImage?.(result[at < 0 ? 0 : at]);
    cfg.current.onFolderLoaded?.(folder);
    onStatus(folderStatus(result.length));
  }

  async function open() {
    const token = ++loads.current;
    let path: string | null;
    try {
      path = await host.invoke<string | null>("open_file_dialog", cfg.current.dialogArgs?.() ?? {});
    } catch (e) {
      onStatus("Dialog error: " + errText(e));
      return;
    }
    if (!path) return;
    let info: ImageInfo;
    try {
      info = await host.invoke<ImageInfo>("get_image_info", { path });
    } catch (e) {
      if (!stale(token)) onStatus("Info error: " + errText(e));
      return;
    }
    if (stale(token)) return;
    const folder = directoryOf(path);
    setState({ folder });
    if (cur.current.allInFolder) return loadFolder(folder, path, token);
    setState({ images: [info], chosen: [info], selectedIndex: 0 });
    setReload((n) => n + 1);
    cfg.current.onNewImage?.(info);
  }

  async function drop(paths: string[]) {
    if (paths.length === 0) return;
    const token = ++loads.current;
    const folder = directoryOf(paths[0]);
    setState({ folder });
    if (cur.current.allInFolder) return loadFolder(folder, paths[0], token);
    const got = await Promise.all(
      paths.map((path) => host.invoke<ImageInfo>("get_image_info", { path }).then((r) => r, () => null)),
    );
    const records = got.filter((r): r is ImageInfo => r !== null);
    if (records.length === 0 || stale(token)) return;
    setState({ images: records, chosen: records, selectedIndex: 0 });
    setReload((n) => n + 1);
    cfg.current.onNewImage?.(records[0]);
    onStatus(dropStatus(records.length));
  }

  async function setAllInFolder(on: boolean) {
    setState({ allInFolder: on });
    const s = cur.current;
    if (!on) {
      ++loads.current;
      const cur0 = s.images[s.selectedIndex];
      const images = s.chosen.length > 0 ? s.chosen : cur0 ? [cur0] : [];
      setState({ oneByOne: false, images, selectedIndex: 0 });
      cfg.current.onSwitchOff?.(images[0] ?? null);
    } else if (s.folder) {
      await loadFolder(s.folder, s.images[s.selectedIndex]?.path ?? null);
    }
  }

  async function apply() {
    const s = cur.current;
    const c = cfg.current;
    if (busy) return;
    const failed = c.check?.();
    if (failed === false) return;
    if (failed) {
      onStatus(failed);
      return;
    }
    setBusy(true);
    onStatus(c.busyText);
    try {
      const ctx = { folder: s.folder, keepOriginal: s.keepOriginal };
      if (s.images.length > 1 && !s.oneByOne) {
        const n = await host.invoke<number>(c.bulkCmd, {
          tasks: s.images.map((im) => c.buildTask(im, ctx)),
          keepOriginal: s.keepOriginal,
          outputFolder: outputFolder(s.folder, c.subFolder, s.keepOriginal),
        });
        onStatus(bulkStatus(n, s.images.length, c.verb));
        setDoneCount(n);
      } else {
        const im = s.images[s.selectedIndex];
        const written = await host.invoke<string>(c.singleCmd, { task: c.buildTask(im, ctx), keepOriginal: s.keepOriginal });
        onStatus(singleStatus(written));
        setDoneCount(1);
      }
      c.afterSuccess?.();
    } catch (e) {
      onStatus(errText(e));
    } finally {
      setBusy(false);
    }
  }

  function reset() {
    ++loads.current;
    setState({ ...initial });
    cfg.current.onReset?.();
    onStatus("Ready");
  }

  return {
    state,
    current,
    reload,
    busy,
    doneCount,
    closeDialog: () => setDoneCount(null),
    picture: current ? host.convertFileSrc(current.path) + "?v=" + reload : null,
    open,
    drop,
    select: (i: number) => setState({ selectedIndex: i }),
    setSearch: (q: string) => setState({ searchQuery: q }),
    setSort: (s: SortOrder) => setState({ sortOrder: s }),
    setKeepOriginal: (v: boolean) => setState({ keepOriginal: v }),
    setOneByOne: (v: boolean) => setState({ oneByOne: v }),
    setAllInFolder,
    apply,
    reset,
    bumpReload: () => setReload((n) => n + 1),
  };
}

export type WorkTab = ReturnType<typeof useWorkTab>;
