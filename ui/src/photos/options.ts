// The photo settings as the work tabs use them, handed down from the frame. Each reaches the back end only
// while it is on, so with all off every command and task is exactly what it was before they existed.
import { createContext, createElement, useContext } from "react";
import type { ReactNode } from "react";
import type { JobKind, PhotoFields } from "../host";

export interface PhotoOptions {
  upright: boolean; // pictures, sizes and positions are those of the photo turned by its EXIF orientation
  keepData: boolean; // results carry the source's colour profile and camera data
  keepDates?: boolean; // results get the source's modification time
  trash?: boolean; // originals a result replaces go to the Trash (the batch can then be undone)
  losslessJpeg?: boolean; // crop and watermark tasks keep a JPEG's untouched blocks
}

export const PHOTOS_OFF: PhotoOptions = { upright: false, keepData: false };

// The extra argument of the picture, size and preview commands.
export function uprightArg(p: Pick<PhotoOptions, "upright">): { upright?: true } {
  return p.upright ? { upright: true } : {};
}

// The extra argument of the single and bulk commands: sent only when the originals are replaced and the
// setting is on.
export function trashArg(p: Pick<PhotoOptions, "trash">, keepOriginal: boolean): { trash?: true } {
  return p.trash && !keepOriginal ? { trash: true } : {};
}

// A task record with the photo fields that are on.
export function withPhotoFields<T extends object>(task: T, p: PhotoOptions): T & PhotoFields {
  return {
    ...task,
    ...(p.upright ? { upright: true } : {}),
    ...(p.keepData ? { keep_metadata: true } : {}),
    ...(p.keepDates ? { keep_dates: true } : {}),
  };
}

// The JPEG block switch of a task record: on crop and watermark tasks alone (a reduce encodes anew anyway).
export function losslessJpegField(kind: JobKind, p: Pick<PhotoOptions, "losslessJpeg">): { lossless_jpeg?: true } {
  return p.losslessJpeg && kind !== "reduce" ? { lossless_jpeg: true } : {};
}

const PhotoContext = createContext<PhotoOptions>(PHOTOS_OFF);

export function PhotoProvider({ value, children }: { value: PhotoOptions; children?: ReactNode }) {
  return createElement(PhotoContext.Provider, { value }, children);
}

export const usePhotoOptions = () => useContext(PhotoContext);
