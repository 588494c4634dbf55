// @vitest-environment node
// The canvas places the watermark with geometry.ts; the command line's watermark subcommand places it with the
// back end's port of the same rule. This runs one table of cases through both and compares the boxes.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { placementFor } from "./geometry";
import type { PlacementSettings, Size } from "./geometry";
import { INITIAL_SETTINGS } from "./task";

const TOOL = fileURLToPath(new URL("../../../build/vellumo-wm-place", import.meta.url));

interface Case {
  name: string;
  image: Size;
  mark: Size;
  master?: Size;
  over: Partial<PlacementSettings>;
}

const photo = { width: 4000, height: 3000 };
const portrait = { width: 1080, height: 1920 };
const logo = { width: 400, height: 150 };

const cases: Case[] = [
  { name: "defaults", image: photo, mark: logo, over: {} },
  { name: "tall mark: the height decides", image: { width: 640, height: 200 }, mark: { width: 100, height: 400 }, over: {} },
  { name: "no keep ratio", image: photo, mark: logo, over: { keepRatio: false, widthPct: 17, heightPct: 9 } },
  ...(["top-left", "top-right", "bottom-left", "bottom-right", "center"] as const).map((anchor) => ({
    name: `${anchor}, padding on the master`,
    image: photo,
    mark: logo,
    over: { anchor, padX: 37, padY: 21 },
  })),
  { name: "padding scaled to a portrait", image: portrait, mark: logo, master: photo, over: { anchor: "top-right", padX: 101, padY: 45 } },
  { name: "padding scaled up", image: { width: 9000, height: 7001 }, mark: logo, master: { width: 333, height: 777 }, over: { anchor: "bottom-left", padX: 5, padY: 3 } },
  { name: "padding larger than the room", image: { width: 300, height: 200 }, mark: logo, over: { anchor: "bottom-right", padX: 5000, padY: 5000 } },
  { name: "master of zero size", image: photo, mark: logo, master: { width: 0, height: 0 }, over: { anchor: "top-left", padX: 12, padY: 7 } },
  { name: "free position", image: photo, mark: logo, over: { anchor: null, posX: 12.5, posY: 33.33 } },
  { name: "free position past the edge", image: photo, mark: logo, over: { anchor: null, posX: 100, posY: 100 } },
  { name: "free position, half pixels", image: { width: 1001, height: 999 }, mark: { width: 3, height: 7 }, over: { anchor: null, posX: 50, posY: 50, widthPct: 11 } },
  { name: "free, tilted", image: photo, mark: logo, over: { anchor: null, posX: 0, posY: 0, rotateX: 40, rotateY: -30, depth: 2 } },
  { name: "free, tilted far edge", image: portrait, mark: logo, over: { anchor: null, posX: 95, posY: 95, rotateX: -80, rotateY: 80, rotateZ: 15, depth: 1 } },
  { name: "free, rotated in the plane only", image: photo, mark: logo, over: { anchor: null, posX: 99, posY: 1, rotateZ: 90 } },
  { name: "free, deep perspective", image: photo, mark: logo, over: { anchor: null, posX: 70, posY: 80, rotateX: 25, rotateY: 35, rotateZ: -70, depth: 20 } },
  { name: "whole image", image: { width: 50, height: 50 }, mark: { width: 50, height: 50 }, over: { widthPct: 100 } },
];

function backEnd(list: Case[]): number[][] {
  if (!existsSync(TOOL)) throw new Error(`${TOOL} is missing: build the C++ side first (ninja -C build vellumo-wm-place)`);
  const input = list
    .map((c) => JSON.stringify({ image: [c.image.width, c.image.height], mark: [c.mark.width, c.mark.height], master: c.master ? [c.master.width, c.master.height] : null, settings: { ...INITIAL_SETTINGS, ...c.over } }))
    .join("\n");
  return execFileSync(TOOL, { input, encoding: "utf8" })
    .trim()
    .split("\n")
    .map((line) => line.split(" ").map(Number));
}

describe("the command line places the watermark as the canvas does", () => {
  const want = backEnd(cases);
  it.each(cases.map((c, i) => [c.name, c, i] as const))("%s", (_, c, i) => {
    const p = placementFor(c.image, c.mark, { ...INITIAL_SETTINGS, ...c.over }, c.master);
    expect(want[i]).toEqual([p.w, p.h, p.x, p.y]);
  });
});
