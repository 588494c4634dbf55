// End-to-end harness: drives the real application through WebKitWebDriver (W3C WebDriver over HTTP).
// e2e/run provides the display (Xvfb), the D-Bus session and the environment; this file starts the driver,
// opens a session on the app (started by the driver with "--automation") and offers small helpers.
import { spawn, execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";

const here = dirname(fileURLToPath(import.meta.url));
export const outDir = process.env.VELLUMO_E2E_OUT ?? join(here, "out");
mkdirSync(outDir, { recursive: true });

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// Ends a process started with `detached: true` together with everything in its process group.
function killGroup(proc) {
  try {
    process.kill(-proc.pid, "SIGKILL");
  } catch {
    proc.kill("SIGKILL");
  }
}

export class Driver {
  // `env` adds to the environment of the driver and so of every application it launches (a test that changes
  // stored settings gives the application a data folder of its own, so later test files start from defaults).
  static async start({ env = {} } = {}) {
    const port = await freePort();
    // Its own process group: the application it launches (and WebKit's helpers) belong to it, so stop() can end
    // them all even when a closed session left the application running.
    const proc = spawn("WebKitWebDriver", [`--port=${port}`], {
      stdio: ["ignore", "inherit", "inherit"],
      detached: true,
      env: { ...process.env, ...env },
    });
    const base = `http://127.0.0.1:${port}`;
    for (let i = 0; i < 100; i++) {
      try {
        const r = await fetch(`${base}/status`);
        if (r.ok) return new Driver(proc, base);
      } catch {}
      await sleep(100);
    }
    killGroup(proc);
    throw new Error("WebKitWebDriver did not start");
  }

  constructor(proc, base) {
    this.proc = proc;
    this.base = base;
  }

  async request(method, path, body) {
    const r = await fetch(this.base + path, {
      method,
      headers: { "Content-Type": "application/json; charset=utf-8" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await r.json();
    if (!r.ok) throw new Error(`WebDriver ${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  async newSession(binary, args = []) {
    const value = await this.request("POST", "/session", {
      capabilities: {
        alwaysMatch: { "webkitgtk:browserOptions": { binary, args } },
      },
    });
    return new Session(this, value.sessionId);
  }

  stop() {
    killGroup(this.proc);
  }
}

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
  }

  cmd(method, path, body) {
    return this.driver.request(method, `/session/${this.id}${path}`, body);
  }

  execute(script, ...args) {
    return this.cmd("POST", "/execute/sync", { script, args });
  }

  // `script` ends by calling arguments[arguments.length - 1](result).
  executeAsync(script, ...args) {
    return this.cmd("POST", "/execute/async", { script, args });
  }

  // Sends one message through the page's host bridge, the way ui/src/host/real.ts does, and answers the parsed
  // reply ({ok} or {err}).
  async bridge(kind, name, args = {}) {
    return this.bridgeText(kind, name, JSON.stringify(args));
  }

  // The same with the argument text as given (it need not be valid JSON, or be what JSON.stringify would make).
  async bridgeText(kind, name, argsText) {
    const text = await this.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.webkit.messageHandlers.vellumo.postMessage({kind: arguments[0], name: arguments[1], args: arguments[2]})
         .then(done, (e) => done(JSON.stringify({bridgeError: String(e)})));`,
      kind,
      name,
      argsText,
    );
    return JSON.parse(text);
  }

  async waitFor(fn, what, timeoutMs = 20000) {
    const end = Date.now() + timeoutMs;
    let last;
    while (Date.now() < end) {
      last = await fn();
      if (last) return last;
      await sleep(100);
    }
    throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
  }

  async find(css) {
    const v = await this.cmd("POST", "/element", { using: "css selector", value: css });
    return Object.values(v)[0];
  }

  click(el) {
    return this.cmd("POST", `/element/${el}/click`, {});
  }

  async type(el, text) {
    await this.cmd("POST", `/element/${el}/clear`, {});
    return this.cmd("POST", `/element/${el}/value`, { text });
  }

  // Sends keys to the element as typed, after what it holds (WebDriver key codes: "\uE003" Backspace,
  // "\uE004" Tab, "\uE007" Enter).
  keys(el, text) {
    return this.cmd("POST", `/element/${el}/value`, { text });
  }

  text(el) {
    return this.cmd("GET", `/element/${el}/text`);
  }

  windowRect() {
    return this.cmd("GET", "/window/rect");
  }

  currentHandle() {
    return this.cmd("GET", "/window");
  }

  windowHandles() {
    return this.cmd("GET", "/window/handles");
  }

  switchTo(handle) {
    return this.cmd("POST", "/window", { handle });
  }

  // A mouse drag from one point of the page to another (CSS pixels of the viewport), pressed, moved in a few
  // steps and released as a user does.
  async drag([x1, y1], [x2, y2], steps = 6) {
    const at = (x, y, duration) => ({ type: "pointerMove", duration, origin: "viewport", x: Math.round(x), y: Math.round(y) });
    const moves = Array.from({ length: steps }, (_, i) => at(x1 + ((x2 - x1) * (i + 1)) / steps, y1 + ((y2 - y1) * (i + 1)) / steps, 30));
    const mouse = [at(x1, y1, 0), { type: "pointerDown", button: 0 }, ...moves, { type: "pointerUp", button: 0 }];
    await this.cmd("POST", "/actions", { actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: mouse }] });
    await this.cmd("DELETE", "/actions");
  }

  // The web view's own picture (WebDriver), and the whole virtual screen as a person would see it.
  async screenshot(name) {
    const b64 = await this.cmd("GET", "/screenshot");
    const file = join(outDir, `${name}.png`);
    writeFileSync(file, Buffer.from(b64, "base64"));
    return file;
  }

  // Plays a file drag from the file manager over this window (enter, over, leave, drop) through the host's
  // automation-only helper, which runs the same steps as GTK's drag signals.
  async simulateDrop(paths, x = 40, y = 40) {
    const uriList = paths.map((p) => "file://" + p.split("/").map(encodeURIComponent).join("/")).join("\r\n");
    return this.bridge("host", "automation.simulate_drop", { uriList, x, y });
  }

  async close() {
    try {
      await this.cmd("DELETE", "");
    } catch {}
  }
}

export function screenshotRoot(name) {
  const file = join(outDir, `${name}.png`);
  execFileSync("import", ["-window", "root", file]);
  return file;
}

// A small RGB PNG of w × h, written without any image library.
export function writePng(file, w, h, rgb = [200, 60, 40]) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const c = Buffer.alloc(4);
    c.writeUInt32BE(crc(td));
    return Buffer.concat([len, td, c]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  const raw = Buffer.alloc((w * 3 + 1) * h);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) raw.set(rgb, y * (w * 3 + 1) + 1 + x * 3);
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
  writeFileSync(file, png);
  return file;
}

// Runs a Python script with Debian's own interpreter (which has Pillow); answers what it prints.
export const python = (script, ...args) => execFileSync("/usr/bin/python3", ["-c", script, ...args], { encoding: "utf8" });

// Photograph-like pictures with detail in every pixel, made by Pillow: each [name, width, height] in `folder`,
// a real JPEG (quality 95) for a .jpg name of any case, else a PNG.
export function writePhotos(folder, photos) {
  python(
    `import sys
from PIL import Image
folder = sys.argv[1]
for item in sys.argv[2:]:
    name, w, h = item.split(":"); w = int(w); h = int(h)
    im = Image.new("RGB", (w, h))
    im.putdata([((x * 7 + y) % 256, (y * 5 + x * 3) % 256, (x * y) % 256) for y in range(h) for x in range(w)])
    im.save(folder + "/" + name, format="JPEG" if name.lower().endswith(".jpg") else "PNG", quality=95)`,
    folder,
    ...photos.map(([n, w, h]) => `${n}:${w}:${h}`),
  );
}

// A JPEG stored 200 × 100, red on the left and blue on the right, whose EXIF orientation (6) asks viewers to
// turn it a quarter clockwise.
export function writeSidewaysJpeg(file) {
  python(
    `import sys
from PIL import Image
im = Image.new("RGB", (200, 100), (255, 0, 0))
im.paste((0, 0, 255), (100, 0, 200, 100))
exif = Image.Exif()
exif[0x0112] = 6
im.save(sys.argv[1], exif=exif.tobytes(), quality=95)`,
    file,
  );
}

export function appBinary() {
  const bin = process.env.VELLUMO_BIN;
  if (!bin) throw new Error("VELLUMO_BIN is not set (e2e/run sets it)");
  return bin;
}

// Picks `path` in the application's native open dialog once it shows (GTK's chooser: the path typed into its
// location field, then Return). Needs the dialog opened first, by a click that does
// not wait for it. Keys sent while the chooser is still setting itself up can get lost, so it gives the chooser
// a moment and types again while the dialog stays open.
export async function answerFileDialog(path, timeoutMs = 30000) {
  const run = (...args) => execFileSync("xdotool", args, { encoding: "utf8", timeout: timeoutMs }).trim();
  const open = () => {
    try {
      return run("search", "--onlyvisible", "--name", "^Open$").split("\n")[0] || null;
    } catch {
      return null; // xdotool answers 1 when nothing matches
    }
  };
  run("search", "--sync", "--onlyvisible", "--name", "^Open$");
  const end = Date.now() + timeoutMs;
  for (let attempt = 0; Date.now() < end; attempt++) {
    const id = open();
    if (!id) return;
    await sleep(attempt === 0 ? 700 : 300);
    run("windowfocus", "--sync", id);
    // Ctrl+L shows the location field with the keyboard in it; whatever it holds is replaced.
    run("key", "ctrl+l");
    await sleep(400);
    run("key", "--delay", "60", "Home", "shift+End", "BackSpace");
    run("type", "--delay", "40", path);
    await sleep(300);
    run("key", "Return");
    for (let i = 0; i < 30 && open(); i++) await sleep(100);
  }
  throw new Error("the open dialog did not take " + path);
}
