// The real application crops a dropped set of photographs with "Bottom-Right"; Pillow checks what was written.
import assert from "node:assert/strict";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openApp, python, screenshotRoot, writePhotos } from "../harness.mjs";

describe("crop tab in the real application", () => {
  let app;
  let s;
  const pics = mkdtempSync(join(tmpdir(), "vellumo crop "));
  const sizes = [
    ["first.png", 300, 200],
    ["second.png", 240, 180],
    ["third.jpg", 200, 150],
  ];
  writePhotos(pics, sizes);

  before(async () => {
    app = await openApp();
    s = app.session;
  });

  after(() => app?.close());

  it("crops every image at its bottom-right corner with the size taken from the first", async () => {
    assert.deepEqual(await s.simulateDrop(sizes.map(([n]) => join(pics, n))), { ok: 3 });
    await s.waitFor(
      async () => (await s.execute("return document.querySelectorAll('[data-tab=crop] .row').length")) === 3,
      "three rows",
    );
    await s.click(await s.find('[data-tab=crop] [data-label="Bottom-Right"]'));
    await s.click(await s.find("[data-tab=crop] .apply"));
    const done = await s.waitFor(async () => s.execute("return document.querySelector('.done-number')?.textContent"), "the dialog");
    assert.equal(done, "3");
    screenshotRoot("crop-done");

    // The first image halves to 150 × 100; every image gets that box at its bottom-right corner. The written
    // pixels must equal the source's pixels there (the decoded JPEG for the JPEG source, re-encoded as JPEG).
    const report = python(
      `import sys, json
from PIL import Image, ImageChops, ImageStat
folder = sys.argv[1]
out = {}
for name in ["first.png", "second.png", "third.jpg"]:
    src = Image.open(folder + "/" + name).convert("RGB")
    dst = Image.open(folder + "/crp_pics/" + name)
    W, H = src.size
    want = src.crop((W - 150, H - 100, W, H))
    same = dst.size == (150, 100)
    d = ImageChops.difference(dst.convert("RGB"), want) if same else None
    out[name] = {"size": list(dst.size), "maxdiff": max(e[1] for e in d.getextrema()) if d else None,
                 "meandiff": max(ImageStat.Stat(d).mean) if d else None}
    if name.endswith(".jpg") and same:
        wrong = ImageChops.difference(dst.convert("RGB"), src.crop((W - 151, H - 101, W - 1, H - 1)))
        out[name]["shifted"] = max(ImageStat.Stat(wrong).mean)
print(json.dumps(out))`,
      pics,
    );
    const r = JSON.parse(report);
    for (const name of ["first.png", "second.png"]) assert.deepEqual(r[name], { size: [150, 100], maxdiff: 0, meandiff: 0 }, name);
    // A JPEG is written again as JPEG: it only comes close, but much closer than the window one pixel off.
    const j = r["third.jpg"];
    assert.deepEqual(j.size, [150, 100]);
    assert.ok(j.meandiff * 3 < j.shifted, `JPEG: ${j.meandiff} on average, ${j.shifted} one pixel off`);
  });
});
