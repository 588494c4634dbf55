// Presets in the real application: a reduce preset saved, the application closed and started again (its data
// folder kept), the tab's settings as they were left, and the preset applied over changed settings; the
// reduce tab then writes with the preset's settings, read back with Pillow. The presets then travel through the
// real save and open dialogs as a preset file.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, describe, it } from "node:test";
import { answerFileDialog, openApp, python, screenshotRoot, writePhotos } from "../harness.mjs";

describe("presets across a restart", () => {
  const data = mkdtempSync(join(tmpdir(), "vellumo presets data "));
  const pics = mkdtempSync(join(tmpdir(), "vellumo presets "));
  writePhotos(pics, [["street.jpg", 400, 300]]);
  let app = null;
  after(() => app?.close());

  const start = async () => {
    app = await openApp({ tab: "REDUCE / RESIZE", env: { XDG_DATA_HOME: data } });
    return app.session;
  };
  const inTab = (css) => `.tab-container[data-tab=reduce] ${css}`;
  const field = (s, start) => s.execute(`return document.querySelector('${inTab(`input[aria-label^="${start}"]`)}')?.value`);
  const setField = async (s, start, value) => {
    const el = await s.find(inTab(`input[aria-label^="${start}"]`));
    await s.type(el, String(value) + "\uE007"); // Enter commits the typed value
  };
  const status = (s) => s.execute("return document.querySelector('[data-testid=status]')?.textContent");

  it("saves a preset, remembers the tab's settings through a restart, and applies the preset", async () => {
    let s = await start();
    // The fields take values once there is an image.
    assert.deepEqual(await s.simulateDrop([join(pics, "street.jpg")]), { ok: 1 });
    await s.waitFor(async () => (await status(s)) === "1 image loaded", "dropped");
    await setField(s, "Quality %", 30);
    await setField(s, "Width px", 200);
    await s.click(await s.find(inTab(".presets-button")));
    await s.click(await s.find(".presets-footer .btn")); // Save preset…
    await s.type(await s.find(".presets-name input"), "Web 200\uE007");
    await s.waitFor(async () => (await status(s)) === 'Preset "Web 200" saved', "saved");
    await s.click(await s.find(".presets-footer .btn:last-child")); // Close
    // Changed after saving: this is what the tab remembers.
    await setField(s, "Quality %", 60);
    await s.waitFor(
      () => s.bridge("host", "store.get", { path: "settings.json", key: "tab_reduce" }).then((r) => r?.ok?.value?.quality_pct === 60),
      "the tab's settings stored",
    );
    await app.close();
    app = null;

    s = await start();
    assert.equal(await field(s, "Quality %"), "60", "remembered through the restart");
    assert.equal(await field(s, "Width px"), "200");
    assert.equal(await s.execute(`return document.querySelector('${inTab(".row")}')`), null, "no images remembered");
    await s.click(await s.find(inTab(".presets-button")));
    const names = await s.execute(`return [...document.querySelectorAll(".preset-apply")].map((b) => b.textContent)`);
    assert.deepEqual(names, ["Web 200"]);
    await s.click(await s.find(".preset-apply"));
    await s.waitFor(async () => (await status(s)) === 'Preset "Web 200" applied', "applied");
    assert.equal(await field(s, "Quality %"), "30");

    // The preset's settings are what APPLY sends: 400 × 300 becomes 200 × 150.
    assert.deepEqual(await s.simulateDrop([join(pics, "street.jpg")]), { ok: 1 });
    await s.waitFor(async () => (await status(s)) === "1 image loaded", "dropped");
    await s.click(await s.find(inTab(".apply")));
    await s.waitFor(async () => (await status(s)) === "Saved: street.jpg", "written", 60000);
    await s.click(await s.find(".done-ok"));
    const size = python(`import sys\nfrom PIL import Image\nprint(*Image.open(sys.argv[1]).size)`, join(pics, "rds_pics", "street.jpg")).trim();
    assert.equal(size, "200 150");

    // How the tabs look in the real window with the new controls, at the usual and the smallest size.
    for (const [width, height] of [[1400, 620], [800, 500]]) {
      await s.cmd("POST", "/window/rect", { width, height });
      await new Promise((r) => setTimeout(r, 800));
      for (const tab of ["CROP", "REDUCE / RESIZE"]) {
        await s.openTab(tab);
        screenshotRoot(`presets-${tab === "CROP" ? "crop" : "reduce"}-${width}`);
      }
    }
  });

  it("exports the presets through the save dialog and imports them back through the open dialog", async () => {
    const s = app.session;
    await s.cmd("POST", "/window/rect", { width: 1400, height: 620 });
    await s.openTab("REDUCE / RESIZE");
    const file = join(pics, "my presets.json");
    const footer = (n) => s.find(`.presets-footer .btn:nth-child(${n})`); // Save preset…, Import…, Export…, Close
    await s.click(await s.find(inTab(".presets-button")));
    await s.click(await footer(3));
    await answerFileDialog(file, 30000, "Export Presets");
    await s.waitFor(async () => (await status(s)) === "1 preset exported to my presets.json", "exported");
    const written = JSON.parse(readFileSync(file, "utf8"));
    assert.equal(written.vellumo_presets, 1);
    assert.deepEqual(
      written.presets.map((p) => [p.name, p.tab, p.settings.quality_pct, p.settings.resize_w]),
      [["Web 200", "reduce", 30, 200]],
    );

    // Deleted here, then brought back from the file.
    await s.click(await s.find('.preset-action[aria-label="Delete \\"Web 200\\""]'));
    await s.click(await s.find('[aria-label="Delete preset"] .btn:first-child'));
    await s.waitFor(async () => (await status(s)) === 'Preset "Web 200" deleted', "deleted");
    await s.click(await footer(2));
    await answerFileDialog(file, 30000, "Import Presets");
    await s.waitFor(async () => (await status(s)) === "1 preset imported from my presets.json", "imported");
    const names = await s.execute(`return [...document.querySelectorAll(".preset-apply")].map((b) => b.textContent)`);
    assert.deepEqual(names, ["Web 200"]);
  });
});
