// The updater in the real application: `vellumo_update_e2e` (the application built with its endpoints on
// this loopback server, a throwaway key and certificate; see cmake/update_e2e.cmake) is copied to a folder of
// its own and started from there. A tampered package is refused and leaves the program as it was; a signed
// one replaces it byte for byte and the application comes back up as the new program.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { appBinary, openApp, screenshotRoot, sleep } from "../harness.mjs";

const settingsFile = join(dirname(appBinary()), "update-e2e", "settings.json");
const config = existsSync(settingsFile) ? JSON.parse(readFileSync(settingsFile, "utf8")) : null;

// Processes whose executable is exactly `path` (a replaced program's own reads "... (deleted)").
function processesOf(path) {
  const found = [];
  for (const pid of readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`) === path) found.push(Number(pid));
    } catch {}
  }
  return found;
}

async function until(fn, what, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

describe("updater", () => {
  const work = mkdtempSync(join(tmpdir(), "vellumo-update-e2e-"));
  const folder = join(work, "installed");
  const program = join(folder, "vellumo");
  let original;
  let app;
  let s;
  let server;
  let serve = "tampered";
  let manifestDown = false; // the manifest answers 500
  let restarted = [];
  const requests = [];

  before(async () => {
    // Built with the tests (cmake/update_e2e.cmake); a build without it fails here rather than passing unseen.
    assert.ok(config, `no ${settingsFile}: build vellumo_update_e2e (tests on)`);
    execFileSync("mkdir", ["-p", folder]);
    copyFileSync(config.binary, program);
    chmodSync(program, 0o755);
    original = readFileSync(program);

    // The new version: the same program with a marker appended (ELF loaders ignore trailing bytes), signed
    // with the build's throwaway key by Debian's minisign.
    const pkg = Buffer.concat([original, Buffer.from("\nvellumo update e2e package\n")]);
    writeFileSync(join(work, "package"), pkg);
    const tampered = Buffer.from(pkg);
    tampered[tampered.length - 3] ^= 1;
    const packages = { good: pkg, tampered };

    const [major] = config.version.split(".");
    const newer = `${Number(major) + 1}.0.0`;
    // The trusted comment names the version, as the release step writes it; the updater installs nothing else.
    execFileSync("minisign", ["-S", "-s", config.secretKey, "-m", join(work, "package"), "-t", `version:${newer}`], { stdio: "ignore" });
    const signature = Buffer.from(readFileSync(join(work, "package.minisig"))).toString("base64");
    server = createServer({ cert: readFileSync(config.cert), key: readFileSync(config.certKey) }, (req, res) => {
      requests.push(req.url);
      if (req.url === "/vellumo/latest.json" && manifestDown) {
        res.statusCode = 500;
        return res.end();
      }
      if (req.url === "/vellumo/latest.json") {
        const url = `https://127.0.0.1:${config.port}/package/${serve}`;
        res.setHeader("Content-Type", "application/json");
        return res.end(JSON.stringify({ version: newer, notes: "", pub_date: "2025-01-01T00:00:00Z", platforms: { "linux-x86_64": { url, signature } } }));
      }
      const body = packages[req.url.replace("/package/", "")];
      if (!body) {
        res.statusCode = 404;
        return res.end();
      }
      res.setHeader("Content-Length", body.length);
      res.end(body);
    });
    await new Promise((resolve, reject) => {
      server.once("error", reject);
      server.listen(config.port, "127.0.0.1", resolve);
    });

    app = await openApp({ binary: program });
    s = app.session;
  });

  after(async () => {
    for (const pid of restarted) {
      try {
        process.kill(pid, "SIGTERM");
      } catch {}
    }
    await app?.close();
    await new Promise((r) => (server ? server.close(r) : r()));
    rmSync(work, { recursive: true, force: true });
  });

  const cardText = (css) => s.execute(`return document.querySelector('.card.update ${css}')?.textContent ?? null`);
  async function checkAndUpdate() {
    await s.openTab("SETTINGS");
    await s.click(await s.find(".card.update button"));
    const offered = await s.waitFor(async () => {
      const t = await cardText(".feedback");
      return t && t.startsWith("New Version") ? t : null;
    }, "the offer");
    assert.match(offered, /^New Version \d+\.0\.0 available\. Update\?$/);
    const button = await s.find(".card.update button");
    assert.equal(await s.text(button), "Update");
    return button;
  }

  it("says a failed check failed, and checks again with Try again", async () => {
    manifestDown = true;
    await s.openTab("SETTINGS");
    await s.click(await s.find(".card.update button"));
    const text = await s.waitFor(async () => {
      const t = await cardText(".feedback");
      return t && t !== "Checking for updates..." ? t : null;
    }, "the check's failure");
    assert.equal(text, "Could not check for updates: The requested URL returned error: 500");
    const again = await s.find(".card.update button");
    assert.equal(await s.text(again), "Try again");
    // As a user sees it at the usual and the smallest window size.
    for (const [width, height] of [[1400, 620], [800, 500]]) {
      await s.cmd("POST", "/window/rect", { width, height });
      await sleep(800);
      screenshotRoot(`update-check-failed-${width}`);
    }
    manifestDown = false;
    await s.click(again);
    await s.waitFor(async () => (await cardText(".feedback"))?.startsWith("New Version") ?? false, "the offer after Try again");
    await s.reload();
  });

  it("refuses a tampered package and leaves the program as it was", async () => {
    const button = await checkAndUpdate();
    await s.recordEvents();
    await s.click(button);
    await s.waitFor(async () => (await cardText(".feedback")) === "The update could not be verified; nothing was installed.", "the refusal");
    assert.equal(await s.text(await s.find(".card.update button")), "Try again");
    assert.ok(requests.includes("/package/tampered"), "the package was downloaded");
    // The whole download was reported, in order: its size, chunks adding up to it, then its end.
    const events = await s.events("vellumo://update-download");
    const size = readFileSync(join(work, "package")).length;
    assert.deepEqual(events[0], { channel: events[0].channel, event: "Started", data: { contentLength: size } });
    assert.equal(events.at(-1).event, "Finished");
    const chunks = events.slice(1, -1);
    assert.ok(chunks.length > 0 && chunks.every((e) => e.event === "Progress" && e.data.chunkLength > 0), JSON.stringify(chunks.slice(0, 3)));
    assert.equal(chunks.reduce((n, e) => n + e.data.chunkLength, 0), size);
    assert.ok(readFileSync(program).equals(original), "the program is unchanged");
    assert.deepEqual(readdirSync(folder), ["vellumo"]);
    screenshotRoot("update-refused");
  });

  it("installs a signed package and comes back up as the new program", async () => {
    serve = "good";
    await s.reload();
    const [old] = processesOf(program);
    assert.ok(old, "the application runs from the copied program");
    const button = await checkAndUpdate();
    try {
      await s.click(button);
    } catch {
      // The application may end before the driver answers the click.
    }
    const pkg = readFileSync(join(work, "package"));
    // Download, signature check and install of the whole program: a sanitizer build is over 100 MB.
    await until(() => readFileSync(program).equals(pkg), "the program to be replaced by the package", 120000);
    assert.deepEqual(readdirSync(folder), ["vellumo"]);
    // The old process ends; a new one runs the installed file with the same arguments, and shows its window.
    restarted = await until(() => {
      const now = processesOf(program).filter((p) => p !== old);
      return now.length ? now : null;
    }, "the restarted application");
    await until(() => !existsSync(`/proc/${old}`) || readFileSync(`/proc/${old}/stat`, "utf8").split(" ")[2] === "Z", "the old process to end");
    const args = readFileSync(`/proc/${restarted[0]}/cmdline`, "utf8").split("\0").filter(Boolean);
    assert.deepEqual(args.slice(1), ["--automation"]);
    // Its window appears and the page paints in it (a blank window has a single colour).
    const shot = join(work, "window.png");
    await until(() => {
      try {
        // "0x1000003 "Vellumo": ("vellumo" "Vellumo")  1400x620+0+0  +0+0": size, then position on screen
        const tree = execFileSync("xwininfo", ["-root", "-tree"], { encoding: "utf8" });
        const m = /"Vellumo": \("vellumo" "Vellumo"\)\s+(\d+)x(\d+)\S*\s+\+(-?\d+)\+(-?\d+)/.exec(tree);
        if (!m || Number(m[1]) < 100) return false;
        execFileSync("import", ["-window", "root", "-crop", `${m[1]}x${m[2]}+${m[3]}+${m[4]}`, shot]);
        return Number(execFileSync("identify", ["-format", "%k", shot], { encoding: "utf8" })) > 50;
      } catch {
        return false;
      }
    }, "the new window's page", 60000);
    screenshotRoot("update-restarted");
  });
});
