// How the window answers while a batch runs (not a test: prints figures).
//   VELLUMO_E2E_TESTS=bench/ui_during_batch.mjs e2e/run
// VELLUMO_BENCH_PHOTOS sets the batch's size (default 200), VELLUMO_BENCH_ROUNDS the idle rounds (default 8),
// VELLUMO_BENCH_PACE_MS how often a round starts during the batch (default every 8 s, as a user browsing).
//
// The window at 1400 × 620 and a folder of twelve-megapixel JPEGs (4000 × 3000, a few distinct pictures linked
// under many names) listed in the crop tab. The same actions are timed with no batch running and during a bulk
// crop of the whole folder: picking a list row until its picture is on the canvas, a thumbnail's answer
// (256 × 256), a crop preview's answer (the whole photo fitted to 1920 × 1200), and the watermark canvas's
// frames per second while its box is dragged. The batch is timed alone and with the window's work beside it.
import { execFileSync } from "node:child_process";
import { linkSync, mkdtempSync, rmSync } from "node:fs";
import { cpus, tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { answerFileDialog, openApp, python } from "../e2e/harness.mjs";
import { dragWatermark } from "./watermark_drag.mjs";

const PHOTOS = Number(process.env.VELLUMO_BENCH_PHOTOS ?? 200);
const ROUNDS = Number(process.env.VELLUMO_BENCH_ROUNDS ?? 8);
const PACE_MS = Number(process.env.VELLUMO_BENCH_PACE_MS ?? 8000);
const DISTINCT = 4;

const dir = mkdtempSync(join(tmpdir(), "vellumo during batch "));
python(
  `import sys
from PIL import Image, ImageDraw
d, n = sys.argv[1], int(sys.argv[2])
w, h = 4000, 3000
for i in range(n):
    shapes = Image.effect_mandelbrot((w, h), (-2.2 + i * 0.1, -1.2, 1.0, 1.2 - i * 0.1), 60)
    grain = Image.effect_noise((w, h), 30 + i * 5)
    sky = Image.linear_gradient("L").resize((w, h))
    Image.merge("RGB", (shapes, grain, sky)).save(f"{d}/base{i}.jpg", quality=90)
wm = Image.new("RGBA", (800, 400), (0, 0, 0, 0))
g = ImageDraw.Draw(wm)
g.rounded_rectangle((10, 10, 789, 389), radius=60, fill=(255, 255, 255, 200))
wm.save(d + "/mark.png")`,
  dir,
  String(DISTINCT),
);
const photoDir = join(dir, "photos");
execFileSync("mkdir", [photoDir]);
const photos = Array.from({ length: PHOTOS }, (_, i) => {
  const p = join(photoDir, `IMG_${String(i).padStart(4, "0")}.jpg`);
  linkSync(join(dir, `base${i % DISTINCT}.jpg`), p);
  return p;
});

let app;
let s;
const status = () => s.execute("return document.querySelector('[data-testid=status]')?.textContent ?? ''");
const loadavg = () => execFileSync("cat", ["/proc/loadavg"], { encoding: "utf8" }).split(" ").slice(0, 3).join(" ");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const tab = async (n) => s.click(await s.find(`.tab:nth-child(${n})`));

before(async () => {
  app = await openApp({ tab: "WATERMARK" });
  s = app.session;
  await s.cmd("POST", "/window/rect", { width: 1400, height: 620 });
  // The watermark tab: one photo and the mark, for the drag.
  await s.simulateDrop([photos[0]]);
  await s.click(await s.find("[data-tab=merge] .wm-button"));
  await answerFileDialog(join(dir, "mark.png"));
  await s.waitFor(async () => (await status()) === "Watermark: mark.png", "the watermark", 60000);
  // The crop tab: the whole folder.
  await s.openTab("CROP");
  await s.simulateDrop(photos);
  await s.waitFor(async () => (await status()) === `${PHOTOS} images loaded`, "the folder listed", 120000);
});

after(async () => {
  await app?.close();
  rmSync(dir, { recursive: true, force: true });
});

// Row `i` of the crop tab clicked; answers the milliseconds until the canvas holds its picture.
const pickRow = (i) =>
  s.executeAsync(
    `const done = arguments[arguments.length - 1];
     const row = document.querySelectorAll("[data-tab=crop] .row")[arguments[0]];
     const name = encodeURIComponent(row.querySelector(".row-name").textContent);
     const canvas = document.querySelector("[data-testid=crop-canvas]");
     const t0 = performance.now();
     row.click();
     const look = () => {
       if ((canvas.dataset.picture ?? "").includes("/" + name + "?")) return done(performance.now() - t0);
       if (performance.now() - t0 > 60000) return done(-1);
       requestAnimationFrame(look);
     };
     requestAnimationFrame(look);`,
    i,
  );

// A command sent from the page as the page sends it; answers the milliseconds until its answer.
const timeCommand = (name, args) =>
  s.executeAsync(
    `const done = arguments[arguments.length - 1];
     const t0 = performance.now();
     window.webkit.messageHandlers.vellumo.postMessage({ kind: "invoke", name: arguments[0], args: arguments[1] })
       .then((t) => done(JSON.parse(t).ok !== undefined ? performance.now() - t0 : -1), () => done(-1));`,
    name,
    JSON.stringify(args),
  );

// Drags the watermark box around a circle for `ms`, one move per frame; answers the frames per second.
async function dragFps(ms) {
  const { gaps } = await dragWatermark(s, ms);
  return (gaps.length * 1000) / gaps.reduce((a, b) => a + b, 0);
}

let nextRow = 1;
let nextPhoto = 1;
const fresh = () => photos[nextPhoto++ % PHOTOS];

// One round of the window's work; each figure lands in `into`.
async function round(into) {
  into.pick.push(await pickRow(nextRow++ % PHOTOS));
  into.thumb.push(await timeCommand("get_image_thumbnail", { path: fresh(), maxW: 256, maxH: 256 }));
  into.preview.push(await timeCommand("get_crop_preview", { path: fresh(), x1: 0, y1: 0, x2: 4000, y2: 3000, maxW: 1920, maxH: 1200 }));
  await tab(2);
  await sleep(300);
  into.fps.push(await dragFps(2000));
  await tab(1);
  await sleep(300);
}
const figures = () => ({ pick: [], thumb: [], preview: [], fps: [] });

// The bulk crop of the whole folder, sent from the page; answers when it has.
let batches = 0;
async function startBatch() {
  const out = join(dir, `out${++batches}`);
  const tasks = photos.map((p) => ({ src_path: p, x1: 16, y1: 16, x2: 3984, y2: 2984, save_path: join(out, p.slice(photoDir.length + 1)) }));
  await s.execute(
    `window.__batch = { t0: performance.now(), ms: null, answer: null };
     window.webkit.messageHandlers.vellumo.postMessage({ kind: "invoke", name: "crop_bulk", args: arguments[0], batch: arguments[1] })
       .then((t) => { window.__batch.ms = performance.now() - window.__batch.t0; window.__batch.answer = JSON.parse(t); });`,
    JSON.stringify({ tasks, keepOriginal: true, outputFolder: out }),
    `bench-${batches}`,
  );
  return out;
}
const batchResult = () => s.execute("return window.__batch.ms === null ? null : window.__batch");

const sorted = (xs) => [...xs].filter((x) => x >= 0).sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(sorted(xs).length / 2)];
const p95 = (xs) => sorted(xs)[Math.min(sorted(xs).length - 1, Math.floor(sorted(xs).length * 0.95))];
const p5 = (xs) => sorted(xs)[Math.floor(sorted(xs).length * 0.05)];
const failures = (xs) => xs.filter((x) => x < 0).length;

it("answers during a batch", async () => {
  console.log(`machine: ${cpus().length} processors, load ${loadavg()}; ${PHOTOS} photos of 4000 × 3000; a round every ${PACE_MS / 1000} s during the batch`);
  await round(figures()); // the engine warms up
  const idle = figures();
  for (let r = 0; r < ROUNDS; r++) await round(idle);
  console.log(`idle rounds done (load ${loadavg()})`);

  let out = await startBatch();
  const alone = await s.waitFor(batchResult, "the batch alone", 3600000);
  rmSync(out, { recursive: true, force: true });
  console.log(`batch alone: ${(alone.ms / 1000).toFixed(1)} s, ${alone.answer.ok} written (load ${loadavg()})`);

  out = await startBatch();
  const busy = figures();
  let beside = null;
  // A user browsing: a round of actions, then a look at the result, one round every PACE_MS at most.
  while (!(beside = await batchResult())) {
    const t0 = Date.now();
    await round(busy);
    while (Date.now() - t0 < PACE_MS && !(await batchResult())) await sleep(250);
  }
  rmSync(out, { recursive: true, force: true });
  console.log(`batch with the window's work: ${(beside.ms / 1000).toFixed(1)} s, ${beside.answer.ok} written (load ${loadavg()})`);

  // The worse end: the slowest 5 % of times, the lowest 5 % of frame rates.
  const line = (name, key, unit, worst = p95) => {
    const i = idle[key];
    const b = busy[key];
    const bad = failures(i) + failures(b);
    return `| ${name} | ${median(i).toFixed(0)} / ${worst(i).toFixed(0)} | ${median(b).toFixed(0)} / ${worst(b).toFixed(0)} | ${(median(b) / median(i)).toFixed(2)}× | ${b.length} ${unit}${bad ? `, ${bad} failed` : ""} |`;
  };
  console.log(
    [
      "| action | idle median / worst 5 % | during the batch median / worst 5 % | ratio | samples during |",
      "|---|---|---|---|---|",
      line("list row → picture on the canvas (ms)", "pick", "picks"),
      line("thumbnail 256 × 256 (ms)", "thumb", "answers"),
      line("crop preview 1920 × 1200 (ms)", "preview", "answers"),
      line("watermark drag (frames/s)", "fps", "drags", p5),
    ].join("\n"),
  );
  const slower = beside.ms / alone.ms - 1;
  console.log(
    `batch throughput: alone ${(PHOTOS / (alone.ms / 1000)).toFixed(2)} photos/s, beside the window's work ${(PHOTOS / (beside.ms / 1000)).toFixed(2)} photos/s (${(slower * 100).toFixed(1)} % longer)`,
  );
});
