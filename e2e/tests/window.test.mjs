// The real application under Xvfb: the main window's size, commands through the page, and the host's doors.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openApp, screenshotRoot, writePng } from "../harness.mjs";

describe("vellumo main window", () => {
  let app;
  let s;
  const pics = mkdtempSync(join(tmpdir(), "vellumo e2e #1 "));
  const a = writePng(join(pics, "a wide.png"), 40, 20);
  const b = writePng(join(pics, "b tall.png"), 10, 30, [30, 120, 200]);

  before(async () => {
    app = await openApp();
    s = app.session;
  });

  after(() => app?.close());

  it("opens at 1400 × 620 on the main page", async () => {
    const size = await s.waitFor(async () => {
      const [w, h] = await s.execute("return [window.innerWidth, window.innerHeight]");
      return w === 1400 && h === 620 ? [w, h] : null;
    }, "the start-up size");
    assert.deepEqual(size, [1400, 620]);
    await s.waitFor(async () => (await s.execute("return document.title")) === "Vellumo", "the page title");
    assert.equal(await s.execute("return location.href"), "vellumo://app/index.html");
    assert.deepEqual(await s.bridge("host", "app.version"), { ok: "0.1.0" });
    screenshotRoot("main-window");
  });

  it("answers a command from the page on a folder the user dropped, and refuses one never chosen", async () => {
    const elsewhere = mkdtempSync(join(tmpdir(), "vellumo e2e never chosen "));
    writePng(join(elsewhere, "c.png"), 8, 8);
    const refusal = { err: `Not allowed: ${elsewhere} is not a file or folder the user chose` };
    assert.deepEqual(await s.bridge("invoke", "get_folder_stats", { folder: elsewhere }), refusal);
    assert.deepEqual(await s.simulateDrop([pics]), { ok: 1 });
    const r = await s.bridge("invoke", "get_folder_stats", { folder: pics });
    assert.deepEqual(r, { ok: { min_width: 10, min_height: 20, max_width: 40, max_height: 30, count: 2, unreadable: 0, unnamed: 0 } });
  });

  it("rejects an unknown command with the host's text and passes error texts unchanged", async () => {
    assert.deepEqual(await s.bridge("invoke", "Get_Folder_Stats", {}), { err: "Unknown command: Get_Folder_Stats" });
    const r = await s.bridge("invoke", "get_folder_stats", {});
    assert.match(r.err, /^invalid args `folder` for command `get_folder_stats`: /);
  });

  it("reveals a file without waiting for a file manager", async () => {
    // No file manager runs under Xvfb: the D-Bus call fails later and the fallback is silent; the command
    // answers at once either way.
    assert.deepEqual(await s.bridge("invoke", "open_in_explorer", { path: a }), { ok: null });
  });

  it("delivers drops with their paths and then serves those images, and only those", async () => {
    await s.recordEvents();
    for (const kind of ["enter", "over", "leave", "drop"])
      await s.bridge("host", "event.listen", { event: `vellumo://drag-${kind}` });
    assert.deepEqual(await s.simulateDrop([a, b, join(pics, "notes.txt")]), { ok: 3 });
    const events = await s.waitFor(async () => {
      const e = await s.execute("return window.__e2eEvents.filter((e) => e.event.startsWith('vellumo://drag-'))");
      return e.some((x) => x.event === "vellumo://drag-drop") ? e : null;
    }, "the drop");
    // GTK's leave just before the drop is held back: the page sees enter, over..., drop.
    assert.deepEqual(
      events.map((e) => e.event),
      ["vellumo://drag-enter", "vellumo://drag-over", "vellumo://drag-over", "vellumo://drag-drop"],
    );
    // Sorted by the format table: the images, no folder, and the text file only counted.
    const { paths, folders, others } = events.at(-1).payload;
    assert.deepEqual({ paths, folders, others }, { paths: [a, b], folders: [], others: 1 });

    const probe = await s.executeAsync(
      `const done = arguments[arguments.length - 1];
       const url = (p) => "vellumo-file://localhost" + p.split("/").map(encodeURIComponent).join("/");
       (async () => {
         const whole = await fetch(url(arguments[0]) + "?v=2");
         const part = await fetch(url(arguments[0]), { headers: { Range: "bytes=0-7" } });
         const other = await fetch(url(arguments[1]));
         done({ whole: [whole.status, whole.headers.get("content-type")], part: [part.status, (await part.arrayBuffer()).byteLength, part.headers.get("content-range")], other: other.status });
       })().catch((e) => done(String(e)));`,
      a,
      join(pics, "not-dropped.png"),
    );
    assert.deepEqual(probe.whole, [200, "image/png"]);
    assert.equal(probe.part[0], 206);
    assert.equal(probe.part[1], 8);
    assert.match(probe.part[2], /^bytes 0-7\/\d+$/);
    assert.equal(probe.other, 403);
  });

  it("keeps the page under its content rules and inside the app scheme", async () => {
    const evalBlocked = await s.execute("try { eval('1'); return false; } catch (e) { return true; }");
    assert.equal(evalBlocked, true);
    await s.execute("window.location.href = 'https://example.com/'");
    await new Promise((r) => setTimeout(r, 500));
    assert.match(await s.execute("return location.href"), /^vellumo:\/\/app\//);
  });

  it("answers exactly the granted operations its permission table marks live", async () => {
    assert.deepEqual(await s.bridge("host", "automation.grants_out_of_step"), { ok: [] });
  });

  it("loads a dropped folder as All in the Folder and says how many files it could not read", async () => {
    const folder = mkdtempSync(join(tmpdir(), "vellumo e2e dropped folder "));
    writePng(join(folder, "one.png"), 30, 20);
    writePng(join(folder, "two.png"), 20, 30);
    writeFileSync(join(folder, "letter.jpg"), "not a picture\n");
    writeFileSync(join(folder, "empty.png"), "");
    writeFileSync(join(folder, "notes.txt"), "not listed\n");
    await s.openTab("CROP");
    assert.deepEqual(await s.simulateDrop([folder]), { ok: 1 });
    const status = () => s.execute("return document.querySelector('[data-testid=status]')?.textContent");
    await s.waitFor(async () => (await status()) === "2 images loaded; 2 files skipped as unreadable", "the folder's status");
    const names = await s.execute("return [...document.querySelectorAll('[data-tab=crop] .row-name')].map((e) => e.textContent)");
    assert.deepEqual(names, ["one.png", "two.png"]);
    const allInFolder = await s.execute(
      "return document.querySelector('[data-tab=crop] [data-label=\"All in the Folder\"] [aria-checked]')?.getAttribute('aria-checked')",
    );
    assert.equal(allInFolder, "true");
    screenshotRoot("window-dropped-folder");
  });

  it("saves the settings store atomically in the data folder", async () => {
    assert.deepEqual(await s.bridge("host", "store.load", { path: "settings.json" }), { ok: null });
    assert.deepEqual(await s.bridge("host", "store.get", { path: "settings.json", key: "darkMode" }), { ok: {} });
    await s.bridge("host", "store.set", { path: "settings.json", key: "darkMode", value: true });
    assert.deepEqual(await s.bridge("host", "store.save", { path: "settings.json" }), { ok: null });
    const file = join(process.env.XDG_DATA_HOME, "app.vellumo.Vellumo", "settings.json");
    assert.ok(existsSync(file), file);
    // The page keeps its own keys in the same store (each tab's remembered settings): only ours is checked.
    assert.equal(JSON.parse(readFileSync(file, "utf8")).darkMode, true);
    const refused = await s.bridge("host", "store.delete", { path: "settings.json", key: "darkMode" });
    assert.match(refused.err, /^Not allowed/);
  });

  it("opens the preview window, shares local storage with it and closes it by event", async () => {
    const picture = "data:image/png;base64," + readFileSync(a).toString("base64");
    await s.execute("localStorage.setItem('vellumo_preview', arguments[0])", picture);
    const main = await s.currentHandle();
    const created = await s.bridge("host", "webview.create", {
      label: "preview", url: "/preview", title: "Crop Preview", width: 1100, height: 800, resizable: true, center: true,
    });
    assert.deepEqual(created, { ok: null });
    const again = await s.bridge("host", "webview.create", { label: "preview", url: "/preview", title: "x", width: 10, height: 10 });
    assert.match(again.err, /already exists/);
    const handles = await s.waitFor(async () => {
      const h = await s.windowHandles();
      return h.length === 2 ? h : null;
    }, "the preview window");
    await s.switchTo(handles.find((h) => h !== main));
    await s.waitFor(async () => (await s.execute("return document.readyState")) === "complete", "the preview page");
    assert.equal(await s.execute("return location.href"), "vellumo://app/preview");
    // Both windows share one local storage (the preview hand-off may use it).
    assert.equal(await s.execute("return localStorage.getItem('vellumo_preview')"), picture);
    screenshotRoot("preview-window");
    await s.switchTo(main);
    await s.bridge("host", "event.emit", { event: "vellumo://close-preview", payload: null });
    await s.waitFor(async () => (await s.windowHandles()).length === 1, "the preview window to close");
  });
});
