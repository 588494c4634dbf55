// @vitest-environment node
// The canvas draws the watermark with its own transform; the files are written by the back end's. Both follow
// one formula: this renders the same small watermark with both and compares them pixel by pixel.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, describe, expect, it } from "vitest";
import { mirrored, transformWatermark } from "./transform";
import type { RgbaImage } from "./transform";

const TOOL = fileURLToPath(new URL("../../../build/vellumo-wm-transform", import.meta.url));
const work = mkdtempSync(join(tmpdir(), "vellumo-wm-"));
afterAll(() => rmSync(work, { recursive: true, force: true }));

interface Case {
  rotateZ: number;
  rotateX: number;
  rotateY: number;
  depth: number;
  mirror: boolean;
}

// Steep colour ramps make a one-pixel shift show as a difference of about 4; a checker adds hard edges for the
// bilinear weights; alpha never reaches 0, so "covered" can be read from the output's alpha.
function pattern(w: number, h: number): RgbaImage {
  const data = new Uint8ClampedArray(w * h * 4);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const o = (y * w + x) * 4;
      data[o] = Math.round((x * 255) / (w - 1));
      data[o + 1] = Math.round((y * 255) / (h - 1));
      data[o + 2] = ((x >> 2) + (y >> 2)) % 2 ? 230 : 20;
      data[o + 3] = 60 + ((x * 7 + y * 13) % 196);
    }
  }
  return { data, width: w, height: h };
}

function backEnd(src: RgbaImage, c: Case) {
  if (!existsSync(TOOL)) {
    throw new Error(`${TOOL} is missing: build the C++ side first (ninja -C build vellumo-wm-transform)`);
  }
  const input = join(work, "in.rgba");
  const output = join(work, "out.rgba");
  writeFileSync(input, src.data);
  const args = [src.width, src.height, c.rotateZ, c.rotateX, c.rotateY, c.depth, c.mirror ? 1 : 0].map(String);
  const [width, height, cx, cy] = execFileSync(TOOL, [input, ...args, output], { encoding: "utf8" }).trim().split(" ").map(Number);
  return { data: new Uint8ClampedArray(readFileSync(output)), width, height, cx, cy };
}

function page(src: RgbaImage, c: Case) {
  const r = transformWatermark(c.mirror ? mirrored(src) : src, c);
  expect([r.left, r.top, r.image.width, r.image.height]).toEqual([0, 0, r.width, r.height]);
  return { data: r.image.data, width: r.width, height: r.height, cx: r.cx, cy: r.cy };
}

type Rendered = ReturnType<typeof page>;

// Pixels covered by both must agree within one unit per channel. Pixels covered by only one (a sample position
// within rounding of the picture's edge) must lie on the shape's rim: next to a pixel neither covers. Both put
// the centre on the same pixel; where one output is a column or row larger, the extra pixels count as uncovered.
function compare(a: Rendered, b: Rendered) {
  const width = Math.max(a.width, b.width);
  const height = Math.max(a.height, b.height);
  const at = (r: Rendered, x: number, y: number, c: number) => (x < r.width && y < r.height ? r.data[(y * r.width + x) * 4 + c] : 0);
  const covered = (r: Rendered, x: number, y: number) => at(r, x, y, 3) > 0;
  const outsideBoth = (x: number, y: number) =>
    x < 0 || y < 0 || x >= width || y >= height || (!covered(a, x, y) && !covered(b, x, y));
  let both = 0;
  let worst = 0;
  const offRim: number[][] = [];
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const [ca, cb] = [covered(a, x, y), covered(b, x, y)];
      if (ca && cb) {
        both++;
        for (let c = 0; c < 4; c++) worst = Math.max(worst, Math.abs(at(a, x, y, c) - at(b, x, y, c)));
      } else if (ca !== cb && ![[1, 0], [-1, 0], [0, 1], [0, -1]].some(([dx, dy]) => outsideBoth(x + dx, y + dy))) {
        offRim.push([x, y]);
      }
    }
  }
  return { both, worst, offRim };
}

const cases: Case[] = [
  { rotateZ: 30, rotateX: 0, rotateY: 0, depth: 4, mirror: false },
  { rotateZ: 90, rotateX: 0, rotateY: 0, depth: 4, mirror: false },
  { rotateZ: 180, rotateX: 0, rotateY: 0, depth: 4, mirror: true },
  { rotateZ: 0, rotateX: 40, rotateY: 0, depth: 2, mirror: false },
  { rotateZ: 0, rotateX: 0, rotateY: -60, depth: 1, mirror: false },
  { rotateZ: -70, rotateX: 25, rotateY: 35, depth: 3, mirror: true },
  { rotateZ: 15, rotateX: -80, rotateY: 80, depth: 1, mirror: true },
  { rotateZ: 180, rotateX: 10, rotateY: -20, depth: 20, mirror: false },
];

describe("the canvas transform matches the back end's", () => {
  const src = pattern(61, 37);

  const named = cases.map((c) => [`rotate Z ${c.rotateZ}, X ${c.rotateX}, Y ${c.rotateY}, depth ${c.depth}${c.mirror ? ", mirrored" : ""}`, c] as const);
  it.each(named)("%s", (_, c) => {
    const want = backEnd(src, c);
    const got = page(src, c);
    expect([got.cx, got.cy]).toEqual([want.cx, want.cy]);
    // Single against double precision: a side may differ by one (the back end's extra column when sin 180° is
    // not quite 0), never more.
    expect(Math.abs(got.width - want.width)).toBeLessThanOrEqual(1);
    expect(Math.abs(got.height - want.height)).toBeLessThanOrEqual(1);
    const r = compare(got, want);
    // A good part of the output is watermark, so the comparison is not vacuous.
    expect(r.both).toBeGreaterThan(src.width * src.height * 0.2);
    expect(r.worst).toBeLessThanOrEqual(1);
    expect(r.offRim).toEqual([]);
  });

  it.each([false, true])("no rotation (mirror %s): the picture unchanged, its centre on the box centre", (mirror) => {
    const c = { rotateZ: 0, rotateX: 0, rotateY: 0, depth: 4, mirror };
    const want = backEnd(src, c);
    const got = page(src, c);
    expect(got.data).toEqual(want.data);
    // The back end anchors whole pixels, (61 div 2, 37 div 2); either way the box's upper-left corner stays put.
    expect([want.cx, want.cy, got.cx, got.cy]).toEqual([30, 18, 30.5, 18.5]);
  });
});
