// The command line: `vellumo --tab reduce a.jpg b.png` opens the window on that tab with both listed, and a
// later `vellumo …` hands its paths to the running window and exits 0 (one window for a whole selection).
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { AppSession, Driver, appBinary, screenshotRoot, writePhotos, writePng } from "../harness.mjs";

// Runs the program once more (as a file manager would) and answers its exit status and output.
function runAgain(args, env = process.env) {
  return new Promise((resolve) => {
    execFile(appBinary(), args, { env, timeout: 60000 }, (error, stdout, stderr) =>
      resolve({ code: error ? (error.code ?? "killed") : 0, stdout, stderr }),
    );
  });
}

describe("vellumo's command line", () => {
  const pics = mkdtempSync(join(tmpdir(), "vellumo launch "));
  writePhotos(pics, [["a.jpg", 40, 20]]);
  const a = join(pics, "a.jpg");
  const b = writePng(join(pics, "b.png"), 10, 30);
  const c = writePng(join(pics, "c.png"), 30, 30);
  const many = Array.from({ length: 50 }, (_, i) => writePng(join(pics, `many ${String(i).padStart(2, "0")}.png`), 8, 8));
  let driver;
  let s;

  const rows = (tab) => s.execute(`return [...document.querySelectorAll('.tab-container[data-tab="${tab}"] .row-name')].map((e) => e.textContent)`);
  const shownTab = () => s.execute("return document.querySelector('.tab-container:not([hidden])')?.dataset.tab");
  const status = () => s.execute("return document.querySelector('[data-testid=status]')?.textContent");

  before(async () => {
    driver = await Driver.start();
    s = await driver.newSession(appBinary(), ["--automation", "--tab", "reduce", a, "file://" + encodeURI(b)], AppSession);
    await s.waitReady();
  });
  after(async () => {
    await s?.close();
    driver?.stop();
  });

  it("prints its usage and version without a display", async () => {
    const env = { ...process.env };
    delete env.DISPLAY;
    const help = await runAgain(["--help"], env);
    assert.equal(help.code, 0);
    assert.match(help.stdout, /--tab NAME/);
    const version = await runAgain(["--version"], env);
    assert.deepEqual([version.code, version.stdout], [0, "Vellumo 0.1.0\n"]);
  });

  it("opens on the named tab with the files listed", async () => {
    await s.waitFor(async () => (await rows("reduce")).length === 2, "both files in the reduce list");
    assert.deepEqual(await rows("reduce"), ["a.jpg", "b.png"]);
    assert.equal(await shownTab(), "reduce");
    assert.deepEqual(await rows("crop"), []);
    assert.equal(await status(), "2 images loaded");
    screenshotRoot("launch-reduce");
  });

  it("hands a second start's files to the running window, which keeps its tab", async () => {
    const second = await runAgain([c]);
    assert.equal(second.code, 0, second.stderr);
    await s.waitFor(async () => (await rows("reduce")).join() === "c.png", "the running window to take c.png");
    assert.equal(await shownTab(), "reduce");
  });

  it("takes fifty files of one selection in the one window, and says what it could not open", async () => {
    const third = await runAgain(["--tab", "crop", ...many, join(pics, "gone.png"), "--bogus"]);
    assert.equal(third.code, 0, third.stderr);
    await s.waitFor(async () => (await rows("crop")).length === 50, "the crop list to hold all fifty");
    assert.equal(await shownTab(), "crop");
    await s.waitFor(async () => (await status()) === 'Unknown option "--bogus" (and 1 more)', "the note on what was not understood");
    const title = await s.execute("return document.querySelector('[data-testid=status]').title");
    assert.match(title, /^Unknown option "--bogus"\nCannot open ".*gone\.png": No such file or directory$/m);
    // Still one application window: the hand-overs opened none of their own. (GTK's hidden 10 × 10 leader
    // window carries the same name.)
    const tree = execFileSync("xwininfo", ["-root", "-tree"], { encoding: "utf8" });
    const windows = [...tree.matchAll(/"Vellumo": \("vellumo" "Vellumo"\)\s+(\d+)x\d+/g)].filter((m) => Number(m[1]) >= 100);
    assert.equal(windows.length, 1, tree);
  });
});
