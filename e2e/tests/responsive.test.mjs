// The window while a batch runs, in the real application: pictures of list rows and a Space preview come while
// a bulk crop of large photographs goes on; a second tab's job waits for the running one, says so, can be
// cancelled while it waits, and each tab's job ends with its own status and dialog.
import assert from "node:assert/strict";
import { linkSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openApp, screenshotRoot, writeGrainyPhoto } from "../harness.mjs";

describe("the window during a batch", () => {
  let app;
  let s;
  const pics = mkdtempSync(join(tmpdir(), "vellumo responsive "));
  // A twelve-megapixel photograph with grain, linked under many names (they cost no space).
  writeGrainyPhoto(join(pics, "photo.jpg"), 4000, 3000);
  const linked = (folder, n) => {
    mkdirSync(folder);
    return Array.from({ length: n }, (_, i) => {
      const p = join(folder, `IMG_${String(i).padStart(4, "0")}.jpg`);
      linkSync(join(pics, "photo.jpg"), p);
      return p;
    });
  };

  const status = () => s.execute("return document.querySelector('[data-testid=status]')?.textContent ?? ''");
  const inTab = (tab, css) => `[data-tab=${tab}] ${css}`;
  // Whether the tab's job still runs or waits: its cell shows Cancel instead of APPLY.
  const busy = (tab) => s.execute(`return !!document.querySelector("${inTab(tab, ".apply-cell .btn.cancel")}")`);

  before(async () => {
    app = await openApp();
    s = app.session;
    await s.cmd("POST", "/window/rect", { width: 1400, height: 620 });
    await new Promise((r) => setTimeout(r, 1000));
  });

  after(async () => {
    await app?.close();
    rmSync(pics, { recursive: true, force: true });
  });

  it("shows the pictures of three list rows and a Space preview while a bulk crop runs", async () => {
    // Many photographs, so the crop is still running after the clicks on a machine several times faster than
    // ours; it is cancelled as soon as they are done.
    const MANY = 400;
    const photos = linked(join(pics, "many"), MANY);
    assert.deepEqual(await s.simulateDrop(photos), { ok: MANY });
    await s.waitFor(async () => (await status()) === `${MANY} images loaded`, "the photographs listed", 60000);
    await s.click(await s.find(inTab("crop", ".apply")));
    await s.waitFor(async () => /^Cropping… [1-9]\d* \//.test(await status()), "the crop to be under way", 120000);

    for (const row of [7, 160, 333]) {
      const name = `IMG_${String(row).padStart(4, "0")}.jpg`;
      // Read in one step: the canvas holds the row's picture, and the crop still runs.
      const seen = await s.waitFor(
        () =>
          s.execute(
            `const rows = document.querySelectorAll("[data-tab=crop] .row");
             if (!window.__picked || window.__picked !== arguments[0]) { rows[arguments[1]].click(); window.__picked = arguments[0]; }
             const shown = document.querySelector("[data-testid=crop-canvas]").dataset.picture ?? "";
             return shown.includes("/" + arguments[0] + "?") && { running: !!document.querySelector("[data-tab=crop] .apply-cell .btn.cancel"), status: document.querySelector("[data-testid=status]").textContent };`,
            name,
            row,
          ),
        `the picture of ${name}`,
        60000,
      );
      assert.equal(seen.running, true, `the crop ended before ${name} was shown (${seen.status})`);
    }
    screenshotRoot("responsive-picture-during-batch");

    await s.execute(`window.dispatchEvent(new KeyboardEvent("keydown", { key: " ", bubbles: true }))`);
    await s.waitFor(async () => (await s.windowHandles()).length === 2, "the preview window", 60000);
    // The preview window shows its picture (decoded), and the crop still runs.
    const main = await s.currentHandle();
    const preview = (await s.windowHandles()).find((h) => h !== main);
    await s.switchTo(preview);
    const size = await s.waitFor(
      () => s.execute(`const im = document.querySelector(".preview img"); return im && im.complete && im.naturalWidth > 0 && [im.naturalWidth, im.naturalHeight];`),
      "the preview's picture",
      60000,
    );
    await s.switchTo(main);
    assert.deepEqual(size, [1600, 1200]); // the 2000 × 1500 crop fitted to 1920 × 1200
    assert.equal(await busy("crop"), true, "the crop ended before the preview showed");
    screenshotRoot("responsive-preview-during-batch");
    await s.bridge("host", "webview.close", { label: "preview" });
    await s.waitFor(async () => (await s.windowHandles()).length === 1, "the preview window to close");

    await s.click(await s.find(inTab("crop", ".apply-cell .btn.cancel")));
    await s.waitFor(async () => /^Cancelled: \d+ of 400 images cropped$/.test(await status()), "the crop to stop", 120000);
  });

  it("lets a second tab's job wait for the running one, cancel it while it waits, and ends each with its own status", async () => {
    const reduce = linked(join(pics, "reduce"), 2);
    await s.click(await s.find(inTab("crop", ".apply")));
    await s.waitFor(async () => /^Cropping… [1-9]\d* \//.test(await status()), "the crop to be under way", 120000);
    await s.openTab("REDUCE / RESIZE");
    assert.deepEqual(await s.simulateDrop(reduce), { ok: 2 });
    await s.waitFor(async () => (await status()) === "2 images loaded", "the reduce tab's images");
    await s.type(await s.find(inTab("reduce", 'input[aria-label="Resize %"]')), "-50\uE004");
    await s.click(await s.find(inTab("reduce", ".apply")));
    await s.waitFor(async () => (await status()) === "Waiting for the running batch…", "the reduce job to wait", 30000);
    assert.equal(
      await s.execute(`return document.querySelector("${inTab("reduce", ".apply-cell .job-waiting")}")?.textContent`),
      "Waiting for the running batch…",
    );
    screenshotRoot("responsive-second-job-waits");
    // Cancel while it waits: it ends at once, and the crop goes on.
    await s.click(await s.find(inTab("reduce", ".apply-cell .btn.cancel")));
    await s.waitFor(async () => (await status()) === "Cancelled: 0 of 2 images reduced", "the waiting job to end", 30000);
    assert.equal(await busy("crop"), true, "the crop was stopped by the other tab's Cancel");
    assert.equal(await busy("reduce"), false);

    // Sent again, it waits until the crop is stopped, then runs to its own dialog.
    await s.click(await s.find(inTab("reduce", ".apply")));
    await s.waitFor(async () => (await status()) === "Waiting for the running batch…", "the reduce job to wait again", 30000);
    await s.openTab("CROP");
    await s.click(await s.find(inTab("crop", ".apply-cell .btn.cancel")));
    const cropped = await s.waitFor(async () => /^Cancelled: (\d+) of 400 images cropped$/.exec(await status()), "the crop to stop", 120000);
    assert.ok(Number(cropped[1]) >= 1);
    await s.openTab("REDUCE / RESIZE");
    await s.waitFor(async () => (await status()) === "2 of 2 images reduced", "the reduce job's own end", 120000);
    assert.equal(await s.execute("return document.querySelector('.done-layer .done-number')?.textContent"), "2");
    screenshotRoot("responsive-second-job-done");
    await s.click(await s.find(".done-ok"));
  });
});
