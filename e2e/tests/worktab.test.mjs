// The work tabs' page flow in the real window, as a user meets it: Space pressed twice quickly never leaves a
// preview open (crop and watermark tabs); a blank typed into the search field stays a blank; crop values follow
// a range that shrinks, so the written crops stay inside their images (read back with Pillow); a tab whose job
// runs keeps its Reset and Choose buttons off; and an in-place job lists the images as they are on disk.
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { answerFileDialog, openApp, python, screenshotRoot, writeGrainyPhoto, writePhotos } from "../harness.mjs";

const BACKSPACE = "\uE003";
const TAB = "\uE004";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const PHOTOS = 40; // large photographs in the batch folder

// The size text the back end gives a file ("2.24 MB"), for comparing a listed record with the disk.
function sizeText(n) {
  if (n < 1024) return `${n} bytes`;
  if (n < 1024000) return `${(n / 1024).toFixed(2)} KB`;
  if (n < 1024000000) return `${(n / 1024000).toFixed(2)} MB`;
  return `${(n / 1024000000).toFixed(2)} GB`;
}

describe("work tabs in the real window", () => {
  let app;
  let s;
  const pics = mkdtempSync(join(tmpdir(), "vellumo tabs "));
  const folder = join(pics, "folder");
  const marks = join(pics, "marks");
  const batch = join(pics, "batch");
  for (const dir of [folder, marks, batch]) mkdirSync(dir);
  writePhotos(pics, [["photo.png", 1000, 600], ["inplace.png", 640, 480]]);
  writePhotos(folder, [["big.png", 600, 400], ["dot.png", 1, 1]]);
  writePhotos(marks, [["logo.png", 200, 100]]);
  // Large photographs, so a bulk job over them runs long enough to be watched.
  writeGrainyPhoto(join(batch, "p00.jpg"), 2400, 1600);
  for (let i = 1; i < PHOTOS; i++) copyFileSync(join(batch, "p00.jpg"), join(batch, `p${String(i).padStart(2, "0")}.jpg`));

  const inTab = (tab, css) => `[data-tab=${tab}] ${css}`;
  const status = () => s.execute("return document.querySelector('[data-testid=status]')?.textContent");
  const value = (tab, start) => s.execute(`return document.querySelector('${inTab(tab, `input[aria-label^="${start}"]`)}').value`);
  const label = (tab, start) => s.execute(`return document.querySelector('${inTab(tab, `input[aria-label^="${start}"]`)}').getAttribute("aria-label")`);
  const windows = async () => (await s.windowHandles()).length;
  const showTab = async (n) => s.click(await s.find(`.tab:nth-child(${n})`));
  async function retype(tab, start, text) {
    await s.keys(await s.find(inTab(tab, `input[aria-label^="${start}"]`)), BACKSPACE.repeat(6) + text + TAB);
  }
  // Keys pressed on the page as a user presses them, `gap` ms between one release and the next press.
  async function press(keys, gap = 0) {
    const actions = keys.flatMap((k, i) => [...(i ? [{ type: "pause", duration: gap }] : []), { type: "keyDown", value: k }, { type: "keyUp", value: k }]);
    await s.cmd("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
    await s.cmd("DELETE", "/actions");
  }
  // No field focused: the keys go to the page.
  const unfocus = () => s.execute("document.activeElement?.blur()");

  before(async () => {
    app = await openApp();
    s = app.session;
  });

  after(async () => {
    await app?.close();
    rmSync(pics, { recursive: true, force: true });
  });

  // How long a preview takes to open here, then Space twice `gap` ms apart, three times over: once the answer
  // is due (three times that long) no preview window may be open, and none opens later.
  async function twoQuickPresses(tab) {
    await unfocus();
    const t0 = Date.now();
    await press([" "]);
    await s.waitFor(async () => (await windows()) === 2, "the preview window");
    const opening = Date.now() - t0;
    await press([" "]);
    await s.waitFor(async () => (await windows()) === 1, "the preview closed by Space");
    for (let i = 0; i < 3; i++) {
      await press([" ", " "], 60);
      await sleep(Math.max(3 * opening, 1500));
      assert.equal(await windows(), 1, `${tab}: try ${i + 1}, a preview window is open after the answer was due`);
      assert.equal(await status(), "Ready");
    }
    await sleep(500);
    assert.equal(await windows(), 1, `${tab}: a preview window opened late`);
  }

  it("crop tab: two Space presses 60 ms apart leave no preview open", async () => {
    assert.deepEqual(await s.simulateDrop([join(pics, "photo.png")]), { ok: 1 });
    await s.waitFor(async () => (await value("crop", "Width:")) === "500", "the photo listed");
    await twoQuickPresses("crop");
  });

  it("crop tab: a blank typed into the search field stays there and opens no preview", async () => {
    const search = await s.find(inTab("crop", "input.search"));
    await s.keys(search, "été à");
    await sleep(1500);
    assert.equal(await s.execute(`return document.querySelector('${inTab("crop", "input.search")}').value`), "été à");
    assert.equal(await windows(), 1);
    assert.notEqual(await status(), "Preview being made…");
    await s.keys(search, BACKSPACE.repeat(5));
  });

  it("crop tab: X follows a wider crop, and the crop written is the photo's own pixels", async () => {
    await retype("crop", "X :", "500");
    await retype("crop", "Width:", "900");
    assert.deepEqual([await value("crop", "Width:"), await value("crop", "X :"), await label("crop", "X :")], ["900", "100", "X : max 100"]);
    await s.click(await s.find(inTab("crop", ".apply")));
    const saved = await s.waitFor(async () => /^Saved: /.test((await status()) ?? "") && (await status()), "the file written");
    await s.click(await s.find(".done-ok"));
    const got = JSON.parse(
      python(
        `import sys, json
from PIL import Image, ImageChops
src = Image.open(sys.argv[1]).convert("RGB")
dst = Image.open(sys.argv[2])
same = ImageChops.difference(src.crop((100, 0, 1000, 300)), dst.convert("RGB")).getbbox() is None
print(json.dumps({"size": list(dst.size), "mode": dst.mode, "same": same}))`,
        join(pics, "photo.png"),
        join(pics, "crp_pics", saved.slice("Saved: ".length)),
      ),
    );
    // An RGB crop that reached outside the photo would come back RGBA with a transparent (or black) band.
    assert.deepEqual(got, { size: [900, 300], mode: "RGB", same: true });
  });

  it("crop tab: All in the Folder over a folder holding a 1 × 1 image sizes the crop to fit it", async () => {
    assert.deepEqual(await s.simulateDrop([join(folder, "big.png")]), { ok: 1 });
    await s.waitFor(async () => (await value("crop", "Width:")) === "300", "the photo listed");
    await s.click(await s.find(inTab("crop", '[data-label="All in the Folder"]')));
    await s.waitFor(async () => (await status()) === "2 images loaded", "the folder listed");
    await s.waitFor(async () => (await label("crop", "Width:")) === "Width: Max 1", "the folder's smallest size");
    assert.deepEqual([await value("crop", "Width:"), await value("crop", "Height:")], ["1", "1"]);
    await s.click(await s.find(inTab("crop", ".apply")));
    await s.waitFor(async () => (await status()) === "2 of 2 images cropped", "the bulk status");
    await s.click(await s.find(".done-ok"));
    const sizes = JSON.parse(
      python(
        `import sys, os, json
from PIL import Image
d = sys.argv[1]
print(json.dumps({n: [*Image.open(os.path.join(d, n)).size, Image.open(os.path.join(d, n)).mode] for n in sorted(os.listdir(d))}))`,
        join(folder, "crp_pics"),
      ),
    );
    assert.deepEqual(sizes, { "big.png": [1, 1, "RGB"], "dot.png": [1, 1, "RGB"] });
    await s.click(await s.find(inTab("crop", '[data-label="All in the Folder"]')));
  });

  it("watermark tab: two Space presses 60 ms apart leave no preview open", async () => {
    await showTab(2);
    await sleep(300);
    assert.deepEqual(await s.simulateDrop([join(pics, "photo.png")]), { ok: 1 });
    await s.waitFor(async () => (await status()) === "1 image loaded", "the photo listed");
    await s.click(await s.find(inTab("merge", ".wm-button")));
    await answerFileDialog(join(marks, "logo.png"));
    await s.waitFor(async () => (await status()) === "Watermark: logo.png", "the watermark chosen");
    await twoQuickPresses("watermark");
  });

  it("reduce tab: while a bulk job runs, Reset, Choose and All in the Folder are off; a preview asked for meanwhile can be withdrawn", async () => {
    await showTab(3);
    await sleep(300);
    assert.deepEqual(await s.simulateDrop([join(batch, "p00.jpg")]), { ok: 1 });
    await s.click(await s.find(inTab("reduce", '[data-label="All in the Folder"]')));
    await s.waitFor(async () => (await status()) === `${PHOTOS} images loaded`, "the batch folder listed");
    await s.click(await s.find(inTab("reduce", '[data-label="WebP"]')));
    await s.click(await s.find(inTab("reduce", ".apply")));
    await s.waitFor(async () => s.execute(`return !!document.querySelector('${inTab("reduce", ".job-progress")}')`), "the job running");
    const off = () =>
      s.execute(
        `const t = document.querySelector("[data-tab=reduce]");
         return [t.querySelector(".reset").disabled, t.querySelector(".btn.open").disabled,
                 t.querySelector('[data-label="All in the Folder"]').classList.contains("disabled")];`,
      );
    assert.deepEqual(await off(), [true, true, true]);
    screenshotRoot("worktab-busy-reduce");
    await s.click(await s.find(inTab("reduce", ".reset")));
    assert.equal(await s.execute(`return document.querySelectorAll('${inTab("reduce", ".row")}').length`), PHOTOS, "Reset did nothing");

    // A crop preview asked for meanwhile no longer waits behind the job, yet takes a moment to make: the crop
    // tab says at once (the next frame) that it is being made, and Escape pressed then withdraws it, so nothing
    // opens, neither now nor when the job is over. Pressed and read in one script, so the answer cannot come
    // between the steps.
    await showTab(1);
    await unfocus();
    const notes = await s.executeAsync(
      `const done = arguments[arguments.length - 1];
       const key = (k) => window.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true }));
       const note = () => document.querySelector(arguments[0])?.textContent ?? null;
       key(" ");
       requestAnimationFrame(() => {
         const making = note();
         key("Escape");
         requestAnimationFrame(() => done([making, note()]));
       });`,
      inTab("crop", ".preview-note"),
    );
    assert.deepEqual(notes, ["Preview being made…", null]);
    await showTab(3);
    await s.click(await s.find(inTab("reduce", ".btn.cancel")));
    await s.waitFor(async () => /^Cancelled: | images reduced$/.test((await status()) ?? ""), "the job's end", 120000);
    if (await s.execute("return !!document.querySelector('.done-ok')")) await s.click(await s.find(".done-ok"));
    assert.deepEqual(await off(), [false, false, false]);
    await sleep(1500);
    assert.equal(await windows(), 1, "the withdrawn preview opened after the job");
    await s.click(await s.find(inTab("reduce", ".reset")));
  });

  it("reduce tab: a photo reduced in place is listed at its new size", async () => {
    const photo = join(pics, "inplace.png");
    assert.deepEqual(await s.simulateDrop([photo]), { ok: 1 });
    await s.waitFor(async () => (await status()) === "1 image loaded", "the photo listed");
    const meta = () => s.execute(`return document.querySelector('${inTab("reduce", ".row-meta")}').textContent`);
    assert.equal(await meta(), `640×480•${sizeText(statSync(photo).size)}`);
    await s.click(await s.find(inTab("reduce", '[data-label="Keep original files"]')));
    await s.click(await s.find(inTab("reduce", '[data-label="Original"]')));
    await retype("reduce", "Resize %", "-50");
    await s.click(await s.find(inTab("reduce", ".apply")));
    await s.waitFor(async () => (await status()) === "Saved: inplace.png", "the photo written over");
    await s.click(await s.find(".done-ok"));
    await s.waitFor(async () => (await meta()) === `320×240•${sizeText(statSync(photo).size)}`, "the record as on disk");
  });
});
