// Originals replaced in place go to the Trash, and Undo gives them back: the real application reduces a folder
// of photographs in place, the completion dialog's Undo restores every file byte for byte; a second batch to
// WebP is undone from the Settings tab after a restart.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openApp, screenshotRoot, writePhotos } from "../harness.mjs";

const TAB = "\uE004";

describe("undo of a batch that replaced originals", () => {
  let app;
  let s;
  const pics = mkdtempSync(join(tmpdir(), "vellumo undo "));
  const photos = [
    ["IMG_1001.jpg", 400, 300],
    ["IMG_1002.jpg", 320, 240],
    ["IMG_1003.JPG", 300, 200],
    ["plan.png", 240, 160],
  ];
  writePhotos(pics, photos);
  const files = () => Object.fromEntries(readdirSync(pics).sort().map((n) => [n, createHash("sha256").update(readFileSync(join(pics, n))).digest("hex")]));
  const before_ = files();
  const trashFiles = () => readdirSync(join(process.env.XDG_DATA_HOME, "Trash", "files")).sort();

  const inTab = (css) => `.tab-container[data-tab=reduce] ${css}`;
  const status = () => s.execute("return document.querySelector('[data-testid=status]')?.textContent");
  const click = async (css) => s.click(await s.find(css));

  async function open(tab) {
    app = await openApp({ tab });
    s = app.session;
  }

  before(() => open("REDUCE / RESIZE"));

  after(() => app?.close());

  it("reduces a folder in place, and the dialog's Undo puts every original back", async () => {
    assert.deepEqual(await s.simulateDrop([join(pics, "IMG_1001.jpg")]), { ok: 1 });
    await click(inTab('[data-label="All in the Folder"]'));
    await s.waitFor(async () => (await status()) === "4 images loaded", "the folder");
    await click(inTab('[data-label="Keep original files"]'));
    await s.type(await s.find(inTab('input[aria-label="Resize %"]')), "-50" + TAB);
    await click(inTab(".apply"));
    await s.waitFor(async () => s.execute("return !!document.querySelector('.done-undo')"), "the dialog with Undo");
    screenshotRoot("undo-dialog");
    assert.equal(await status(), "4 of 4 images reduced");

    // Replaced in place: every photo changed, the originals are in the Trash under their own names.
    const after_ = files();
    assert.deepEqual(Object.keys(after_), Object.keys(before_));
    for (const n of Object.keys(before_)) assert.notEqual(after_[n], before_[n], n + " was reduced");
    assert.deepEqual(trashFiles(), Object.keys(before_).sort());

    await click(".done-undo");
    await s.waitFor(async () => (await status()) === "Restored 4 originals", "the undo");
    assert.deepEqual(files(), before_, "every original back, byte for byte");
  });

  it("undoes a batch to WebP from the Settings tab after a restart", async () => {
    await click(inTab('[data-label="WebP"]'));
    await click(inTab(".apply"));
    await s.waitFor(async () => s.execute("return !!document.querySelector('.done-undo')"), "the dialog");
    await click(".done-ok");
    // The sources a new format leaves behind went to the Trash too.
    assert.deepEqual(Object.keys(files()), ["IMG_1001.webp", "IMG_1002.webp", "IMG_1003.webp", "plan.webp"]);

    await app.close();
    await open("SETTINGS");
    await s.waitFor(
      async () => s.execute(`return document.querySelector(".card.originals button")?.textContent === "Undo last batch"`),
      "Undo last batch in Settings",
    );
    assert.match(await s.execute(`return document.querySelector(".card.originals .hint").textContent`), /^4 originals, replaced \d{4}-\d\d-\d\d \d\d:\d\d$/);
    screenshotRoot("undo-settings");
    await s.click(await s.find(".card.originals button"));
    await s.waitFor(async () => (await status()) === "Restored 4 originals", "the undo");
    assert.deepEqual(files(), before_, "the originals back, the WebP results gone");
    await s.waitFor(async () => s.execute(`return !document.querySelector(".card.originals button")`), "nothing left to undo");
  });
});
