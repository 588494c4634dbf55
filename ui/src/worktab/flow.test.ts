import { describe, expect, it } from "vitest";
import {
  autoDark,
  bulkStatus,
  cancelledStatus,
  doneCaption,
  dropStatus,
  failureCauses,
  folderStatus,
  outputFolder,
  parseTyped,
  progressStatus,
  savePath,
  singleStatus,
  spinValue,
  timeLeft,
} from "./flow";

describe("output paths", () => {
  const image = { name: "a.png", path: "/pics/a.png" };
  it("writes into the sub-folder when keeping originals, over the original otherwise", () => {
    expect(savePath({ folder: "/pics", subFolder: "crp_pics", keepOriginal: true }, image)).toBe("/pics/crp_pics/a.png");
    expect(savePath({ folder: "/pics", subFolder: "crp_pics", keepOriginal: false }, image)).toBe("/pics/a.png");
    expect(outputFolder("/pics", "crp_pics", true)).toBe("/pics/crp_pics");
    expect(outputFolder("/pics", "crp_pics", false)).toBe("");
  });
});

describe("status texts", () => {
  it.each([
    [bulkStatus(12, 14, "cropped"), "12 of 14 images cropped"],
    [bulkStatus(14, 14, "reduced", 2), "12 of 14 images reduced, 2 kept as they were"],
    [bulkStatus(13, 14, "reduced", 1), "12 of 14 images reduced, 1 kept as it was"],
    [singleStatus("/pics/crp_pics/a (1).png"), "Saved: a (1).png"],
    [folderStatus(1), "1 images loaded"],
    [dropStatus(1), "1 image loaded"],
    [dropStatus(3), "3 images loaded"],
    [folderStatus(4, { besideFolder: 1 }), "4 images loaded; 1 more dropped item not loaded: one folder loads at a time"],
    [doneCaption(1), "Image Saved"],
    [doneCaption(0), "Images Saved"],
    [doneCaption(12), "Images Saved"],
    [progressStatus("Cropping…", 12, 40), "Cropping… 12 / 40"],
    [progressStatus("Reducing…", 0, 3), "Reducing… 0 / 3"],
    [cancelledStatus(12, 40, "cropped"), "Cancelled: 12 of 40 images cropped"],
    [cancelledStatus(0, 5, "merged"), "Cancelled: 0 of 5 images merged"],
  ])("%s", (got, want) => expect(got).toBe(want));

  it("gives the causes of failed images: the reason alone for one, a line per image for more", () => {
    expect(failureCauses([])).toBeUndefined();
    expect(failureCauses([{ path: "/p/a.png", reason: "Is a directory (os error 21)" }])).toBe("Is a directory (os error 21)");
    expect(
      failureCauses([
        { path: "/p/a.png", reason: "Is a directory (os error 21)" },
        { path: "/p/b c.jpg", reason: "No space left on device (os error 28)" },
      ]),
    ).toBe("a.png: Is a directory (os error 21)\nb c.jpg: No space left on device (os error 28)");
  });
});

describe("time left", () => {
  // finished, total, elapsed ms -> text; the pace is elapsed / finished for each image still to do.
  it.each<[number, number, number, string | null]>([
    [0, 40, 5000, null], // nothing finished yet
    [2, 40, 5000, null], // too few for a pace
    [3, 40, 0, null], // no time measured
    [40, 40, 60000, null], // all finished
    [41, 40, 60000, null],
    [3, 4, 3000, "a few seconds left"], // 1 s
    [3, 4, 29000, "a few seconds left"], // 9.67 s
    [3, 4, 30000, "about 10 s left"],
    [10, 20, 22000, "about 20 s left"], // 22 s rounds to 20
    [10, 20, 23000, "about 25 s left"], // 23 s rounds to 25
    [10, 20, 57000, "about 55 s left"],
    [10, 20, 58000, "about 1 min left"], // 58 s
    [10, 20, 89000, "about 1 min left"],
    [10, 20, 90000, "about 2 min left"],
    [12, 40, 12 * 4500, "about 2 min left"], // 28 images at 4.5 s: 126 s
    [5, 305, 5 * 11.9 * 1000, "about 1 h left"], // 59.5 min
    [5, 305, 5 * 17 * 1000, "about 1 h 25 min left"], // 85 min
    [5, 305, 5 * 24 * 1000, "about 2 h left"],
    [3, 1003, 3 * 20 * 1000, "about 5 h 35 min left"], // 333.3 min
  ])("%s of %s after %s ms: %s", (finished, total, ms, want) => expect(timeLeft(finished, total, ms)).toBe(want));
});

describe("typed spin-box values", () => {
  it.each([
    ["12", 12],
    ["-12.5", -12.5],
    [" 7 ", 7],
    ["12.", 12],
    [".5", 0.5],
    ["-", null],
    ["", null],
    ["1e3", null],
    ["0x10", null],
    ["12,5", null],
    ["1-2", null],
  ])("%j reads as %s", (text, want) => expect(parseTyped(text)).toBe(want));

  it.each([
    [999, 1, 640, true, 640],
    [0, 1, 640, true, 1],
    [12.5, 1, 640, true, 13],
    [-12.5, -1000, 640, true, -13],
    [-0.4, -10, 10, true, 0],
    [12.5, -90, 500, false, 12.5],
    [-95, -90, 500, false, -90],
  ])("%s in [%s, %s] (whole numbers: %s) reports %s", (v, min, max, integer, want) =>
    expect(spinValue(v, min, max, integer)).toBe(want),
  );
});

describe("auto mode", () => {
  it("is dark from 18:00 to 05:59", () => {
    expect([0, 5, 6, 17, 18, 23].map(autoDark)).toEqual([true, true, false, false, true, true]);
  });
});
