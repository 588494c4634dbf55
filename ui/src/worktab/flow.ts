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

// Nearest whole number, halves away from zero (Math.round sends -2.5 to -2).
export function roundHalfAway(v: number): number {
  return Math.sign(v) * Math.round(Math.abs(v)) || 0;
}

// A number as typed: an optional minus, digits and at most one decimal point. Anything else ("-", "1e3",
// "0x10", "12,5") is not a number yet, so the field keeps it as a draft.
const TYPED = /^-?(\d+\.?\d*|\.\d+)$/;
export function parseTyped(text: string): number | null {
  const t = text.trim();
  return TYPED.test(t) ? Number(t) : null;
}

// What a spin box reports for v: rounded where the field holds whole numbers, then clamped.
export function spinValue(v: number, min: number, max: number, integer: boolean): number {
  return clamp(integer ? roundHalfAway(v) : v, min, max);
}

export const autoDark = (hour: number) => hour < 6 || hour >= 18;

// A failed command's text for the status line: the back end's error text as it came, or an exception's message.
export const errorText = (e: unknown) => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));
