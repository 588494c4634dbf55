// The crop tab's page in the application's own engine, where number fields and pictures behave unlike
// chromium's: typing as a user types (a fraction in a whole-number field, a minus sign, a field emptied and
// typed anew, a step below 0), with what the tab sends read back from the files it writes (Pillow); and a
// JPEG with an orientation tag drawn as stored, as the back end cuts it.
import assert from "node:assert/strict";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openApp, python, screenshotRoot, writePhotos, writeSidewaysJpeg } from "../harness.mjs";

const BACKSPACE = "\uE003";
const TAB = "\uE004";
const ENTER = "\uE007";

describe("crop tab page in the real application", () => {
  let app;
  let s;
  const pics = mkdtempSync(join(tmpdir(), "vellumo page "));
  const photo = join(pics, "photo.png");
  writePhotos(pics, [["photo.png", 400, 300]]);

  const field = (start) => s.find(`[data-tab=crop] input[aria-label^="${start}"]`);
  const shown = (start) => s.execute(`return document.querySelector('[data-tab=crop] input[aria-label^="${start}"]').value`);
  const checked = (label) =>
    s.execute(`return document.querySelector('[data-tab=crop] [data-label="${label}"] .check').getAttribute("aria-checked") === "true"`);
  const status = () => s.execute("return document.querySelector('[data-testid=status]')?.textContent");
  const clickRow = async (label) => s.click(await s.find(`[data-tab=crop] [data-label="${label}"]`));
  // APPLY on the one listed image; answers the written file's name from "Saved: …".
  async function apply() {
    await s.click(await s.find("[data-tab=crop] .apply"));
    const saved = await s.waitFor(async () => /^Saved: /.test((await status()) ?? "") && (await status()), "the file written");
    await s.click(await s.find(".done-ok"));
    return saved.slice("Saved: ".length);
  }
  // Size, and whether the written pixels are the source's pixels of that rectangle (transparent outside it).
  const written = (name, x1, y1, x2, y2) =>
    JSON.parse(
      python(
        `import sys, json
from PIL import Image, ImageChops
src = Image.open(sys.argv[1]).convert("RGBA")
dst = Image.open(sys.argv[2]).convert("RGBA")
want = Image.new("RGBA", dst.size, (0, 0, 0, 0))
x1, y1, x2, y2 = map(int, sys.argv[3:7])
want.paste(src.crop((max(x1, 0), max(y1, 0), min(x2, src.width), min(y2, src.height))), (max(-x1, 0), max(-y1, 0)))
diff = ImageChops.difference(dst, want).getbbox()
print(json.dumps({"size": list(dst.size), "same": diff is None}))`,
        photo,
        join(pics, "crp_pics", name),
        String(x1),
        String(y1),
        String(x2),
        String(y2),
      ),
    );

  before(async () => {
    // A data folder of its own: one case turns a Photos switch off, and later files start from defaults.
    app = await openApp({ env: { XDG_DATA_HOME: mkdtempSync(join(tmpdir(), "vellumo page data ")) } });
    s = app.session;
    assert.deepEqual(await s.simulateDrop([photo]), { ok: 1 });
    await s.waitFor(async () => (await shown("Width:")) === "200", "the new image's half width");
  });

  after(() => app?.close());

  it("rounds a fraction, takes a field emptied and typed anew, and keeps the anchor on a step below 0", async () => {
    await s.keys(await field("Width:"), BACKSPACE.repeat(3) + "12.5" + TAB);
    assert.equal(await shown("Width:"), "13");
    const w = await field("Width:");
    await s.keys(w, BACKSPACE.repeat(2));
    assert.equal(await shown("Width:"), "", "an emptied field stays empty while it has focus");
    await s.keys(w, "300" + ENTER);
    assert.equal(await shown("Width:"), "300");
    assert.equal(await shown("Height:"), "150");

    await clickRow("Bottom-Right");
    await s.click(await s.find('[data-tab=crop] button[aria-label^="X :"][aria-label$=" down"]'));
    await s.click(await s.find('[data-tab=crop] button[aria-label^="Y :"][aria-label$=" down"]'));
    assert.equal(await checked("Bottom-Right"), true, "▼ at 0 keeps the anchor");
    const name = await apply();
    assert.deepEqual(written(name, 100, 150, 400, 300), { size: [300, 150], same: true });
  });

  it("takes a minus sign and a negative position with the size constraint off", async () => {
    await clickRow("Size constraints:");
    const x = await field("X :");
    await s.keys(x, BACKSPACE.repeat(4) + "-");
    assert.equal(await shown("X :"), "-", "the minus sign stays while typing");
    await s.keys(x, "40" + TAB);
    assert.equal(await shown("X :"), "-40");
    assert.equal(await checked("Bottom-Right"), false);
    screenshotRoot("spinbox-negative-x");
    const name = await apply();
    assert.deepEqual(written(name, -40, 0, 260, 150), { size: [300, 150], same: true });
  });

  it("draws a JPEG as stored, not turned by its orientation tag, with the upright switch off", async () => {
    // Stored 200 × 100, red on the left and blue on the right; the tag asks viewers to turn it a quarter.
    const turned = join(pics, "turned.jpg");
    writeSidewaysJpeg(turned);
    await s.setSwitch("Turn photos upright (camera orientation)", false, "CROP");
    assert.deepEqual(await s.simulateDrop([turned]), { ok: 1 });
    // The canvas point over image pixel (x, y), by the canvas's own fit.
    const at = (x, y) =>
      s.execute(
        `const c = document.querySelector("[data-tab=crop] [data-testid=crop-canvas]");
         const k = Math.min(c.width / 200, c.height / 100);
         const ox = Math.round((c.width - Math.round(200 * k)) / 2), oy = Math.round((c.height - Math.round(100 * k)) / 2);
         const d = c.getContext("2d").getImageData(Math.round(ox + arguments[0] * k), Math.round(oy + arguments[1] * k), 1, 1).data;
         return d[3] === 255 ? (d[0] > 200 && d[2] < 60 ? "red" : d[2] > 200 && d[0] < 60 ? "blue" : "other") : "blank";`,
        x,
        y,
      );
    // Under the selection (the upper-left quarter) the colour is tinted, so look elsewhere. The picture drawn
    // is the new one once its colours show (the earlier photograph's are neither red nor blue).
    const pure = (c) => c === "red" || c === "blue";
    await s.waitFor(async () => pure(await at(50, 80)) && pure(await at(150, 20)), "the new picture drawn");
    assert.deepEqual([await at(50, 80), await at(150, 80), await at(150, 20)], ["red", "blue", "blue"]);
  });
});
