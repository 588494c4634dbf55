import { describe, expect, it } from "vitest";
import { pictureToShow, screenFitUrl } from "./canvas";
import type { PictureLoad, PictureWant } from "./canvas";

const copyOf = (name: string) => ({ name }) as unknown as HTMLCanvasElement;
const want = (url: string | null, width = 400, height = 300, orientation = 1): PictureWant => ({ url, width, height, orientation });
const got = (w: PictureWant, copy: HTMLCanvasElement | null, failed = false): PictureLoad & { want: PictureWant } => ({ copy, failed, url: w.url, want: w });

describe("the picture a canvas shows: the newest request wins", () => {
  const a = want("file:///p/a.jpg?v=1");
  const b = want("file:///p/b.jpg?v=1");

  it("shows the answer for the picture asked for now, with its address", () => {
    expect(pictureToShow(got(a, copyOf("a")), a, false)).toEqual({ copy: copyOf("a"), failed: false, url: a.url });
    expect(pictureToShow(got(a, null, true), a, false)).toEqual({ copy: null, failed: true, url: a.url });
  });

  it("never shows an image the user has left, nor its failure", () => {
    const none = { copy: null, failed: false, url: null };
    // Row b picked; a's copy (or its late answer) is what came in last.
    expect(pictureToShow(got(a, copyOf("a")), b, false)).toEqual(none);
    expect(pictureToShow(got(a, copyOf("a")), b, true)).toEqual(none);
    expect(pictureToShow(got(a, null, true), b, false)).toEqual(none);
    // The same file asked at another size or turn is another picture.
    for (const other of [want(a.url, 300, 400), want(a.url, 400, 300, 6)]) expect(pictureToShow(got(a, copyOf("a")), other, false)).toEqual(none);
    expect(pictureToShow(got(a, copyOf("a")), want(null), true)).toEqual(none);
    expect(pictureToShow(null, a, true)).toEqual(none);
  });

  it("keeps the same file while it reloads only when asked to, and not after its reload failed", () => {
    const again = want("file:///p/a.jpg?v=2");
    expect(pictureToShow(got(a, copyOf("a")), again, true)).toEqual({ copy: copyOf("a"), failed: false, url: a.url });
    expect(pictureToShow(got(a, copyOf("a")), again, false).copy).toBeNull();
    expect(pictureToShow(got(again, null, true), again, true)).toEqual({ copy: null, failed: true, url: again.url });
  });
});

describe("a local picture is asked for at the screen's size", () => {
  it("adds the screen's larger side to a local file's address, within the host's range", () => {
    const file = "vellumo-file://localhost/home/a/IMG%201.jpg";
    const cases: [string, { w: number; h: number }, string][] = [
      [file + "?v=2", { w: 1920, h: 1080 }, file + "?v=2&fit=1920"],
      [file, { w: 1200, h: 1920 }, file + "?fit=1920"],
      [file, { w: 2879.5, h: 1800 }, file + "?fit=2880"],
      [file, { w: 100, h: 80 }, file + "?fit=256"],
      [file, { w: 40000, h: 80 }, file + "?fit=16384"],
    ];
    for (const [url, bound, want] of cases) expect(screenFitUrl(url, bound)).toBe(want);
  });

  it("leaves other addresses alone", () => {
    for (const url of ["data:image/png;base64,iVBORw0KGgo=", "blob:vellumo://app/1234", "/fixtures/a.jpg?v=1"])
      expect(screenFitUrl(url, { w: 1920, h: 1080 })).toBe(url);
  });
});
