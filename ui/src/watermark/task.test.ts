import { describe, expect, it } from "vitest";
import type { ImageInfo } from "../list/logic";
import { INITIAL_SETTINGS, MERGE_TAB, mergePreviewArgs, mergeTask } from "./task";

const info = (name: string, width: number, height: number): ImageInfo => ({ name, path: "/pics/" + name, width, height, file_size: "1 KB" });
const images = [info("master.jpg", 1000, 800), info("half.png", 500, 400), info("tall.webp", 400, 1000)];
const wm = { path: "/marks/logo.png", width: 400, height: 200 };
const s = { ...INITIAL_SETTINGS, padX: 20, padY: 10, opacityPct: 35, rotateZ: -15, rotateX: 20, rotateY: 5, mirror: true, depth: 7 };
const m = { settings: s, watermark: wm };
// Where the tab's flow builds the task of list image `index`.
const at = (index: number, o: { oneByOne?: boolean; keepOriginal?: boolean } = {}) => ({
  folder: "/pics",
  keepOriginal: o.keepOriginal ?? true,
  subFolder: MERGE_TAB.subFolder,
  index,
  images,
  oneByOne: o.oneByOne ?? false,
});

describe("merge tasks", () => {
  it("bulk: every image gets its own box and place, with the padding scaled from the master", () => {
    const tasks = images.map((im, i) => mergeTask(im, m, at(i)));
    expect(tasks.map((t) => [t.wm_w, t.wm_h, t.x, t.y])).toEqual([
      [300, 150, 680, 640],
      [150, 75, 340, 320],
      // 120 × 60 in the lower right of 400 × 1000, shorter side 400 as the master's 800: padding 10 and 5.
      [120, 60, 270, 935],
    ]);
    expect(tasks[1]).toEqual({
      base_path: "/pics/half.png",
      wm_path: "/marks/logo.png",
      wm_w: 150,
      wm_h: 75,
      x: 340,
      y: 320,
      opacity: 0.35,
      rotate_z: -15,
      rotate_x: 20,
      rotate_y: 5,
      mirror: true,
      perspective: 7,
      save_path: "/pics/mrg_pics/half.png",
    });
    expect(Object.keys(tasks[0])).toEqual(Object.keys(tasks[1]));
  });

  it("keepOriginal off writes over the image itself", () => {
    expect(mergeTask(images[2], m, at(2, { keepOriginal: false })).save_path).toBe("/pics/tall.webp");
  });

  it("one by one: the current image takes the padding as set, as the canvas shows it", () => {
    expect(mergeTask(images[1], m, at(1, { oneByOne: true }))).toMatchObject({ x: 330, y: 315 });
  });

  it("the full-size preview carries the current image's task values, padding included", () => {
    const t = mergeTask(images[1], m, at(1));
    expect(mergePreviewArgs(images[1], m, at(1), MERGE_TAB.preview!)).toEqual({
      basePath: t.base_path,
      wmPath: t.wm_path,
      wmW: t.wm_w,
      wmH: t.wm_h,
      x: 340,
      y: 320,
      opacity: 0.35,
      rotateZ: -15,
      rotateX: 20,
      rotateY: 5,
      mirror: true,
      perspective: 7,
      maxW: 1920,
      maxH: 1200,
    });
  });
});
