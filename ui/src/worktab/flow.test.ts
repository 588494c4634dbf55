import { describe, expect, it } from "vitest";
import { autoDark, bulkStatus, doneCaption, dropStatus, folderStatus, outputFolder, parseTyped, savePath, singleStatus, spinValue } from "./flow";

describe("output paths", () => {
  const image = { name: "a.png", path: "/pics/a.png" };
  it("writes into the sub-folder when keeping originals, over the original otherwise", () => {
    expect(savePath("/pics", "crp_pics", true, image)).toBe("/pics/crp_pics/a.png");
    expect(savePath("/pics", "crp_pics", false, image)).toBe("/pics/a.png");
    expect(outputFolder("/pics", "crp_pics", true)).toBe("/pics/crp_pics");
    expect(outputFolder("/pics", "crp_pics", false)).toBe("");
  });
});

describe("status texts", () => {
  it.each([
    [bulkStatus(12, 14, "cropped"), "12 of 14 images cropped"],
    [singleStatus("/pics/crp_pics/a (1).png"), "Saved: a (1).png"],
    [folderStatus(1), "1 images loaded"],
    [dropStatus(1), "1 image loaded"],
    [dropStatus(3), "3 images loaded"],
    [doneCaption(1), "Image Saved"],
    [doneCaption(0), "Images Saved"],
    [doneCaption(12), "Images Saved"],
  ])("%s", (got, want) => expect(got).toBe(want));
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
