import { describe, expect, it } from "vitest";
import type { JobKind } from "../host";
import { losslessJpegField, withPhotoFields } from "./options";

describe("photo fields of a task record", () => {
  it.each<[JobKind, boolean, object]>([
    ["crop", true, { lossless_jpeg: true }],
    ["merge", true, { lossless_jpeg: true }],
    ["reduce", true, {}], // a reduce encodes anew: the switch never rides on it
    ["crop", false, {}],
    ["merge", false, {}],
  ])("%s with the JPEG block switch %s", (kind, on, want) => {
    expect(losslessJpegField(kind, { losslessJpeg: on })).toEqual(want);
  });

  it("adds only the switches that are on", () => {
    expect(withPhotoFields({ a: 1 }, { upright: false, keepData: true, keepDates: false })).toEqual({ a: 1, keep_metadata: true });
  });
});
