// Pure parts of the shared work-tab flow: output paths, status texts, spin-box clamping and the auto-mode clock.
import { afterLastSlash } from "../geometry/anchor";

export function outputFolder(folder: string, subFolder: string, keepOriginal: boolean): string {
  return keepOriginal ? folder + "/" + subFolder : "";
}

export function savePath(folder: string, subFolder: string, keepOriginal: boolean, image: { name: string; path: string }) {
  return keepOriginal ? folder + "/" + subFolder + "/" + image.name : image.path;
}

export const bulkStatus = (done: number, total: number, verb: string) => `${done} of ${total} images ${verb}`;
export const singleStatus = (written: string) => "Saved: " + afterLastSlash(written);
export const folderStatus = (n: number) => `${n} images loaded`;
export const dropStatus = (n: number) => `${n} image${n > 1 ? "s" : ""} loaded`;
export const doneCaption = (n: number) => (n === 1 ? "Image" : "Images") + " Saved";

export function clamp(v: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, v));
}

// What a typed field reports: the number typed (empty counts as 0), clamped.
export function typedValue(text: string, min: number, max: number): number | null {
  if (text.trim() === "") return clamp(0, min, max);
  const n = Number(text);
  return Number.isFinite(n) ? clamp(n, min, max) : null;
}

export const autoDark = (hour: number) => hour < 6 || hour >= 18;
