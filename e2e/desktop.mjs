// The desktop around the application under Xvfb: pictures of the whole screen as a person would see it, and
// the native open dialog answered with the keyboard (xdotool).
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { sleep } from "./webdriver.mjs";

export const outDir = process.env.VELLUMO_E2E_OUT ?? join(dirname(fileURLToPath(import.meta.url)), "out");
mkdirSync(outDir, { recursive: true });

export function screenshotRoot(name) {
  const file = join(outDir, `${name}.png`);
  execFileSync("import", ["-window", "root", file]);
  return file;
}

// Picks `path` in the application's native open dialog once it shows (GTK's chooser: the path typed into its
// location field, then Return). Needs the dialog opened first, by a click that does
// not wait for it. Keys sent while the chooser is still setting itself up can get lost, so it gives the chooser
// a moment and types again while the dialog stays open. `title` names another of the host's dialogs (the preset
// file's "Export Presets" save dialog takes the path the same way).
export async function answerFileDialog(path, timeoutMs = 30000, title = "Open") {
  const run = (...args) => execFileSync("xdotool", args, { encoding: "utf8", timeout: timeoutMs }).trim();
  const open = () => {
    try {
      return run("search", "--onlyvisible", "--name", `^${title}$`).split("\n")[0] || null;
    } catch {
      return null; // xdotool answers 1 when nothing matches
    }
  };
  run("search", "--sync", "--onlyvisible", "--name", `^${title}$`);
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
  throw new Error(`the dialog "${title}" did not take ${path}`);
}
