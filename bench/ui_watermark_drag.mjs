// How smoothly the watermark follows a drag in the real application (not a test: prints figures).
//   VELLUMO_E2E_TESTS=bench/ui_watermark_drag.mjs e2e/run
// The window at 1400 × 620, a 4000 × 3000 photograph, an 800 × 400 PNG watermark with transparency, tilted and
// mirrored. One pointer move is sent per animation frame for a few seconds, as a dragging hand does; the gaps
// between frames show whether the canvas keeps up (16.7 ms is the screen's pace).
import { execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { answerFileDialog, openApp } from "../e2e/harness.mjs";
import { dragWatermark } from "./watermark_drag.mjs";

const python = (script, ...args) => execFileSync("/usr/bin/python3", ["-c", script, ...args], { encoding: "utf8" });
const dir = mkdtempSync(join(tmpdir(), "vellumo drag "));
python(
  `import sys
from PIL import Image, ImageDraw, ImageFilter
d = sys.argv[1]
Image.effect_mandelbrot((4000, 3000), (-2.2, -1.2, 1.0, 1.2), 60).convert("RGB").filter(ImageFilter.GaussianBlur(2)).save(d + "/photo.jpg", quality=90)
wm = Image.new("RGBA", (800, 400), (0, 0, 0, 0))
g = ImageDraw.Draw(wm)
g.rounded_rectangle((10, 10, 789, 389), radius=60, fill=(255, 255, 255, 200))
g.rectangle((60, 60, 399, 339), fill=(150, 20, 30, 255))
wm.save(d + "/mark.png")`,
  dir,
);

let app;
let s;
before(async () => {
  app = await openApp({ tab: "WATERMARK" });
  s = app.session;
  await s.cmd("POST", "/window/rect", { width: 1400, height: 620 });
  await s.simulateDrop([join(dir, "photo.jpg")]);
  await s.click(await s.find("[data-tab=merge] .wm-button"));
  await answerFileDialog(join(dir, "mark.png"));
  await s.waitFor(async () => (await s.execute("return document.querySelector('[data-testid=status]').textContent")) === "Watermark: mark.png", "the watermark");
});

after(async () => {
  await app?.close();
});

async function set(label, v) {
  const el = await s.find(`[data-tab=merge] input[aria-label="${label}"]`);
  await s.keys(el, "\uE003".repeat(6) + v + "\uE004");
}

// Drags the box around a circle, one move per frame, and answers the frame gaps and how the canvas answered.
const drag = (ms, hover = false) => dragWatermark(s, ms, hover);

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const at = (g, p) => g[Math.min(g.length - 1, Math.floor(g.length * p))];
const loadavg = () => execFileSync("cat", ["/proc/loadavg"], { encoding: "utf8" }).split(" ").slice(0, 3).join(" ");

// Several drags per case: the machine is shared, so the best round shows the application's own cost and the
// worst what a busy machine made of it.
async function measure(name, rounds = 3, ms = 2000) {
  const runs = [];
  for (let i = 0; i < rounds; i++) {
    const { gaps, work, inWorker } = await drag(ms);
    const g = sorted(gaps.slice(2));
    const w = sorted(work.slice(2));
    runs.push({ frames: g.length, gap: at(g, 0.5), gap95: at(g, 0.95), work: at(w, 0.5), work95: at(w, 0.95), inWorker });
  }
  runs.sort((a, b) => a.work - b.work);
  const f = (r) => `${r.frames} frames, gap median ${r.gap.toFixed(0)} / p95 ${r.gap95.toFixed(0)} ms, work per move median ${r.work.toFixed(0)} / p95 ${r.work95.toFixed(0)} ms`;
  console.log(`${name} (worker: ${runs[0].inWorker}; load ${loadavg()})\n  best:  ${f(runs[0])}\n  worst: ${f(runs.at(-1))}`);
}

it("drags smoothly", async () => {
  await drag(1000); // the engine warms up
  await measure("flat, opacity 100");
  await set("Tilt X°", "25");
  await set("Tilt Y°", "-35");
  await set("Opacity %", "50");
  await s.click(await s.find('[data-tab=merge] [data-label="Mirror"]'));
  await new Promise((r) => setTimeout(r, 500));
  await measure("tilt 25/-35, mirrored, opacity 50");
  await set("Width %", "100");
  await set("Depth", "1");
  await set("Tilt X°", "-80");
  await set("Tilt Y°", "-80");
  await new Promise((r) => setTimeout(r, 500));
  await measure("whole width, tilt -80/-80, depth 1 (output larger than the canvas)");
});
