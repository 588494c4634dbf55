// End-to-end harness: the real application opened through WebKitWebDriver, and what the tests share. e2e/run
// provides the display (Xvfb), the D-Bus session and the environment. The pieces:
//   webdriver.mjs  the WebDriver client (driver process, sessions, commands)
//   pictures.mjs   test pictures (a PNG written here; photographs and tagged JPEGs by Pillow)
//   desktop.mjs    the desktop around the window (screen pictures, the native open dialog)
// and here: openApp() and the application's own doors (its bridge, drops, tabs, events, ready signal).
import { mkdtempSync } from "node:fs";
import { join } from "node:path";
import { Driver, Session } from "./webdriver.mjs";

// Each test file (a process of its own under node --test) starts from new settings and an empty Trash and
// undo journal: the page remembers each tab's settings, so one file's choices would otherwise become the next
// file's starting point. Restarts within a file keep what that file stored. The folders lie inside e2e/run's,
// on the same file system as the pictures (the Trash moves files by renaming).
for (const name of ["XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"]) {
  const parent = process.env[name];
  if (parent) process.env[name] = mkdtempSync(join(parent, "file-"));
}

export { Driver, Session, sleep } from "./webdriver.mjs";
export * from "./pictures.mjs";
export * from "./desktop.mjs";

export function appBinary() {
  const bin = process.env.VELLUMO_BIN;
  if (!bin) throw new Error("VELLUMO_BIN is not set (e2e/run sets it)");
  return bin;
}

// The tab bar's labels, in its order, and their containers' data-tab.
const TABS = [
  ["CROP", "crop"],
  ["WATERMARK", "merge"],
  ["REDUCE / RESIZE", "reduce"],
  ["SETTINGS", "settings"],
];

// A session on the application: the WebDriver commands and the application's doors.
export class AppSession extends Session {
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

  // Plays a file drag from the file manager over this window (enter, over, leave, drop) through the host's
  // automation-only helper, which runs the same steps as GTK's drag signals.
  async simulateDrop(paths, x = 40, y = 40) {
    const uriList = paths.map((p) => "file://" + p.split("/").map(encodeURIComponent).join("/")).join("\r\n");
    return this.bridge("host", "automation.simulate_drop", { uriList, x, y });
  }

  // The page's ready signal (ui/src/frame/ready.ts): rendered, its lists taking drops, its settings read.
  waitReady(timeoutMs = 60000) {
    return this.waitFor(() => this.execute("return document.documentElement.dataset.ready === 'true'"), "the page to be ready", timeoutMs);
  }

  // Reloads the page and waits until the new one is ready.
  async reload() {
    await this.execute("delete document.documentElement.dataset.ready; location.reload()");
    await this.waitReady();
  }

  // Clicks the tab labelled `label` in the tab bar and waits for its container to show.
  async openTab(label) {
    const at = TABS.findIndex(([l]) => l === label);
    if (at < 0) throw new Error(`no tab "${label}" (the tabs: ${TABS.map(([l]) => l).join(", ")})`);
    await this.click(await this.find(`.tab-bar .tab:nth-child(${at + 1})`));
    const container = `.tab-container[data-tab="${TABS[at][1]}"]`;
    await this.waitFor(() => this.execute(`return document.querySelector('${container}')?.hidden === false`), `the ${label} tab`);
  }

  // Sets the Settings tab's switch labelled `label` on or off, then comes back to `backTo`.
  async setSwitch(label, on, backTo) {
    await this.openTab("SETTINGS");
    const state = `return document.querySelector('[data-label="${label}"] .check')?.getAttribute("aria-checked") === "true"`;
    if ((await this.execute(state)) !== on) await this.click(await this.find(`[data-label="${label}"]`));
    await this.waitFor(async () => (await this.execute(state)) === on, `"${label}" ${on ? "on" : "off"}`);
    if (backTo) await this.openTab(backTo);
  }

  // From now on, keeps every event the host delivers in window.__e2eEvents (behind the page's own handler).
  recordEvents() {
    return this.execute(`window.__e2eEvents = [];
      const sink = window.__vellumo.sink;
      window.__vellumo.sink = (e) => { window.__e2eEvents.push(e); if (sink) sink(e); };`);
  }

  // The payloads of the recorded events called `name`, in order.
  events(name) {
    return this.execute("return window.__e2eEvents.filter((e) => e.event === arguments[0]).map((e) => e.payload)", name);
  }
}

// Starts the application under a driver of its own and waits until its page is ready, on `tab` when given.
// `env` adds to the application's environment (a test that changes stored settings gives it a data folder of
// its own, so later test files start from defaults); `binary` replaces the built application.
// Answers {driver, session, close()}.
export async function openApp({ tab, env = {}, binary = appBinary() } = {}) {
  const driver = await Driver.start({ env });
  let session = null;
  try {
    session = await driver.newSession(binary, ["--automation"], AppSession);
    await session.waitReady();
    if (tab) await session.openTab(tab);
  } catch (e) {
    await session?.close();
    driver.stop();
    throw e;
  }
  return {
    driver,
    session,
    async close() {
      await session.close();
      driver.stop();
    },
  };
}
