// The list loader of a work tab: the images it lists and how they get there (Choose, a folder, a drop, switching
// "All in the Folder"), the selection, search and sort, and the records asked for again when they may have
// changed (the upright setting switched, a job replaced images in place). Loads are refused while the tab's job
// runs (`locked`), so the list a job works on stays on screen until it answers.
import { useCallback, useEffect, useRef, useState } from "react";
import { directoryOf } from "../geometry/anchor";
import type { Dropped, FolderStats, Host, ImageInfo, JobKind } from "../host";
import type { SortOrder } from "../list/logic";
import { uprightArg, usePhotoOptions } from "../photos/options";
import { useUndoHandle } from "../undo/useUndo";
import type { TabSteps } from "./config";
import { dropStatus, errorText, folderStatus, nothingLoaded, withLeftOut } from "./flow";
import type { LeftOut, OnStatus } from "./flow";
import { pickImage } from "./pickImage";

export interface ListState {
  folder: string; // the folder of the listed images: base of the output sub-folder
  images: ImageInfo[];
  chosen: ImageInfo[]; // picked by dialog or drop; listed again when "All in the Folder" is switched off
  chosenFolder: string; // the folder that belongs to `chosen`, restored with it
  selectedIndex: number;
  searchQuery: string;
  sortOrder: SortOrder;
  allInFolder: boolean;
  subFolders: boolean; // with "All in the Folder": the images of every sub-folder too
  oneByOne: boolean;
}

export const INITIAL_LIST: ListState = {
  folder: "",
  images: [],
  chosen: [],
  chosenFolder: "",
  selectedIndex: 0,
  searchQuery: "",
  sortOrder: null,
  allInFolder: false,
  subFolders: false,
  oneByOne: false,
};

// A listing of a folder tree names each image by its path below the folder ("2024/May/IMG_1.jpg"): the list
// shows it, and results keep the tree under the output folder because tasks are named from it.
export function treeNames(folder: string, images: ImageInfo[]): ImageInfo[] {
  const base = folder.endsWith("/") ? folder : folder + "/";
  return images.map((im) => (im.path.startsWith(base) ? { ...im, name: im.path.slice(base.length) } : im));
}

export type ListSteps = Pick<TabSteps<JobKind, unknown>, "dialogArgs" | "afterPick" | "onNewImage" | "onSwitchOff" | "onFolderLoaded">;

export interface ListOptions {
  folderErrors: boolean;
  steps: ListSteps;
  locked: () => boolean; // the tab's job is running
}

// The same image seen in another frame: its upright size or its turn differ.
const turned = (a: ImageInfo, b: ImageInfo) =>
  a.width !== b.width || a.height !== b.height || (a.orientation ?? 1) !== (b.orientation ?? 1);

export function useImageList(host: Host, onStatus: OnStatus, options: ListOptions) {
  const [state, setStateRaw] = useState<ListState>(INITIAL_LIST);
  const [reload, setReload] = useState(0);
  // Async steps read the newest state, options and photo settings, not those of the render that started them.
  const cur = useRef(state);
  const opts = useRef(options);
  opts.current = options;
  const photos = usePhotoOptions();
  const photo = useRef(photos);
  photo.current = photos;
  const setState = useCallback((patch: Partial<ListState>) => {
    cur.current = { ...cur.current, ...patch };
    setStateRaw(cur.current);
  }, []);
  const steps = () => opts.current.steps;
  const bumpReload = () => setReload((r) => r + 1);

  // Steps that replace the list (loads, switching "All in the Folder" off, Reset, records asked for again) are
  // numbered as they start; `shown` is the number of the one whose list is on screen. An answer is used only
  // while nothing started after it has replaced the list, so late answers never overwrite newer state and the
  // load started last wins. A step that fails or is cancelled replaces nothing, so a load still running keeps
  // its answer.
  const started = useRef(0);
  const shown = useRef(0);
  const begin = () => ++started.current;
  const stale = (n: number) => n < shown.current;
  const replaceNow = () => (shown.current = begin());

  // A folder's images, with its sub-folders' while "Include sub-folders" is on.
  const listFolder = async (folder: string, upright: boolean) => {
    const tree = cur.current.subFolders;
    const images = await host.invoke("get_folder_images", { folder, ...uprightArg({ upright }), ...(tree ? { recursive: true } : {}) });
    return tree ? treeNames(folder, images) : images;
  };

  // A listing's statistics, asked once: the status line takes what the listing left out, the tab its sizes.
  const askStats = (folder: string, upright: boolean, recursive: boolean) =>
    host.invoke("get_folder_stats", { folder, ...uprightArg({ upright }), ...(recursive ? { recursive: true } : {}) });

  // The files of an image type a listing of the folder leaves out (unreadable, or named by no valid text), for
  // the status line; nothing when the statistics cannot be had.
  const leftOut = (stats: Promise<FolderStats>): Promise<LeftOut> =>
    stats.then((s) => ({ unreadable: s.unreadable, unnamed: s.unnamed }), () => ({}));

  // The folder changes only together with the list it belongs to. A load a drop asked for (`dropped`: what
  // else the drop held that could not be taken) always tells its errors, whatever the tab's habit; a dropped
  // folder (`asFolder`) loads as if "All in the Folder" were switched on for it: the switch turns on with its
  // list.
  async function loadFolder(folder: string, select: string | null, n: number, dropped?: LeftOut, asFolder = false) {
    const asked = photo.current.upright;
    const report = opts.current.folderErrors || dropped !== undefined;
    // Asked beside the listing, not before it: the list shows as soon as it answers, and the status tells
    // what was left out once this answers too (if the list is still the one shown).
    const stats = askStats(folder, asked, cur.current.subFolders);
    const left = leftOut(stats);
    let result: ImageInfo[];
    try {
      result = await listFolder(folder, asked);
    } catch (e) {
      if (!stale(n) && report) onStatus("Folder error: " + errorText(e));
      return;
    }
    if (stale(n)) return;
    if (result.length === 0) {
      if (report) onStatus(withLeftOut("No images found in folder", { ...(await left), ...dropped }));
      return;
    }
    shown.current = n;
    const at = Math.max(0, result.findIndex((r) => r.path === select));
    setState({ folder, images: result, selectedIndex: at, ...(asFolder ? { allInFolder: true, chosen: [], chosenFolder: "" } : {}) });
    bumpReload();
    steps().onNewImage?.(result[at]);
    steps().onFolderLoaded?.(folder, () => shown.current === n, stats);
    onStatus(folderStatus(result.length, { ...dropped }));
    void left.then((l) => {
      if (shown.current === n && (l.unreadable || l.unnamed)) onStatus(folderStatus(result.length, { ...l, ...dropped }));
    });
    sameFrame(asked);
  }

  // Dialog or drop: the picked files become the list and the chosen list, with their folder.
  function showChosen(n: number, folder: string, records: ImageInfo[], asked: boolean) {
    shown.current = n;
    setState({ folder, chosenFolder: folder, images: records, chosen: records, selectedIndex: 0 });
    bumpReload();
    steps().onNewImage?.(records[0]);
    sameFrame(asked);
  }

  // Records asked for before the upright setting changed, shown after its reload had begun, are in the old
  // frame: they are asked for again.
  function sameFrame(asked: boolean) {
    if (asked !== photo.current.upright) void refresh();
  }

  async function open() {
    if (opts.current.locked()) return;
    const n = begin();
    const picked = await pickImage(host, onStatus, {
      dialogArgs: steps().dialogArgs?.(),
      upright: photo.current.upright,
      wanted: () => !stale(n),
    });
    if (!picked) return; // cancelled or failed: nothing changes
    steps().afterPick?.(picked.path, picked.info);
    if (stale(n)) return;
    const folder = directoryOf(picked.path);
    if (cur.current.allInFolder) return loadFolder(folder, picked.path, n);
    showChosen(n, folder, [picked.info], picked.upright);
  }

  // Files and folders dropped on the window (or handed to the program), as the host sorted them: a folder loads
  // as "All in the Folder" on it; image files become the list (or, with "All in the Folder" on, their folder
  // does). The status tells what could not be taken.
  async function drop(paths: string[], more: Partial<Omit<Dropped, "paths">> = {}) {
    const folders = more.folders ?? [];
    const others = more.others ?? 0;
    if (opts.current.locked()) return;
    // The list holds one folder: the first dropped loads, and the status names what else the drop held.
    const besideFolder = folders.length - 1 + paths.length;
    if (folders.length > 0) return loadFolder(folders[0], null, begin(), { others, besideFolder }, true);
    if (paths.length === 0) {
      if (others > 0) onStatus(nothingLoaded({ others }));
      return;
    }
    const n = begin();
    const folder = directoryOf(paths[0]);
    if (cur.current.allInFolder) return loadFolder(folder, paths[0], n, { others });
    const asked = photo.current.upright;
    const got = await Promise.all(
      paths.map((path) => host.invoke("get_image_info", { path, ...uprightArg(photo.current) }).then((r) => r, () => null)),
    );
    const records = got.filter((r): r is ImageInfo => r !== null);
    if (stale(n)) return;
    const left = { unreadable: paths.length - records.length, others };
    if (records.length === 0) return onStatus(nothingLoaded(left)); // none could be read: the list stays
    showChosen(n, folder, records, asked);
    onStatus(dropStatus(records.length, left));
  }

  // A folder named on the command line: listed as if chosen with "All in the Folder" on.
  async function openFolder(folder: string) {
    if (opts.current.locked()) return;
    setState({ allInFolder: true });
    await loadFolder(folder, null, begin());
  }

  async function setAllInFolder(on: boolean) {
    if (opts.current.locked()) return;
    setState({ allInFolder: on });
    const s = cur.current;
    if (on) {
      if (s.folder) await loadFolder(s.folder, s.images[s.selectedIndex]?.path ?? null, begin());
      return;
    }
    replaceNow();
    const back = s.chosen.length > 0;
    const now = s.images[s.selectedIndex];
    const images = back ? s.chosen : now ? [now] : [];
    setState({ oneByOne: false, images, selectedIndex: 0, folder: back ? s.chosenFolder : s.folder });
    steps().onSwitchOff?.(images[0] ?? null);
  }

  // Switched while the folder is listed, the list is made again with or without its sub-folders.
  async function setSubFolders(on: boolean) {
    if (opts.current.locked()) return;
    setState({ subFolders: on });
    const s = cur.current;
    if (s.allInFolder && s.folder) await loadFolder(s.folder, s.images[s.selectedIndex]?.path ?? null, begin());
  }

  // Asks for the records `pick` chooses again and puts the answers in place of the old ones, the current image
  // kept by its path; a record that cannot be read again (the file went away) stays as it was. With `relist`
  // a folder list is asked for again as a whole. Answers that a newer step has overtaken are dropped. Answers
  // the records it replaced the list with (before, now), or null when nothing changed.
  async function reread(pick: (im: ImageInfo) => boolean, relist: boolean) {
    const s = cur.current;
    if (s.images.length === 0 && s.chosen.length === 0) return null;
    const n = begin();
    const upright = photo.current.upright;
    const up = uprightArg({ upright });
    const asked = new Map<string, Promise<ImageInfo>>();
    const again = (list: ImageInfo[]) =>
      Promise.all(
        list.map((im) => {
          if (!pick(im)) return im;
          if (!asked.has(im.path)) asked.set(im.path, host.invoke("get_image_info", { path: im.path, ...up }).then((r) => r, () => im));
          return asked.get(im.path)!;
        }),
      );
    const fromFolder = s.allInFolder && !!s.folder;
    const listed =
      fromFolder && relist
        ? listFolder(s.folder, upright).then((r) => (r.length > 0 ? r : again(s.images)), () => again(s.images))
        : again(s.images);
    const [images, chosen] = await Promise.all([listed, again(s.chosen)]);
    if (stale(n) || cur.current.images !== s.images || cur.current.chosen !== s.chosen) return null;
    shown.current = n;
    const before = s.images[s.selectedIndex];
    const at = Math.max(0, images.findIndex((r) => r.path === before?.path));
    setState({ images, chosen, selectedIndex: at });
    if (fromFolder) steps().onFolderLoaded?.(s.folder, () => shown.current === n, askStats(s.folder, upright, s.subFolders));
    sameFrame(upright); // switched back and forth meanwhile
    return { before, now: images[at] };
  }

  // Turning photos upright changes the records' sizes: the listed and the chosen records are asked for again and
  // replace the old ones. The tab's new-image step runs only when the current image itself turned (its size or
  // orientation changed): a setting made for it in the old frame would point elsewhere in the new one. No
  // status message: nothing was loaded that was not listed already.
  async function refresh() {
    const changed = await reread(() => true, true);
    const now = changed?.now;
    if (now && (!changed.before || turned(changed.before, now))) steps().onNewImage?.(now);
  }
  const lastUpright = useRef(photos.upright);
  useEffect(() => {
    if (lastUpright.current === photos.upright) return;
    lastUpright.current = photos.upright;
    void refresh();
  }, [photos.upright]);

  // An undo (from the completion dialog or the Settings tab) put other files where the listed ones are: their
  // records and pictures are read again.
  const { restored } = useUndoHandle();
  const lastRestored = useRef(restored);
  useEffect(() => {
    if (lastRestored.current === restored) return;
    lastRestored.current = restored;
    void refresh();
    bumpReload();
  }, [restored]);

  // After a job wrote over images: their records (size on disk, and the picture's size where the job changed
  // it) and their pictures are fetched again. The tab's settings stay; where a size shrank, the tab's ranges
  // follow the new records.
  async function reloadRecords(paths: readonly string[]) {
    if (paths.length === 0) return;
    const replaced = new Set(paths);
    const changed = await reread((im) => replaced.has(im.path), false);
    if (changed) bumpReload();
  }

  function reset() {
    replaceNow();
    setState({ ...INITIAL_LIST });
  }

  const current = state.images[state.selectedIndex] ?? null;
  return {
    state,
    now: () => cur.current,
    current,
    reload,
    picture: current ? host.convertFileSrc(current.path) + "?v=" + reload : null,
    open,
    drop,
    openFolder,
    setAllInFolder,
    setSubFolders,
    select: (i: number) => setState({ selectedIndex: i }),
    setSearch: (q: string) => setState({ searchQuery: q }),
    setSort: (s: SortOrder) => setState({ sortOrder: s }),
    setOneByOne: (v: boolean) => setState({ oneByOne: v }),
    reloadRecords,
    bumpReload,
    reset,
  };
}

export type ImageListFlow = ReturnType<typeof useImageList>;
