// A small W3C WebDriver client for WebKitWebDriver: starts the driver in a process group of its own, opens
// sessions on a browser binary (the application, started by the driver) and sends the commands the tests use.
import { spawn } from "node:child_process";
import { createServer } from "node:net";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// A sanitizer build runs several times slower: e2e/run stretches every wait and the scripts' timeout for it.
const TIME_SCALE = Number(process.env.VELLUMO_E2E_TIME_SCALE) || 1;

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
  // `env` adds to the environment of the driver and so of every application it launches.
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

  // Opens a session on `binary` started with `args`; `SessionClass` may add helpers to the plain session.
  async newSession(binary, args = [], SessionClass = Session) {
    const value = await this.request("POST", "/session", {
      capabilities: {
        alwaysMatch: { "webkitgtk:browserOptions": { binary, args }, timeouts: { script: 30000 * TIME_SCALE } },
      },
    });
    return new SessionClass(this, value.sessionId);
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

  // Asks `fn` every 100 ms until it answers something truthy, and answers that.
  async waitFor(fn, what, timeoutMs = 20000) {
    const end = Date.now() + timeoutMs * TIME_SCALE;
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

  async close() {
    try {
      await this.cmd("DELETE", "");
    } catch {}
  }
}
