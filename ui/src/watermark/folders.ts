// The two folders the watermark tab remembers across runs, in the web view's local storage: where the last base
// image was chosen by dialog, and where the last watermark was chosen. Storage that cannot be used (full,
// blocked) only means the dialogs open where the platform likes.
import { directoryOf } from "../geometry/anchor";

export const BASE_DIR_KEY = "vellumo_merge_base_dir";
export const WM_DIR_KEY = "vellumo_merge_wm_dir";

export function rememberedFolder(key: string): string | null {
  try {
    return localStorage.getItem(key) || null;
  } catch {
    return null;
  }
}

export function rememberFolderOf(key: string, path: string): void {
  try {
    localStorage.setItem(key, directoryOf(path));
  } catch {
    // Not remembered this time; nothing the user needs to hear about.
  }
}

// The file dialog's arguments: start in the remembered folder, or leave `dir` out when there is none.
export function dialogArgs(key: string): { dir?: string } {
  const dir = rememberedFolder(key);
  return dir ? { dir } : {};
}
