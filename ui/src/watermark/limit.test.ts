// @vitest-environment node
// The canvas warns before APPLY when the back end would refuse the turned watermark: the page's verdict and
// text against what the built tool answers for the same task, so the limit and the planner cannot drift apart.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, describe, expect, it } from "vitest";
import { turnedWatermarkRefusal } from "./transform";

const TOOL = fileURLToPath(new URL("../../../build/vellumo-cmd", import.meta.url));
const FIXTURES = fileURLToPath(new URL("../../../tests/fixtures/core/", import.meta.url));
const dir = mkdtempSync(join(tmpdir(), "vellumo-limit-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

// The back end's answer to merge_single: null when it wrote the result, else the reason of its failure line.
function backEndRefusal(w: number, h: number, a: { rotateX: number; rotateY: number; rotateZ: number; depth: number }): string | null {
  if (!existsSync(TOOL)) throw new Error(`${TOOL} is missing: build the C++ side first (ninja -C build vellumo-cmd)`);
  const base = join(FIXTURES, "wide.jpg");
  const task = {
    base_path: base,
    wm_path: join(FIXTURES, "ten_by_three.png"),
    save_path: join(dir, "out.png"),
    wm_w: w,
    wm_h: h,
    x: 0,
    y: 0,
    opacity: 1,
    rotate_x: a.rotateX,
    rotate_y: a.rotateY,
    rotate_z: a.rotateZ,
    mirror: false,
    perspective: a.depth,
  };
  try {
    execFileSync(TOOL, ["merge_single", JSON.stringify({ task, keepOriginal: true })], { encoding: "utf8", stdio: "pipe" });
    return null;
  } catch (e) {
    const stderr = String((e as { stderr?: string }).stderr ?? "");
    const line = stderr.split("\n").find((l) => l.startsWith(`failed: ${base}: `));
    return line ? line.slice(`failed: ${base}: `.length) : stderr;
  }
}

describe("the turned watermark's limit", () => {
  it.each([
    ["a long box turned and tilted past the limit", 16000, 2000, { rotateX: 20, rotateY: 10, rotateZ: 30, depth: 4 }],
    ["a small box turned", 400, 100, { rotateX: 20, rotateY: 10, rotateZ: 30, depth: 4 }],
  ])("%s: the page says what the back end answers", (_, w, h, angles) => {
    const page = turnedWatermarkRefusal(w, h, angles);
    expect(page).toBe(backEndRefusal(w, h, angles));
  });

  it("is not asked of a flat watermark, whatever its size", () => {
    expect(turnedWatermarkRefusal(16000, 9000, { rotateX: 0, rotateY: 0, rotateZ: 0, depth: 1 })).toBeNull();
  });

  it("names the planned sides at file size, beyond what the canvas draws", () => {
    // Tilt ±60 at depth 1 on a large box: the sides the back end would allocate, not the screen's.
    expect(turnedWatermarkRefusal(2000, 2000, { rotateX: 60, rotateY: 60, rotateZ: 0, depth: 1 })).toMatch(
      /^The turned watermark is too large: 16384 × 16384 pixels need 1024 MiB, more than the 512 MiB one image may use$/,
    );
  });
});
