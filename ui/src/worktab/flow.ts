// Pure parts of the shared work-tab flow: output paths, status texts, spin-box clamping and the auto-mode clock.
import { afterLastSlash } from "../geometry/anchor";

// The status line: its text and, where there is one, the cause behind it as its tooltip.
export type OnStatus = (text: string, tooltip?: string) => void;

export function outputFolder(folder: string, subFolder: string, keepOriginal: boolean): string {
  return keepOriginal ? folder + "/" + subFolder : "";
}

// Where a crop or watermark task writes: the image's name in the sub-folder while originals are kept, else over
// the image itself. (The reduce tab names its results itself: the format may change the extension.)
export function savePath(ctx: { folder: string; subFolder: string; keepOriginal: boolean }, image: { name: string; path: string }) {
  return ctx.keepOriginal ? ctx.folder + "/" + ctx.subFolder + "/" + image.name : image.path;
}

// `kept` of the `done` got their source's own bytes ("Keep the original if smaller"): counted apart.
export const bulkStatus = (done: number, total: number, verb: string, kept = 0) =>
  kept > 0 ? `${done - kept} of ${total} images ${verb}, ${keptText(kept)}` : `${done} of ${total} images ${verb}`;
export const keptText = (kept: number) => `${kept} kept as ${kept === 1 ? "it was" : "they were"}`;
export const singleStatus = (written: string) => "Saved: " + afterLastSlash(written);
export const folderStatus = (n: number, left: LeftOut = {}) => withLeftOut(`${n} images loaded`, left);
export const dropStatus = (n: number, left: LeftOut = {}) => withLeftOut(`${n} image${n > 1 ? "s" : ""} loaded`, left);

// What a load could not take, said after what it loaded: files of an image type no decoder could read (a text
// file named .jpg, an empty .png), files whose names are not valid text (no path could name them again), and
// dropped files that are not images, and what a drop held beside the one folder it loads.
export interface LeftOut {
  unreadable?: number;
  unnamed?: number;
  others?: number;
  besideFolder?: number;
}
const files = (n: number) => `${n} file${n === 1 ? "" : "s"}`;
export function leftOutText({ unreadable = 0, unnamed = 0, others = 0, besideFolder = 0 }: LeftOut): string {
  const parts: string[] = [];
  if (unreadable > 0) parts.push(`${files(unreadable)} skipped as unreadable`);
  if (unnamed > 0) parts.push(`${files(unnamed)} not shown: ${unnamed === 1 ? "its name is" : "their names are"} not valid text`);
  if (others > 0) parts.push(others === 1 ? "1 file is not an image" : `${others} files are not images`);
  if (besideFolder > 0)
    parts.push(`${besideFolder} more dropped item${besideFolder === 1 ? "" : "s"} not loaded: one folder loads at a time`);
  return parts.join("; ");
}
export const withLeftOut = (text: string, left: LeftOut) => [text, leftOutText(left)].filter(Boolean).join("; ");
// A drop of which nothing could be loaded.
export const nothingLoaded = (left: LeftOut) => withLeftOut("No images loaded", left);
export const doneCaption = (n: number) => (n === 1 ? "Image" : "Images") + " Saved";
// While a bulk job runs: the busy text with the images finished (written or failed) so far.
export const progressStatus = (busyText: string, finished: number, total: number) => `${busyText} ${finished} / ${total}`;
export const cancelledStatus = (done: number, total: number, verb: string) => `Cancelled: ${done} of ${total} images ${verb}`;
// A job sent while another tab's job runs: the host starts it when that one ends.
export const WAITING_TEXT = "Waiting for the running batch…";

// Why images failed, for a tooltip: the reason alone for one image, a line per image ("name: reason") for more.
export function failureCauses(failures: { path: string; reason: string }[]): string | undefined {
  if (failures.length === 0) return undefined;
  if (failures.length === 1) return failures[0].reason;
  return failures.map((f) => afterLastSlash(f.path) + ": " + f.reason).join("\n");
}

// Time left for a bulk job at its pace so far: the `finished` images took `elapsedMs`, each of the others is
// expected to take as long as their average. No estimate before a few images are finished (the first ones
// carry the start-up and the pace is still noise) nor once all are.
export const ESTIMATE_AFTER = 3;
export function timeLeft(finished: number, total: number, elapsedMs: number): string | null {
  if (finished < ESTIMATE_AFTER || finished >= total || !(elapsedMs > 0)) return null;
  const s = (elapsedMs / 1000 / finished) * (total - finished);
  if (s < 10) return "a few seconds left";
  if (s < 57.5) return `about ${Math.round(s / 5) * 5} s left`; // in steps of 5 s, so the text does not flicker
  const min = Math.round(s / 60);
  if (min < 60) return `about ${min} min left`;
  const steps = Math.round(s / 300); // beyond an hour, in steps of 5 min
  const h = Math.floor(steps / 12);
  const rest = (steps % 12) * 5;
  return `about ${h} h${rest ? ` ${rest} min` : ""} left`;
}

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
