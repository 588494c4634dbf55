// The real application against a hostile page script and odd files: deep JSON, NUL characters and absurd
// numbers at the host's door; the local-file scheme serving only what the user reached, by identity, with HEAD
// and Range answered like GET.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import {
  appendFileSync,
  closeSync,
  ftruncateSync,
  mkdirSync,
  mkdtempSync,
  openSync,
  readdirSync,
  readlinkSync,
  rmSync,
  statSync,
  symlinkSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openApp, writePhotos, writePng } from "../harness.mjs";

const nested = (depth) => "[".repeat(depth) + "]".repeat(depth);

describe("vellumo against a hostile page", () => {
  let app;
  let s;
  const dir = mkdtempSync(join(tmpdir(), "vellumo e2e hardening "));
  const pics = join(dir, "pics");
  const other = join(dir, "other");
  mkdirSync(pics);
  mkdirSync(other);
  const a = writePng(join(pics, "a.png"), 40, 20);
  const b = writePng(join(pics, "b.png"), 10, 30);
  const secret = writePng(join(other, "secret.png"), 8, 8);
  const size = statSync(a).size;

  // Fetches local-file URLs from the page: [status, content-length, content-range, body bytes] per request.
  async function probe(requests) {
    return s.executeAsync(
      `const done = arguments[arguments.length - 1];
       const url = (p) => "vellumo-file://localhost" + p.split("/").map(encodeURIComponent).join("/");
       Promise.all(arguments[0].map(async ([path, init]) => {
         const r = await fetch(url(path) + "?v=" + Math.random(), init);
         const body = await r.arrayBuffer();
         return [r.status, r.headers.get("content-length"), r.headers.get("content-range"), body.byteLength];
       })).then(done, (e) => done(String(e)));`,
      requests,
    );
  }

  before(async () => {
    app = await openApp();
    s = app.session;
  });

  after(async () => {
    await app?.close();
    rmSync(dir, { recursive: true, force: true });
  });

  it("refuses deeply nested host-call arguments with a text and stays alive", async () => {
    assert.deepEqual(await s.bridge("host", "event.listen", { event: "e2e-deep" }), { ok: null });
    assert.deepEqual(await s.bridge("host", "store.load", { path: "settings.json" }), { ok: null });
    const calls = [
      ["event.emit", (p) => `{"event":"e2e-deep","payload":${p}}`],
      ["event.emit_to", (p) => `{"target":"main","event":"e2e-deep","payload":${p}}`],
      ["store.set", (p) => `{"path":"settings.json","key":"deep","value":${p}}`],
    ];
    for (const [op, args] of calls)
      for (const depth of [1000, 70000, 1000000]) {
        const r = await s.bridgeText("host", op, args(nested(depth)));
        assert.deepEqual(r, { err: `Invalid arguments for ${op}: values may nest at most 128 levels deep` }, `${op} ${depth}`);
      }
    // Nothing deep reached the store; it still saves, and the app still answers.
    assert.deepEqual(await s.bridge("host", "store.save", { path: "settings.json" }), { ok: null });
    assert.deepEqual(await s.bridge("host", "store.get", { path: "settings.json", key: "deep" }), { ok: {} });
    assert.deepEqual(await s.bridge("host", "app.version"), { ok: "0.1.0" });
    // Ordinary nesting is fine.
    assert.deepEqual(await s.bridgeText("host", "event.emit", `{"event":"e2e-deep","payload":${nested(100)}}`), { ok: null });
  });

  it("refuses a NUL inside a name or argument text, and numbers out of range", async () => {
    const post = (message) =>
      s.executeAsync(
        `const done = arguments[arguments.length - 1];
         window.webkit.messageHandlers.vellumo.postMessage(arguments[0]).then((t) => done(JSON.parse(t)), (e) => done(String(e)));`,
        message,
      );
    assert.deepEqual(await post({ kind: "invoke", name: "get_image_info\u0000x", args: JSON.stringify({ path: a }) }), {
      err: "Malformed message: the name holds a NUL character",
    });
    assert.deepEqual(await post({ kind: "invoke", name: "get_image_info", args: `{"path":"${a}"}\u0000junk` }), {
      err: "Malformed message: the args holds a NUL character",
    });
    assert.deepEqual(await s.bridge("invoke", "get_image_info", { path: a + "\u0000.txt" }), {
      err: "the arguments hold a NUL character",
    });
    assert.deepEqual(await s.bridgeText("invoke", "get_image_info", `{"path":"${a}","path":"${b}"}`), {
      err: "invalid args `path` for command `get_image_info`: duplicate field `path`",
    });
    for (const [op, args, text] of [
      ["webview.create", '{"label":"x","width":1e300,"height":100}', "`width` must be a number from 1 to 16384"],
      ["webview.create", '{"label":"x","width":100,"height":-1e300}', "`height` must be a number from 1 to 16384"],
      ["process.exit", '{"code":1e300}', "`code` must be a number from -2147483648 to 2147483647"],
      ["process.exit", '{"code":"0"}', "`code` must be a number from -2147483648 to 2147483647"],
    ])
      assert.deepEqual(await s.bridgeText("host", op, args), { err: `Invalid arguments for ${op}: ${text}` }, args);
    // A page may not open a window under the main window's label (it would gain the main window's grants).
    assert.deepEqual(await s.bridge("host", "webview.create", { label: "main", url: "/" }), {
      err: "The label 'main' belongs to the main window",
    });
    assert.deepEqual(await s.bridge("host", "app.version"), { ok: "0.1.0" });
  });

  it("serves only what the user reached: a dropped file, and listings of its folder", async () => {
    assert.deepEqual(await s.simulateDrop([a]), { ok: 1 });
    // A page script naming another folder, or another file, gets nothing served.
    assert.equal((await s.bridge("invoke", "get_folder_images", { folder: other })).ok.length, 1);
    assert.equal((await s.bridge("invoke", "get_image_info", { path: secret })).ok.width, 8);
    let [dropped, unlisted, elsewhere] = await probe([[a], [b], [secret]]);
    assert.equal(dropped[0], 200);
    assert.equal(dropped[3], size);
    assert.equal(unlisted[0], 403);
    assert.equal(elsewhere[0], 403);
    // The listing of the dropped file's folder admits its pictures.
    assert.equal((await s.bridge("invoke", "get_folder_images", { folder: pics })).ok.length, 2);
    [unlisted] = await probe([[b]]);
    assert.equal(unlisted[0], 200);
  });

  it("answers HEAD like GET without a body, with and without a range", async () => {
    const [get, head, getRange, headRange, tail] = await probe([
      [a, {}],
      [a, { method: "HEAD" }],
      [a, { headers: { Range: "bytes=0-9" } }],
      [a, { method: "HEAD", headers: { Range: "bytes=0-9" } }],
      [a, { method: "HEAD", headers: { Range: "bytes=-5" } }],
    ]);
    assert.deepEqual(get, [200, String(size), null, size]);
    assert.deepEqual(head, [200, String(size), null, 0]);
    assert.deepEqual(getRange, [206, "10", `bytes 0-9/${size}`, 10]);
    assert.deepEqual(headRange, [206, "10", `bytes 0-9/${size}`, 0]);
    assert.deepEqual(tail, [206, "5", `bytes ${size - 5}-${size - 1}/${size}`, 0]);
  });

  it("serves nothing once an admitted file is swapped for a link, a FIFO or a folder", async () => {
    const swaps = [
      ["link", 403, (p) => symlinkSync(secret, p)],
      ["fifo", 404, (p) => execFileSync("mkfifo", [p])],
      ["folder", 404, (p) => mkdirSync(p)],
    ];
    for (const [name, status, swap] of swaps) {
      const p = writePng(join(pics, `swap-${name}.png`), 12, 12);
      assert.deepEqual(await s.simulateDrop([p]), { ok: 1 });
      assert.equal((await probe([[p]]))[0][0], 200, name);
      rmSync(p);
      swap(p);
      assert.equal((await probe([[p]]))[0][0], status, name);
    }
    // The app's own in-place crop keeps the picture served (a new file under the chosen name).
    const r = await s.bridge("invoke", "crop_single", {
      task: { src_path: a, x1: 0, y1: 0, x2: 20, y2: 10, save_path: a },
      keepOriginal: false,
    });
    assert.deepEqual(r, { ok: a });
    const [cropped] = await probe([[a]]);
    assert.equal(cropped[0], 200);
    assert.equal(cropped[3], statSync(a).size);
  });

  it("refuses a 2 GiB file at once and streams a large one whole", async () => {
    const big = writePng(join(pics, "big.png"), 64, 48);
    const fd = openSync(big, "r+");
    ftruncateSync(fd, 2 ** 31);
    closeSync(fd);
    // A real picture of a few megabytes streams through the worker in full.
    const large = writePng(join(pics, "large.png"), 300, 200);
    appendFileSync(large, Buffer.alloc(6 << 20, 7));
    assert.deepEqual(await s.simulateDrop([big, large]), { ok: 2 });
    const [refused, whole] = await probe([[big], [large]]);
    assert.equal(refused[0], 403);
    assert.deepEqual(whole.slice(0, 2), [200, String(statSync(large).size)]);
    assert.equal(whole[3], statSync(large).size);
    // The window kept answering.
    assert.deepEqual(await s.bridge("host", "app.version"), { ok: "0.1.0" });
  });

  it("hands a canvas a large photo fitted to its screen, and a small one as it is", async () => {
    writePhotos(pics, [["wide.jpg", 2000, 1500], ["small.jpg", 300, 200]]);
    const wide = join(pics, "wide.jpg");
    const small = join(pics, "small.jpg");
    assert.deepEqual(await s.simulateDrop([wide, small]), { ok: 2 });
    const fetched = (path, query) =>
      s.executeAsync(
        `const done = arguments[arguments.length - 1];
         const url = "vellumo-file://localhost" + arguments[0].split("/").map(encodeURIComponent).join("/") + arguments[1];
         fetch(url).then(async (r) => {
           const body = await r.blob();
           const bitmap = await createImageBitmap(body);
           return [r.status, r.headers.get("content-type"), body.size, bitmap.width, bitmap.height];
         }).then(done, (e) => done(String(e)));`,
        path,
        query,
      );
    const [status, type, , width, height] = await fetched(wide, "?v=1&fit=1024");
    assert.deepEqual([status, type, width, height], [200, "image/jpeg", 1024, 768]);
    // A picture that fits already comes byte for byte, and so does any picture asked for without a fit.
    assert.deepEqual(await fetched(small, "?v=1&fit=1024"), [200, "image/jpeg", statSync(small).size, 300, 200]);
    assert.deepEqual(await fetched(wide, "?v=1"), [200, "image/jpeg", statSync(wide).size, 2000, 1500]);
  });

  it("serves hundreds of fetches at once with a few files open at a time", async () => {
    const large = writePng(join(pics, "burst.png"), 300, 200);
    appendFileSync(large, Buffer.alloc(4 << 20, 7));
    assert.deepEqual(await s.simulateDrop([large]), { ok: 1 });
    const pid = execFileSync("pgrep", ["-P", String(app.driver.proc.pid)])
      .toString()
      .trim()
      .split("\n")
      .find((p) => readlinkSync(`/proc/${p}/exe`).endsWith("/vellumo"));
    const opened = () => readdirSync(`/proc/${pid}/fd`).filter((fd) => {
      try {
        return readlinkSync(`/proc/${pid}/fd/${fd}`) === large;
      } catch {
        return false; // closed while listed
      }
    }).length;
    // The fetches start together and finish in the page; the test samples the open files until all are done.
    let most = 0;
    const watch = setInterval(() => (most = Math.max(most, opened())), 2);
    await s.execute(
      `const url = "vellumo-file://localhost" + arguments[0].split("/").map(encodeURIComponent).join("/");
       window.__burst = [];
       for (let i = 0; i < 200; i++)
         fetch(url + "?v=" + i).then(async (r) => [r.status, (await r.arrayBuffer()).byteLength], String)
           .then((a) => window.__burst.push(a));`,
      large,
    );
    try {
      await s.waitFor(async () => (await s.execute("return window.__burst.length")) === 200, "200 answers", 180000);
    } finally {
      clearInterval(watch);
    }
    const size = statSync(large).size;
    for (const a of await s.execute("return window.__burst")) assert.deepEqual(a, [200, size]);
    assert.ok(most > 0 && most <= 6, `${most} descriptors of the file open at once`);
    assert.deepEqual(await s.bridge("host", "app.version"), { ok: "0.1.0" });
  });
});
