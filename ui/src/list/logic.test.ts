import { describe, expect, it } from "vitest";
import { arrowMove, nextSort, parseSize, visibleRows } from "./logic";
import type { ImageInfo } from "./logic";

const img = (name: string, file_size: string): ImageInfo => ({ name, path: "/p/" + name, width: 10, height: 10, file_size });

describe("size parser", () => {
  it.each([
    ["512 bytes", 512],
    ["1.50 KB", 1536],
    ["2.00 MB", 2_048_000],
    ["1.10 GB", 1_126_400_000],
    ["  3kb ", 3072],
    ["12 B", 0],
    ["", 0],
    ["MB", 0],
    ["-1 KB", 0],
    ["1 KB extra", 0],
  ])("%j parses to %d", (text, bytes) => expect(parseSize(text)).toBeCloseTo(bytes, 3));
});

describe("visible rows", () => {
  const list = [img("b.png", "2.00 KB"), img("Cat.jpg", "?"), img("a.png", "2.00 KB"), img("cat2.png", "1.00 KB")];

  it("filters by trimmed lower-cased name; blanks show everything", () => {
    expect(visibleRows(list, "  CAT ", null).map((r) => r.index)).toEqual([1, 3]);
    expect(visibleRows(list, "   ", null).map((r) => r.index)).toEqual([0, 1, 2, 3]);
    expect(visibleRows(list, "zzz", null)).toEqual([]);
  });

  it("sorts stably by parsed size, unparseable first when ascending", () => {
    expect(visibleRows(list, "", "asc").map((r) => r.index)).toEqual([1, 3, 0, 2]);
    expect(visibleRows(list, "", "desc").map((r) => r.index)).toEqual([0, 2, 3, 1]);
  });

  it("cycles the sort none → asc → desc → none", () => {
    expect([nextSort(null), nextSort("asc"), nextSort("desc")]).toEqual(["asc", "desc", null]);
  });
});

describe("arrow keys", () => {
  const rows = visibleRows([img("a", "1 KB"), img("b", "3 KB"), img("c", "2 KB")], "", "asc"); // 0, 2, 1
  it.each([
    [2, "ArrowDown", 1],
    [2, "ArrowUp", 0],
    [1, "ArrowDown", null],
    [0, "ArrowUp", null],
    [9, "ArrowDown", 0],
    [9, "ArrowUp", 0],
  ] as const)("from %i with %s selects %s", (sel, key, want) => expect(arrowMove(rows, sel, key)).toBe(want));

  it("does nothing without rows", () => expect(arrowMove([], 0, "ArrowDown")).toBeNull());
});
