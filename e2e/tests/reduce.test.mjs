// The real application reduces a folder of photographs by half to WebP and one of them to a PDF page; Pillow and
// pdfinfo read what was written, and the sources keep their bytes. The preview shows a JPEG as stored.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { imageSizes, openApp, screenshotRoot, writePhotos, writeSidewaysJpeg } from "../harness.mjs";

const TAB = "\uE004";

describe("reduce tab in the real application", () => {
  let app;
  let s;
  const pics = mkdtempSync(join(tmpdir(), "vellumo reduce "));
  // Odd sides check the rounding: half of 251 × 151 is 126 × 76 (halves away from zero).
  const photos = [
    ["IMG_01.JPG", 400, 300],
    ["beach.jpg", 251, 151],
    ["chart.png", 320, 240],
  ];
  writePhotos(pics, photos);
  const digest = () => Object.fromEntries(photos.map(([n]) => [n, createHash("sha256").update(readFileSync(join(pics, n))).digest("hex")]));
  const sources = digest();

  const inTab = (css) => `.tab-container[data-tab=reduce] ${css}`;
  const status = () => s.execute("return document.querySelector('[data-testid=status]')?.textContent");
  const rows = () => s.execute(`return [...document.querySelectorAll("${inTab(".row-name")}")].map((e) => e.textContent)`);
  const click = async (css) => s.click(await s.find(inTab(css)));
  // Types into the field labelled `label`, leaves it with Tab, and waits until the field shows the value.
  const setField = async (label, value) => {
    const css = inTab(`input[aria-label="${label}"]`);
    await s.type(await s.find(css), value + TAB);
    await s.waitFor(async () => (await s.execute(`return document.querySelector('${css}').value`)) === value, `${label} ${value}`);
  };

  before(async () => {
    // A data folder of its own: one case turns a Photos switch off, and later files start from defaults.
    app = await openApp({ tab: "REDUCE / RESIZE", env: { XDG_DATA_HOME: mkdtempSync(join(tmpdir(), "vellumo reduce data ")) } });
    s = app.session;
    assert.equal(await s.execute(`return document.querySelector(".tab.current").textContent`), "REDUCE / RESIZE");
  });

  after(() => app?.close());

  it("halves a folder of JPEG and PNG photographs into WebP files in rds_pics", async () => {
    assert.deepEqual(await s.simulateDrop([join(pics, "beach.jpg")]), { ok: 1 });
    await s.waitFor(async () => (await rows()).length === 1, "the dropped photo");
    await click('[data-label="All in the Folder"]');
    await s.waitFor(async () => (await status()) === "3 images loaded", "the folder");
    await click('[data-label="WebP"]');
    await setField("Resize %", "-50");
    await click(".apply");
    const done = await s.waitFor(async () => s.execute("return document.querySelector('.done-number')?.textContent"), "the dialog");
    assert.equal(done, "3");
    assert.equal(await status(), "3 of 3 images reduced");
    await s.click(await s.find(".done-ok"));

    const report = imageSizes(join(pics, "rds_pics"));
    assert.deepEqual(report, {
      "IMG_01.webp": ["WEBP", 200, 150],
      "beach.webp": ["WEBP", 126, 76],
      "chart.webp": ["WEBP", 160, 120],
    });
    assert.deepEqual(digest(), sources, "the sources keep their bytes");
  });

  it("writes the current image alone as a one-page PDF of its halved size", async () => {
    // The percentage and the folder stay from the run before; "One by one" makes APPLY take the current image.
    await s.execute(`[...document.querySelectorAll("${inTab(".row")}")].find((r) => r.textContent.includes("chart.png")).click()`);
    await click('[data-label="One by one"]');
    await click('[data-label="PDF"]');
    screenshotRoot("reduce-pdf");
    await click(".apply");
    await s.waitFor(async () => (await status()) === "Saved: chart.pdf", "the PDF written");
    await s.click(await s.find(".done-ok"));

    const info = execFileSync("pdfinfo", [join(pics, "rds_pics", "chart.pdf")], { encoding: "utf8" });
    assert.match(info, /^Pages:\s+1$/m);
    assert.match(info, /^Page size:\s+160 x 120 pts$/m);
    assert.deepEqual(readdirSync(join(pics, "rds_pics")).sort(), ["IMG_01.webp", "beach.webp", "chart.pdf", "chart.webp"]);
    assert.deepEqual(digest(), sources, "the sources keep their bytes");
  });

  it("previews a JPEG as stored, not turned by its orientation tag, with the upright switch off", async () => {
    // Stored 200 × 100, red on the left and blue on the right; the tag asks viewers to turn it a quarter.
    const turned = join(pics, "turned.jpg");
    writeSidewaysJpeg(turned);
    await s.setSwitch("Turn photos upright (camera orientation)", false, "REDUCE / RESIZE");
    await click('[data-label="All in the Folder"]'); // off: a drop lists just what was dropped
    assert.deepEqual(await s.simulateDrop([turned]), { ok: 1 });
    // The colour at image pixel (x, y) of the preview, which fills its canvas with the picture.
    const at = (x, y) =>
      s.execute(
        `const c = document.querySelector("${inTab("[data-testid=reduce-preview]")}");
         if (!c) return "none";
         const d = c.getContext("2d").getImageData(Math.round(c.width * arguments[0] / 200), Math.round(c.height * arguments[1] / 100), 1, 1).data;
         return d[0] > 200 && d[2] < 60 ? "red" : d[2] > 200 && d[0] < 60 ? "blue" : "other";`,
        x,
        y,
      );
    const shape = await s.waitFor(
      async () =>
        s.execute(`const c = document.querySelector("${inTab("[data-testid=reduce-preview]")}");
          return c && c.getAttribute("aria-label") === "turned.jpg" && c.getBoundingClientRect().width / c.getBoundingClientRect().height`),
      "the new picture",
    );
    assert.ok(Math.abs(shape - 2) < 0.03, `contained at 2:1, not ${shape}`);
    assert.deepEqual([await at(20, 20), await at(20, 80), await at(180, 20), await at(180, 80)], ["red", "red", "blue", "blue"]);
  });

  it("reduces a folder tree to a long edge of 1024 in rds_pics, keeping the tree", async () => {
    const tree = mkdtempSync(join(tmpdir(), "vellumo reduce tree "));
    for (const sub of ["2024/May", ".hidden", "rds_pics"]) mkdirSync(join(tree, sub), { recursive: true });
    writePhotos(tree, [
      ["top.jpg", 1600, 1200],
      ["2024/May/IMG_1.jpg", 1200, 1600],
      ["2024/chart.png", 1400, 1000],
      [".hidden/skip.jpg", 64, 64], // hidden folders and our own result folders are not listed
      ["rds_pics/old.jpg", 64, 64],
    ]);
    const checked = (label) => s.execute(`return document.querySelector('${inTab(`[data-label="${label}"] [aria-checked]`)}')?.getAttribute("aria-checked") === "true"`);
    const setCheck = async (label, on) => {
      if ((await checked(label)) !== on) await click(`[data-label="${label}"]`);
      await s.waitFor(async () => (await checked(label)) === on, `"${label}" ${on ? "on" : "off"}`);
    };
    assert.deepEqual(await s.simulateDrop([join(tree, "top.jpg")]), { ok: 1 });
    await s.waitFor(async () => (await rows()).length === 1, "the dropped photo");
    await setCheck("All in the Folder", true);
    await setCheck("Include sub-folders", true);
    await s.waitFor(async () => (await status()) === "3 images loaded", "the tree");
    await click('[data-label="Original"]');
    await setField("Long edge px", "1024");
    screenshotRoot("reduce-folder-tree");
    await click(".apply");
    const done = await s.waitFor(async () => s.execute("return document.querySelector('.done-number')?.textContent"), "the dialog", 60000);
    assert.equal(done, "3");
    assert.equal(await status(), "3 of 3 images reduced");
    await s.click(await s.find(".done-ok"));
    const sizes = imageSizes(join(tree, "rds_pics"));
    assert.deepEqual(sizes, {
      "old.jpg": ["JPEG", 64, 64],
      "top.jpg": ["JPEG", 1024, 768],
      "2024/May/IMG_1.jpg": ["JPEG", 768, 1024],
      "2024/chart.png": ["PNG", 1024, 731],
    });
  });
});
