import { describe, expect, it } from "vitest";
import { afterLastSlash, directoryOf, placeBox } from "./anchor";

describe("anchor placement", () => {
  it.each([
    ["top-left", 1000, 600, { x1: 0, y1: 0, x2: 500, y2: 300 }],
    ["top-right", 1000, 600, { x1: 500, y1: 0, x2: 1000, y2: 300 }],
    ["bottom-left", 1000, 600, { x1: 0, y1: 300, x2: 500, y2: 600 }],
    ["bottom-right", 1000, 600, { x1: 500, y1: 300, x2: 1000, y2: 600 }],
    ["bottom-right", 800, 400, { x1: 300, y1: 100, x2: 800, y2: 400 }],
    ["center", 1001, 601, { x1: 250, y1: 150, x2: 750, y2: 450 }],
  ] as const)("%s of 500 × 300 in %i × %i", (anchor, W, H, want) => {
    expect(placeBox(anchor, 500, 300, W, H)).toEqual(want);
  });

  it("keeps a custom position the same in every image and never clamps", () => {
    expect(placeBox(null, 500, 300, 200, 100, 100, 50)).toEqual({ x1: 100, y1: 50, x2: 600, y2: 350 });
    expect(placeBox("bottom-right", 500, 300, 200, 100)).toEqual({ x1: -300, y1: -200, x2: 200, y2: 100 });
    expect(placeBox("center", 3, 3, 2, 2)).toEqual({ x1: -1, y1: -1, x2: 2, y2: 2 });
  });
});

describe("paths", () => {
  it.each([
    ["/a/b/c.png", "/a/b"],
    ["C:\\pics\\x.jpg", "C:\\pics"],
    ["/a\\b/c.png", "/a\\b"],
    ["c.png", ""],
  ])("directory of %s", (p, d) => expect(directoryOf(p)).toBe(d));

  it("takes the part after the last slash", () => {
    expect(afterLastSlash("/out/crp_pics/a.png")).toBe("a.png");
    expect(afterLastSlash("plain.png")).toBe("plain.png");
  });
});
