// Bulk jobs in the real application: progress events while a crop of large photographs runs, batch.cancel,
// the same from the window (its progress bar and Cancel), the cause of a failed job, one instance per session,
// and closing the window during a job.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, existsSync, linkSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { appBinary, openApp, python, screenshotRoot, writeGrainyPhoto } from "../harness.mjs";

// Debian's python, which has Pillow (python3-pil).

const PHOTOS = 30;

// Pillow's verdict on a folder of results: files it decodes to the last pixel, and temporary files left behind.
function checkFolder(folder) {
  return JSON.parse(
    python(
      `import sys, os, json
from PIL import Image
folder = sys.argv[1]
out = {"complete": 0, "broken": [], "temporary": []}
for name in sorted(os.listdir(folder)):
    if name.startswith(".") or name.endswith(".tmp"):
        out["temporary"].append(name)
        continue
    try:
        Image.open(os.path.join(folder, name)).load()
        out["complete"] += 1
    except Exception as e:
        out["broken"].append(name + ": " + str(e))
print(json.dumps(out))`,
      folder,
    ),
  );
}

// The application's process: the child of the driver that runs our binary.
function appPid(driverPid) {
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === driverPid && stat.includes("(vellumo)")) return Number(pid);
    } catch {}
  }
  return null;
}

function running(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
  } catch {
    return false;
  }
}

describe("bulk jobs in the real application", () => {
  let app;
  let s;
  const pics = mkdtempSync(join(tmpdir(), "vellumo batch "));
  // One camera-sized photograph with grain (compresses like a real one), copied.
  writeGrainyPhoto(join(pics, "photo00.jpg"), 2400, 1600);
  const photos = [join(pics, "photo00.jpg")];
  for (let i = 1; i < PHOTOS; i++) {
    photos.push(join(pics, `photo${String(i).padStart(2, "0")}.jpg`));
    copyFileSync(photos[0], photos[i]);
  }
  const cropArgs = (out) => ({
    tasks: photos.map((p) => ({ src_path: p, x1: 16, y1: 16, x2: 2384, y2: 1584, save_path: join(out, p.slice(pics.length + 1)) })),
    keepOriginal: true,
    outputFolder: out,
  });

  // Starts a command as the batch `batch` without waiting for it; its reply lands in window.__answer.
  const startCommand = (name, args, batch) =>
    s.execute(
      `window.__answer = undefined;
       window.webkit.messageHandlers.vellumo.postMessage({kind: "invoke", name: arguments[0], args: arguments[1], batch: arguments[2]})
         .then((t) => { window.__answer = JSON.parse(t); });`,
      name,
      JSON.stringify(args),
      batch,
    );

  before(async () => {
    app = await openApp();
    s = app.session;
    await s.recordEvents();
    for (const event of ["batch-progress", "batch-failure", "batch-started", "batch-waiting"]) await s.bridge("host", "event.listen", { event });
  });

  after(async () => {
    await app?.close();
    rmSync(pics, { recursive: true, force: true });
  });

  it("reports a bulk crop as it goes, stops at batch.cancel and answers what it wrote", async () => {
    const out = join(pics, "crp_pics");
    // The folder the command works in is the user's: dropped on the window, as a window command needs.
    assert.deepEqual(await s.simulateDrop([pics]), { ok: 1 });
    await startCommand("crop_bulk", cropArgs(out), "first");
    // Cancelled at the first report: the images already started still finish and are counted.
    await s.waitFor(async () => (await s.events("batch-progress")).length > 0, "the first report", 120000);
    // Only by its own name, and only from the window that started it.
    assert.deepEqual(await s.bridge("host", "batch.cancel", { batch: "another" }), { ok: false });
    assert.match((await s.bridge("host", "batch.cancel")).err, /^Invalid arguments for batch.cancel: /);
    assert.deepEqual(await s.bridge("host", "batch.cancel", { batch: "first" }), { ok: true });
    const answer = await s.waitFor(() => s.execute("return window.__answer"), "the answer", 120000);

    const written = answer.ok;
    console.log(`cancelled: ${written} of ${PHOTOS} written`);
    assert.ok(written >= 1 && written < PHOTOS, `written ${written} of ${PHOTOS}`);
    assert.deepEqual(await s.events("batch-started"), [{ batch: "first" }]);
    const progress = await s.events("batch-progress");
    assert.deepEqual(progress[0], { batch: "first", done: 0, failed: 0, kept: 0, total: PHOTOS });
    for (let i = 1; i < progress.length; i++) assert.ok(progress[i].done >= progress[i - 1].done, JSON.stringify(progress));
    assert.deepEqual(progress.at(-1), { batch: "first", done: written, failed: 0, kept: 0, total: PHOTOS });
    assert.deepEqual(checkFolder(out), { complete: written, broken: [], temporary: [] });
  });

  it("shows a bulk crop from the window moving on its bar, stops it at Cancel and counts what the folder holds", async () => {
    // Enough photographs (links to one, so they cost no space) that the job is still running after two
    // screenshots on a machine several times faster than ours (80 of them done here by the time Cancel is
    // pressed); it is cancelled long before it would end on a slow one.
    const MANY = 400;
    const folder = join(pics, "window");
    mkdirSync(folder);
    const many = Array.from({ length: MANY }, (_, i) => {
      const p = join(folder, `photo${String(i).padStart(3, "0")}.jpg`);
      linkSync(photos[0], p);
      return p;
    });
    const status = () => s.execute("return document.querySelector('[data-testid=status]')?.textContent ?? ''");
    const bar = () =>
      s.execute(`const b = document.querySelector("[data-tab=crop] .apply-cell [role=progressbar]");
        return b && Number(b.getAttribute("aria-valuenow"));`);
    assert.deepEqual(await s.simulateDrop(many), { ok: MANY });
    await s.waitFor(async () => (await status()) === `${MANY} images loaded`, "the dropped photographs listed", 60000);
    await s.click(await s.find("[data-tab=crop] .apply"));

    await s.waitFor(async () => (await bar()) > 0, "the bar to start filling", 120000);
    screenshotRoot("window-batch-progress-1");
    const first = await bar();
    // The next shot waits for a further image and the bar's 0.15 s glide, so it shows the bar further on.
    await s.waitFor(async () => (await bar()) > first, "the bar to move on", 120000);
    await new Promise((r) => setTimeout(r, 300));
    screenshotRoot("window-batch-progress-2");
    assert.match(await status(), new RegExp(`^Cropping… \\d+ / ${MANY}$`));

    await s.click(await s.find("[data-tab=crop] .apply-cell .btn.cancel"));
    const cancelled = await s.waitFor(async () => /^Cancelled: (\d+) of (\d+) images cropped$/.exec(await status()), "the job to stop", 120000);
    screenshotRoot("window-batch-cancelled");
    const written = Number(cancelled[1]);
    console.log(`cancelled from the window: ${written} of ${MANY} written`);
    assert.equal(Number(cancelled[2]), MANY);
    assert.ok(written > first && written < MANY, `written ${written} of ${MANY}`);
    assert.equal(await s.execute("return document.querySelector('.done-layer') === null"), true, "no completion dialog");
    assert.equal(await s.execute("return !!document.querySelector('[data-tab=crop] .apply-cell .apply')"), true, "APPLY back");
    assert.deepEqual(checkFolder(join(folder, "crp_pics")), { complete: written, broken: [], temporary: [] });
  });

  it("sends the cause of a failed job beside its unchanged answer", async () => {
    mkdirSync(join(pics, "taken.jpg"));
    assert.deepEqual(await s.simulateDrop([photos[0]]), { ok: 1 }); // the photo the command works on is the user's
    const task = { src_path: photos[0], x1: 0, y1: 0, x2: 64, y2: 64, save_path: join(pics, "taken.jpg") };
    assert.deepEqual(await s.bridge("invoke", "crop_single", { task, keepOriginal: false }), { err: `Failed to crop: ${photos[0]}` });
    const failures = await s.waitFor(async () => {
      const f = await s.events("batch-failure");
      return f.length ? f : null;
    }, "the failure event");
    // Sent without a name, the job ran under one the host made up.
    assert.equal(failures.length, 1);
    assert.match(failures[0].batch, /^host-\d+$/);
    assert.deepEqual({ ...failures[0], batch: undefined }, { batch: undefined, failures: [{ path: photos[0], reason: "Is a directory (os error 21)" }], more: 0 });
  });

  it("lists the images a job from the window could not write with the system's reasons; a single job's follows its status text", async () => {
    const folder = join(pics, "failing");
    mkdirSync(folder);
    const three = ["a.jpg", "b.jpg", "c.jpg"].map((name) => join(folder, name));
    for (const p of three) linkSync(photos[0], p);
    assert.deepEqual(await s.simulateDrop(three), { ok: 3 });
    await s.waitFor(async () => (await s.execute("return document.querySelector('[data-testid=status]').textContent")) === "3 images loaded", "listed");
    // Gone, and a folder in its place, after they were listed.
    rmSync(three[0]);
    rmSync(three[2]);
    mkdirSync(three[2]);
    await s.click(await s.find("[data-tab=crop] .apply"));
    await s.waitFor(() => s.execute("return !!document.querySelector('.done-failures')"), "the dialog with its failures", 60000);
    const shown = await s.execute(`return {
      count: document.querySelector(".done-number").textContent,
      head: document.querySelector(".done-failures-head").textContent,
      rows: [...document.querySelectorAll(".done-failures-list li")].map((li) =>
        [li.querySelector(".failure-name").textContent, li.querySelector(".failure-name").title, li.querySelector(".failure-reason").textContent]),
    }`);
    screenshotRoot("window-batch-failures");
    assert.equal(shown.count, "1");
    assert.equal(shown.head, "2 failed");
    const rows = shown.rows.sort((x, y) => x[0].localeCompare(y[0]));
    assert.deepEqual(rows.map((r) => r.slice(0, 2)), [["a.jpg", three[0]], ["c.jpg", three[2]]]);
    assert.match(rows[0][2], /No such file or directory \(os error 2\)/);
    assert.match(rows[1][2], /Is a directory \(os error 21\)/);
    await s.click(await s.find(".done-ok"));

    // The first image alone: the answer's text in the status line (the file's name alone) followed by the cause;
    // the tooltip has the whole path.
    await s.click(await s.find('[data-tab=crop] [data-label="One by one"]'));
    await s.click(await s.find("[data-tab=crop] .apply"));
    const line = await s.waitFor(async () => {
      const l = await s.execute("const e = document.querySelector('[data-testid=status]'); return [e.textContent, e.title]");
      return l[0].startsWith("Failed") && l;
    }, "the single job's failure");
    const cause = "No such file or directory (os error 2)";
    assert.deepEqual(line, [`Failed to crop: ${basename(three[0])} — ${cause}`, `Failed to crop: ${three[0]} — ${cause}`]);
  });

  it("brings the running window to the front when started again, and starts nothing", async () => {
    // The preview window takes the focus from the main window.
    await s.bridge("host", "webview.create", { label: "preview", url: "/preview", title: "Crop Preview", width: 600, height: 400 });
    const focused = async () => (await s.bridge("host", "window.is_focused")).ok;
    await s.waitFor(async () => !(await focused()), "the preview window to take the focus");

    const second = spawn(appBinary(), [], { stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    second.stderr.on("data", (d) => (stderr += d));
    const code = await new Promise((resolve) => {
      const timer = setTimeout(() => resolve("still running"), 60000);
      second.on("exit", (c) => {
        clearTimeout(timer);
        resolve(c);
      });
    });
    if (code === "still running") second.kill("SIGKILL");
    assert.equal(code, 0, stderr);
    await s.waitFor(focused, "the main window in front again");
    assert.equal((await s.windowHandles()).length, 2);
    screenshotRoot("second-start-raises-first");
    await s.bridge("host", "webview.close", { label: "preview" });
    await s.waitFor(async () => (await s.windowHandles()).length === 1, "the preview window to close");
  });

  it("closing the main window during a bulk job stops it and ends once the writes in flight are done", async () => {
    const pid = appPid(app.driver.proc.pid);
    assert.ok(pid, "the application's process");
    const out = join(pics, "closed");
    await s.execute("window.__e2eEvents.length = 0");
    await startCommand("crop_bulk", cropArgs(out), "closed");
    await s.waitFor(async () => (await s.events("batch-progress")).length > 0, "the first report", 120000);
    // Asked a moment after this script returns: the window takes the script's answer down with it.
    await s.execute(`setTimeout(() => window.webkit.messageHandlers.vellumo.postMessage({kind: "host", name: "window.close", args: "{}"}), 100)`);
    const end = Date.now() + 120000;
    while (running(pid) && Date.now() < end) await new Promise((r) => setTimeout(r, 100));
    assert.ok(!running(pid), "the process ended");
    const folder = checkFolder(out);
    assert.deepEqual(folder.broken, []);
    assert.deepEqual(folder.temporary, []);
    assert.ok(folder.complete < PHOTOS, `${folder.complete} of ${PHOTOS} written`);
    console.log(`closed: ${folder.complete} of ${PHOTOS} written`);
    assert.ok(existsSync(out));
  });
});
