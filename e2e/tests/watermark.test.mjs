// The watermark tab in the real application: three photographs of different sizes dropped on the window, a PNG
// watermark with transparency chosen in the native dialog, a 3-D tilt and a padding set on the master, APPLY
// on all. Every written file is read back with Pillow: its source's size, and changed only inside the area
// where the turned watermark lands on that image.
import assert from "node:assert/strict";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { answerFileDialog, openApp, python, screenshotRoot } from "../harness.mjs";

const BACKSPACE = "\uE003";
const TAB = "\uE004";

// name, width, height; the first is the master.
const PHOTOS = [
  ["master.png", 480, 320],
  ["tall.png", 300, 400],
  ["wide.png", 640, 360],
];
const TILT = { rotateX: 20, rotateY: 30, rotateZ: 15, depth: 4 };
const PAD = 10;

// Where the watermark may change an image: the box at 30 % of its width (2 : 1 like the watermark), anchored
// at the lower right with the padding scaled by the shorter side, turned around the box centre and projected as
// the transform does (focal distance = the larger half side × depth), plus 3 pixels for the smoothing.
function expectedArea(W, H, master) {
  const w = Math.round(0.3 * W);
  const h = Math.round(w / 2);
  const pad = Math.round((PAD / Math.min(...master)) * Math.min(W, H));
  const x = W - w - pad;
  const y = H - h - pad;
  const rad = (d) => (d * Math.PI) / 180;
  const [sX, cX, sY, cY, sZ, cZ] = [rad(TILT.rotateX), rad(TILT.rotateY), rad(TILT.rotateZ)].flatMap((a) => [Math.sin(a), Math.cos(a)]);
  const m = { a11: cY * cZ, a12: sY * sX * cZ - cX * sZ, a21: cY * sZ, a22: sY * sX * sZ + cX * cZ, a31: -sY, a32: cY * sX };
  const F = Math.max(w / 2, h / 2) * TILT.depth;
  const xs = [];
  const ys = [];
  for (const [u, v] of [[-w / 2, -h / 2], [w / 2, -h / 2], [-w / 2, h / 2], [w / 2, h / 2]]) {
    const t = F / Math.max(F + m.a31 * u + m.a32 * v, 1);
    xs.push((m.a11 * u + m.a12 * v) * t);
    ys.push((m.a21 * u + m.a22 * v) * t);
  }
  const cx = x + Math.floor(w / 2);
  const cy = y + Math.floor(h / 2);
  const box = [cx + Math.min(...xs) - 3, cy + Math.min(...ys) - 3, cx + Math.max(...xs) + 3, cy + Math.max(...ys) + 3];
  return box.map((v, i) => (i < 2 ? Math.floor(v) : Math.ceil(v)));
}

describe("watermark tab in the real application", () => {
  let app;
  let s;
  const pics = mkdtempSync(join(tmpdir(), "vellumo wm "));
  const marks = mkdtempSync(join(tmpdir(), "vellumo marks "));
  const logo = join(marks, "logo.png");
  python(
    `import sys
from PIL import Image, ImageDraw
folder, logo = sys.argv[1], sys.argv[2]
for arg in sys.argv[3:]:
    name, w, h = arg.split(":")
    w, h = int(w), int(h)
    im = Image.new("RGB", (w, h))
    im.putdata([((x * 3 + y) % 256, (y * 2 + 40) % 256, (x * y // 7) % 256) for y in range(h) for x in range(w)])
    im.save(folder + "/" + name)
# A white badge with a dark red left half on a transparent ground, its edge half transparent.
wm = Image.new("RGBA", (200, 100), (0, 0, 0, 0))
d = ImageDraw.Draw(wm)
d.rounded_rectangle((4, 4, 195, 95), radius=18, fill=(255, 255, 255, 255), outline=(255, 255, 255, 128), width=3)
d.rectangle((20, 20, 99, 79), fill=(150, 20, 30, 255))
wm.save(logo)`,
    pics,
    logo,
    ...PHOTOS.map(([n, w, h]) => `${n}:${w}:${h}`),
  );

  const q = (css) => `document.querySelector('[data-tab=merge] ${css}')`;
  const status = () => s.execute("return document.querySelector('[data-testid=status]')?.textContent");
  const value = (label) => s.execute(`return ${q(`input[aria-label="${label}"]`)}.value`);
  async function retype(label, text) {
    const el = await s.find(`[data-tab=merge] input[aria-label="${label}"]`);
    await s.keys(el, BACKSPACE.repeat(6) + text + TAB);
  }

  before(async () => {
    app = await openApp({ tab: "WATERMARK" });
    s = app.session;
    assert.deepEqual(await s.simulateDrop(PHOTOS.map(([n]) => join(pics, n))), { ok: PHOTOS.length });
    await s.waitFor(async () => (await status()) === "3 images loaded", "the three photographs");
  });

  after(() => app?.close());

  it("chooses the watermark in the dialog and draws it turned, in a worker", async () => {
    await s.click(await s.find("[data-tab=merge] .wm-button"));
    await answerFileDialog(logo);
    await s.waitFor(async () => (await status()) === "Watermark: logo.png", "the watermark chosen");
    assert.equal(await s.execute(`return ${q(".wm-button")}.title`), logo);

    await retype("Tilt X°", String(TILT.rotateX));
    await retype("Tilt Y°", String(TILT.rotateY));
    await retype("Rotate Z°", String(TILT.rotateZ));
    await retype("X", String(PAD));
    await retype("Y", String(PAD));
    await retype("Opacity %", "80");
    assert.deepEqual([await value("Tilt X°"), await value("Tilt Y°"), await value("Depth"), await value("X")], ["20", "30", "4", "10"]);
    await s.waitFor(async () => (await s.execute(`return ${q("[data-testid=wm-canvas]")}.dataset.inWorker`)) === "true", "a transform answered by the worker");
    screenshotRoot("watermark-tilted");
  });

  it("writes every image with the watermark only where the canvas showed it", async () => {
    await s.click(await s.find("[data-tab=merge] .apply"));
    await s.waitFor(async () => (await status()) === "3 of 3 images merged", "the bulk status");
    await s.click(await s.find(".done-ok"));
    const master = [PHOTOS[0][1], PHOTOS[0][2]];
    for (const [name, W, H] of PHOTOS) {
      const area = expectedArea(W, H, master);
      const got = JSON.parse(
        python(
          `import sys, json
from PIL import Image, ImageChops
src = Image.open(sys.argv[1]).convert("RGB")
dst = Image.open(sys.argv[2])
size = list(dst.size)
box = ImageChops.difference(src, dst.convert("RGB")).getbbox()
print(json.dumps({"size": size, "changed": list(box) if box else None}))`,
          join(pics, name),
          join(pics, "mrg_pics", name),
        ),
      );
      assert.deepEqual(got.size, [W, H], name + ": the source's size");
      assert.ok(got.changed, name + ": the watermark was stamped");
      const [x1, y1, x2, y2] = got.changed;
      const inside = x1 >= Math.max(0, area[0]) && y1 >= Math.max(0, area[1]) && x2 <= Math.min(W, area[2]) && y2 <= Math.min(H, area[3]);
      assert.ok(inside, `${name}: changed ${got.changed} lies inside ${area}`);
      // And it covers most of that area: the watermark, not a stray pixel.
      assert.ok(x2 - x1 > 0.8 * (Math.min(W, area[2]) - area[0]) && y2 - y1 > 0.8 * (Math.min(H, area[3]) - area[1]), `${name}: changed ${got.changed} fills ${area}`);
    }
  });
});
