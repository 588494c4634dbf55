// Photos taken sideways, in the real application: with "Turn photos upright (camera orientation)" on, a phone
// photo stored on its side (EXIF orientation 6) is listed, drawn and cropped upright, and the file written is
// the rectangle drawn on the canvas, read back with Pillow.
import assert from "node:assert/strict";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openApp, python, screenshotRoot } from "../harness.mjs";

describe("photos turned upright", () => {
  let app;
  let s;
  const pics = mkdtempSync(join(tmpdir(), "vellumo photos "));
  const photo = join(pics, "phone.jpg");
  // Stored 200 × 100: red left half, blue right half, a green block in the stored upper-left corner; the tag
  // asks for a quarter turn clockwise. Upright it is 100 × 200: red above, blue below, green at the upper right.
  python(
    `import sys
from PIL import Image
im = Image.new("RGB", (200, 100), (220, 30, 30))
im.paste((30, 30, 220), (100, 0, 200, 100))
im.paste((30, 200, 30), (0, 0, 40, 30))
exif = Image.Exif()
exif[0x0112] = 6
im.save(sys.argv[1], exif=exif.tobytes(), quality=95)`,
    photo,
  );

  const status = () => s.execute("return document.querySelector('[data-testid=status]')?.textContent");
  const shown = (start) => s.execute(`return document.querySelector('[data-tab=crop] input[aria-label^="${start}"]')?.value`);
  // The canvas's fit of the upright 100 × 200 picture, in the page's own terms (see fitImage).
  const fit = () =>
    s.execute(`const c = document.querySelector("[data-tab=crop] [data-testid=crop-canvas]");
      const r = c.getBoundingClientRect();
      const k = Math.min(c.width / 100, c.height / 200);
      return { left: r.left, top: r.top, k, ox: Math.round((c.width - Math.round(100 * k)) / 2), oy: Math.round((c.height - Math.round(200 * k)) / 2) };`);
  const colourAt = (x, y) =>
    s.execute(
      `const c = document.querySelector("[data-tab=crop] [data-testid=crop-canvas]");
       const k = Math.min(c.width / 100, c.height / 200);
       const ox = Math.round((c.width - Math.round(100 * k)) / 2), oy = Math.round((c.height - Math.round(200 * k)) / 2);
       const [r, g, b, a] = c.getContext("2d").getImageData(Math.round(ox + arguments[0] * k), Math.round(oy + arguments[1] * k), 1, 1).data;
       if (a !== 255) return "blank";
       return r > 150 && g < 90 && b < 90 ? "red" : b > 150 && r < 90 && g < 90 ? "blue" : g > 150 && r < 90 && b < 90 ? "green" : "other";`,
      x,
      y,
    );

  before(async () => {
    // The switches this test turns on are stored: a data folder of its own keeps them from the other test files.
    app = await openApp({ env: { XDG_DATA_HOME: mkdtempSync(join(tmpdir(), "vellumo photos data ")) } });
    s = app.session;
  });

  after(() => app?.close());

  it("lists, draws and crops a sideways phone photo upright", async () => {
    await s.openTab("SETTINGS");
    // New settings start with the switch on.
    await s.waitFor(
      async () => s.execute(`return document.querySelector('[data-label="Turn photos upright (camera orientation)"] .check').getAttribute("aria-checked") === "true"`),
      "the switch on",
    );
    screenshotRoot("photos-settings-light");
    // The same card in the dark look, for looking at (the window is painted a moment after the switch).
    const theme = (t) => s.waitFor(async () => s.execute(`return document.documentElement.dataset.theme === "${t}"`), t + " look");
    await s.click(await s.find('[data-label="Dark mode"]'));
    await theme("dark");
    await new Promise((r) => setTimeout(r, 500));
    screenshotRoot("photos-settings-dark");
    await s.click(await s.find('[data-label="Dark mode"]'));
    await theme("light");

    await s.openTab("CROP");
    assert.deepEqual(await s.simulateDrop([photo]), { ok: 1 });
    // Half the upright size: 50 × 100.
    await s.waitFor(async () => (await shown("Width:")) === "50" && (await shown("Height:")) === "100", "the upright photo's half size");
    const row = await s.execute("return document.querySelector('[data-tab=crop] .row')?.textContent");
    assert.match(row, /100×200/);
    // Outside the selection (the upper-left 50 × 100): red above, blue below, green at the upper right.
    await s.waitFor(async () => (await colourAt(75, 60)) === "red", "the picture drawn upright");
    assert.deepEqual([await colourAt(75, 60), await colourAt(88, 12), await colourAt(75, 160), await colourAt(25, 160)], ["red", "green", "blue", "blue"]);
    screenshotRoot("photos-crop-upright");

    // Draw a rectangle across the red and blue halves, between upright (80, 170) and (20, 60): started outside
    // the selection, so it draws a new one rather than moving it.
    const f = await fit();
    const point = (x, y) => [f.left + f.ox + x * f.k, f.top + f.oy + y * f.k];
    await s.drag(point(80, 170), point(20, 60));
    const rect = {
      x: Number(await shown("X :")),
      y: Number(await shown("Y :")),
      w: Number(await shown("Width:")),
      h: Number(await shown("Height:")),
    };
    // The page took the drawn rectangle (to a pixel of the drag's rounding).
    for (const [got, want] of [[rect.x, 20], [rect.y, 60], [rect.x + rect.w, 80], [rect.y + rect.h, 170]])
      assert.ok(Math.abs(got - want) <= 2, `drawn rectangle ${JSON.stringify(rect)}`);

    await s.click(await s.find("[data-tab=crop] .apply"));
    await s.waitFor(async () => /^Saved: /.test((await status()) ?? ""), "the file written");
    await s.click(await s.find(".done-ok"));
    const written = JSON.parse(
      python(
        `import sys, json
from PIL import Image, ImageChops, ImageOps, ImageStat
src = ImageOps.exif_transpose(Image.open(sys.argv[1])).convert("RGB")
dst = Image.open(sys.argv[2])
x, y, w, h = map(int, sys.argv[3:7])
want = src.crop((x, y, x + w, y + h))
diff = ImageStat.Stat(ImageChops.difference(dst.convert("RGB"), want)).mean if dst.size == want.size else None
print(json.dumps({"size": list(dst.size), "orientation": dst.getexif().get(0x0112, 1), "diff": diff and max(diff)}))`,
        photo,
        join(pics, "crp_pics", "phone.jpg"),
        String(rect.x),
        String(rect.y),
        String(rect.w),
        String(rect.h),
      ),
    );
    assert.deepEqual(written.size, [rect.w, rect.h]);
    assert.equal(written.orientation, 1, "written upright, not tagged to be turned again");
    assert.ok(written.diff < 6, `the written pixels are the upright photo's (mean difference ${written.diff})`);
  });
});
