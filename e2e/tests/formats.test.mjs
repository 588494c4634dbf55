// A folder straight from a phone and the web, in the real application: a HEIC photo stored sideways with the
// file's own quarter turn, an AVIF and a JPEG XL with transparency, made by heif-enc, avifenc and cjxl. Every
// tab lists all three and draws each picture; the folder is cropped, watermarked and reduced to JPEG, and
// heif-convert, avifdec, djxl and Pillow read what was written.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { answerFileDialog, openApp, python, screenshotRoot } from "../harness.mjs";

const TAB = "\uE004";
const fixtures = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "tests", "fixtures", "heif_avif_jxl");

// name, width and height as listed (the HEIC upright after its own turn).
const FILES = [
  ["banner.avif", 160, 120],
  ["logo.jxl", 120, 90],
  ["phone.heic", 100, 200],
];

function makeFolder(pics) {
  const src = mkdtempSync(join(tmpdir(), "vellumo formats src "));
  // Stored 200 × 100: red left half, blue right half, a green block in the stored top-left corner. The HEIC
  // gets a rotation of three quarter turns anticlockwise (one clockwise): upright it is 100 × 200, red above,
  // blue below, green at the upper right. The AVIF is two halves, yellow over magenta; the JPEG XL a cyan
  // disc on a transparent ground.
  python(
    `import sys
from PIL import Image, ImageDraw
src = sys.argv[1]
im = Image.new("RGB", (200, 100), (220, 30, 30))
im.paste((30, 30, 220), (100, 0, 200, 100))
im.paste((30, 200, 30), (0, 0, 40, 30))
im.save(src + "/phone.png")
b = Image.new("RGB", (160, 120), (230, 220, 40))
b.paste((200, 40, 200), (0, 60, 160, 120))
b.save(src + "/banner.png")
l = Image.new("RGBA", (120, 90), (0, 0, 0, 0))
ImageDraw.Draw(l).ellipse((20, 5, 100, 85), fill=(40, 210, 220, 255))
l.save(src + "/logo.png")`,
    src,
  );
  execFileSync("heif-enc", ["-q", "92", join(src, "phone.png"), "-o", join(src, "stored.heic")]);
  execFileSync("/usr/bin/python3", [join(fixtures, "add_transform.py"), join(src, "stored.heic"), join(pics, "phone.heic"), "3"]);
  execFileSync("avifenc", ["-s", "9", "-l", join(src, "banner.png"), join(pics, "banner.avif")]);
  execFileSync("cjxl", [join(src, "logo.png"), join(pics, "logo.jxl"), "-d", "0", "--quiet"]);
}

// Width and height of a file as the independent decoder of its format reads it.
function decodedSize(path) {
  const png = path + ".check.png";
  if (path.endsWith(".heic")) execFileSync("heif-convert", [path, png]);
  else if (path.endsWith(".avif")) execFileSync("avifdec", [path, png]);
  else execFileSync("djxl", [path, png, "--quiet"]);
  return python(`import sys\nfrom PIL import Image\nprint(*Image.open(sys.argv[1]).size)`, png).trim();
}

describe("HEIC, AVIF and JPEG XL in the real application", () => {
  let app;
  let s;
  const pics = mkdtempSync(join(tmpdir(), "vellumo formats "));
  const marks = mkdtempSync(join(tmpdir(), "vellumo formats mark "));
  makeFolder(pics);
  const mark = join(marks, "mark.png");
  python(`import sys\nfrom PIL import Image\nImage.new("RGBA", (60, 30), (0, 0, 0, 255)).save(sys.argv[1])`, mark);

  const tabs = { crop: 1, merge: 2, reduce: 3 };
  const inTab = (tab, css) => `.tab-container[data-tab=${tab}] ${css}`;
  const status = () => s.execute("return document.querySelector('[data-testid=status]')?.textContent");
  const rows = (tab) =>
    s.execute(`return [...document.querySelectorAll("${inTab(tab, ".row")}")].map((r) => r.textContent)`);
  const openTab = async (tab) => s.click(await s.find(`.tab-bar .tab:nth-child(${tabs[tab]})`));
  const select = (tab, name) =>
    s.execute(`[...document.querySelectorAll("${inTab(tab, ".row")}")].find((r) => r.textContent.includes("${name}")).click()`);

  // Loads the folder into a tab by dropping its HEIC photo and turning "All in the Folder" on.
  async function loadFolder(tab) {
    await openTab(tab);
    assert.deepEqual(await s.simulateDrop([join(pics, "phone.heic")]), { ok: 1 });
    await s.waitFor(async () => (await rows(tab)).length === 1, "the dropped photo");
    await s.click(await s.find(inTab(tab, '[data-label="All in the Folder"]')));
    await s.waitFor(async () => (await status()) === "3 images loaded", "the folder");
    const listed = await rows(tab);
    for (const [name, w, h] of FILES)
      assert.ok(listed.some((r) => r.includes(name) && r.includes(`${w}×${h}`)), `${name} listed as ${w}×${h}: ${listed}`);
  }

  // The colour at picture point (x, y) of a canvas that shows the current w × h image contained in it.
  const colourAt = (css, w, h, x, y) =>
    s.execute(
      `const c = document.querySelector(arguments[0]);
       if (!c) return "none";
       const [w, h, x, y] = [arguments[1], arguments[2], arguments[3], arguments[4]];
       const k = Math.min(c.width / w, c.height / h);
       const ox = Math.round((c.width - Math.round(w * k)) / 2), oy = Math.round((c.height - Math.round(h * k)) / 2);
       const [r, g, b, a] = c.getContext("2d").getImageData(Math.round(ox + x * k), Math.round(oy + y * k), 1, 1).data;
       if (a !== 255) return "blank";
       const near = (R, G, B) => Math.abs(r - R) < 60 && Math.abs(g - G) < 60 && Math.abs(b - B) < 60;
       return near(220, 30, 30) ? "red" : near(30, 30, 220) ? "blue" : near(30, 200, 30) ? "green" : near(230, 220, 40) ? "yellow"
         : near(200, 40, 200) ? "magenta" : near(40, 210, 220) ? "cyan" : "other";`,
      css,
      w,
      h,
      x,
      y,
    );

  before(async () => {
    app = await openApp();
    s = app.session;
  });

  after(() => app?.close());

  it("lists the folder in the crop tab, draws each picture, and crops all three", async () => {
    await loadFolder("crop");
    const canvas = inTab("crop", "[data-testid=crop-canvas]");
    // The HEIC turned by its own rotation: red above, blue below, green at the upper right.
    await select("crop", "phone.heic");
    await s.waitFor(async () => (await colourAt(canvas, 100, 200, 50, 190)) === "blue", "the HEIC drawn");
    assert.deepEqual(
      [await colourAt(canvas, 100, 200, 30, 60), await colourAt(canvas, 100, 200, 85, 15), await colourAt(canvas, 100, 200, 50, 190)],
      ["red", "green", "blue"],
    );
    screenshotRoot("formats-crop-heic");
    await select("crop", "banner.avif");
    await s.waitFor(async () => (await colourAt(canvas, 160, 120, 80, 110)) === "magenta", "the AVIF drawn");
    assert.equal(await colourAt(canvas, 160, 120, 80, 10), "yellow");
    await select("crop", "logo.jxl");
    await s.waitFor(async () => (await colourAt(canvas, 120, 90, 60, 45)) === "cyan", "the JPEG XL drawn");

    // One rectangle for all three (parts outside a smaller picture come out transparent): the fields' size.
    const field = (start) => s.execute(`return document.querySelector('${inTab("crop", `input[aria-label^="${start}"]`)}')?.value`);
    const rect = `${await field("Width:")} ${await field("Height:")}`;
    await s.click(await s.find(inTab("crop", ".apply")));
    const done = await s.waitFor(async () => s.execute("return document.querySelector('.done-number')?.textContent"), "the dialog");
    assert.equal(done, "3");
    await s.click(await s.find(".done-ok"));
    const written = readdirSync(join(pics, "crp_pics")).sort();
    assert.deepEqual(written, ["banner.avif", "logo.jxl", "phone.heic"]);
    for (const [name] of FILES) assert.equal(decodedSize(join(pics, "crp_pics", name)), rect, name);
  });

  it("lists the folder in the watermark tab and stamps all three", async () => {
    await loadFolder("merge");
    await select("merge", "phone.heic");
    await s.waitFor(
      async () => (await colourAt(inTab("merge", "[data-testid=wm-canvas]"), 100, 200, 50, 190)) !== "none",
      "the HEIC drawn",
    );
    await s.click(await s.find(inTab("merge", ".wm-button")));
    await answerFileDialog(mark);
    await s.waitFor(async () => (await status()) === "Watermark: mark.png", "the watermark chosen");
    screenshotRoot("formats-watermark");
    await s.click(await s.find(inTab("merge", ".apply")));
    await s.waitFor(async () => (await status()) === "3 of 3 images merged", "the bulk status");
    await s.click(await s.find(".done-ok"));
    for (const [name, w, h] of FILES) assert.equal(decodedSize(join(pics, "mrg_pics", name)), `${w} ${h}`, name);
    // The HEIC written upright with the black mark at its lower right, as heif-convert shows it.
    const [stamp, red] = JSON.parse(
      python(
        `import sys, json\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert("RGB")\nprint(json.dumps([im.getpixel((95, 195)), im.getpixel((30, 60))]))`,
        join(pics, "mrg_pics", "phone.heic.check.png"),
      ),
    );
    assert.ok(Math.max(...stamp) < 40 && red[0] > 180 && red[1] < 80 && red[2] < 80, JSON.stringify([stamp, red]));
  });

  it("lists the folder in the reduce tab and halves it into JPEG files", async () => {
    await loadFolder("reduce");
    await select("reduce", "phone.heic");
    await s.waitFor(
      async () => (await colourAt(inTab("reduce", "[data-testid=reduce-preview]"), 100, 200, 50, 190)) === "blue",
      "the HEIC previewed",
    );
    await s.click(await s.find(inTab("reduce", '[data-label="JPEG"]')));
    await s.type(await s.find(inTab("reduce", 'input[aria-label="Resize %"]')), "-50" + TAB);
    screenshotRoot("formats-reduce");
    await s.click(await s.find(inTab("reduce", ".apply")));
    await s.waitFor(async () => (await status()) === "3 of 3 images reduced", "the bulk status");
    await s.click(await s.find(".done-ok"));
    const report = JSON.parse(
      python(
        `import sys, json, os
from PIL import Image
folder = sys.argv[1] + "/rds_pics"
out = {}
for name in sorted(os.listdir(folder)):
    f = Image.open(folder + "/" + name)
    im = f.convert("RGB")
    out[name] = [f.format, *im.size, im.getpixel((im.size[0] // 2, 3)), im.getpixel((im.size[0] // 2, im.size[1] - 3))]
print(json.dumps(out))`,
        pics,
      ),
    );
    assert.deepEqual(Object.keys(report), ["banner.jpg", "logo.jpg", "phone.jpg"]);
    assert.deepEqual(report["phone.jpg"].slice(0, 3), ["JPEG", 50, 100]);
    assert.deepEqual(report["banner.jpg"].slice(0, 3), ["JPEG", 80, 60]);
    assert.deepEqual(report["logo.jpg"].slice(0, 3), ["JPEG", 60, 45]);
    // The HEIC came out upright: red at the top, blue at the bottom.
    const [top, bottom] = report["phone.jpg"].slice(3);
    assert.ok(top[0] > 150 && top[2] < 100 && bottom[2] > 150 && bottom[0] < 100, JSON.stringify(report["phone.jpg"]));
  });
});
