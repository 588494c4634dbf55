// Browser checks of the built page with the fake host: Debian's chromium driven by playwright-core.
import { chromium } from "playwright-core";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import { png, serve, watermarkPng } from "./serve.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const dist = join(here, "..", "dist");
const setup = readFileSync(join(here, "fake-setup.js"), "utf8");

// A full-size preview larger than WebKit's 5 MB local storage: 1920 × 1200 stored without compression.
const big = "data:image/png;base64," + png(1920, 1200, 0).toString("base64");

// Each test gets its own browser with a fresh profile, so storage never leaks between tests.
export async function launch(viewport = { width: 1400, height: 620 }) {
  const profile = mkdtempSync(join(tmpdir(), "vellumo-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    viewport,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  await context.addInitScript(setup);
  const close = async () => {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  };
  return { context, close };
}

export async function startServer() {
  return serve(dist, {
    "/big-preview": () => ["text/plain", big],
    "/wm-picture": () => ["text/plain", "data:image/png;base64," + watermarkPng(400, 200).toString("base64")],
  });
}

function assert(cond, what) {
  if (!cond) throw new Error(what);
}
const status = (page) => page.locator("[data-testid=status]").textContent();
async function waitFor(fn, what, ms = 5000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await fn()) return;
    if (Date.now() > end) throw new Error("timed out: " + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}
const rowNames = (page) => page.locator(".tab-container[data-tab=crop] .row-name").allTextContents();
const checked = (page, label) => page.locator(`[data-tab=crop] [data-label="${label}"] .check`).getAttribute("aria-checked").then((v) => v === "true");

// The serious and critical findings of axe-core on what is on screen now, one line each.
async function axeFindings(page) {
  if (!(await page.evaluate(() => "axe" in window))) await page.addScriptTag({ content: axeSource });
  return page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ["violations"] });
    return r.violations
      .filter((v) => v.impact === "serious" || v.impact === "critical")
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(" ") + (n.any[0]?.data?.contrastRatio ? ` ${n.any[0].data.fgColor} on ${n.any[0].data.bgColor} = ${n.any[0].data.contrastRatio}` : "")).join(", ")}`);
  });
}

const PICS = ["/pics/wide_1000x600.png", "/pics/mid_800x400.png", "/pics/small_640x480.png"];
const TAB_LABELS = ["CROP", "WATERMARK", "REDUCE / RESIZE", "SETTINGS"];

const tests = {
  async "open → list → crop → APPLY → completion dialog"(page) {
    await page.getByText("Choose an Image").click();
    await waitFor(async () => (await rowNames(page)).length === 1, "one row");
    assert(await page.getByText("Width: Max 1000").isVisible(), "width maximum follows the image");
    await page.locator('[data-tab=crop] [data-label="All in the Folder"]').click();
    await waitFor(async () => (await status(page)) === "3 images loaded", "folder loaded");
    assert((await page.locator(".row.selected .row-name").textContent()) === "wide_1000x600.png", "chosen image stays current");
    // The picture arrived: the canvas shows it, dark upper-left quarter under the selection.
    await waitFor(
      () =>
        page.evaluate(() => {
          const c = document.querySelector("[data-testid=crop-canvas]");
          const d = c.getContext("2d").getImageData(c.width / 2, c.height / 2, 1, 1).data;
          return d[3] === 255;
        }),
      "picture drawn",
    );
    // Drag a new rectangle on the canvas: becomes a custom position.
    const box = await page.locator("[data-testid=crop-canvas]").boundingBox();
    await page.mouse.move(box.x + box.width / 2 + 20, box.y + box.height / 2 + 10);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + 80, box.y + box.height / 2 + 60, { steps: 5 });
    await page.mouse.up();
    assert(!(await checked(page, "Top-Left")), "drawn rectangle is a custom position");
    await page.locator('[data-tab=crop] [data-label="Bottom-Right"]').click();
    assert(await checked(page, "Bottom-Right"), "anchor picked");
    await page.locator("[data-tab=crop]").getByText("APPLY", { exact: true }).click();
    await page.getByRole("dialog").waitFor();
    assert((await page.locator(".done-number").textContent()) === "3", "dialog shows the count");
    assert((await page.locator(".done-caption").textContent()) === "Images Saved", "caption");
    assert((await status(page)) === "3 of 3 images cropped", "bulk status");
    const sent = await page.evaluate(() => window.__log[0]);
    const mid = sent.tasks.find((t) => t.src_path === "/pics/mid_800x400.png");
    assert(sent.outputFolder === "/pics/crp_pics", "output folder");
    const wide = sent.tasks.find((t) => t.src_path === "/pics/wide_1000x600.png");
    assert(mid.x2 === 800 && mid.y2 === 400 && wide.x2 === 1000 && wide.y2 === 600, "bottom-right in every image");
    assert(mid.x2 - mid.x1 === wide.x2 - wide.x1 && mid.y2 - mid.y1 === wide.y2 - wide.y1, "one size for all");
    assert(wide.x2 - wide.x1 !== 500, "the drawn size, not the initial quarter");
    await page.mouse.click(5, 5); // the dark layer closes the dialog
    assert((await page.getByRole("dialog").count()) === 0, "dialog closed by the layer");
  },

  async "a bulk crop shows its progress, stops at Cancel, and lists failed images in the dialog"(page) {
    await page.evaluate(() => window.__vellumoFakeHost.setBulk({ msPerTask: 1000 }));
    await page.evaluate(() =>
      window.__vellumoFakeHost.drop(["/pics/wide_1000x600.png", "/pics/mid_800x400.png", "/pics/small_640x480.png", "/d/one_300x200.png", "/d/two_200x300.JPG"]),
    );
    await waitFor(async () => (await status(page)) === "5 images loaded", "drop status");
    const cell = page.locator("[data-tab=crop] .apply-cell");
    const fill = () => cell.locator(".progress-bar").evaluate((el) => el.getBoundingClientRect().width).catch(() => -1);
    await cell.getByText("APPLY", { exact: true }).click();
    await waitFor(async () => (await fill()) > 0, "the bar starts to fill");
    const first = await fill();
    await waitFor(async () => (await fill()) > first, "the bar moves on", 10000);
    assert(/^Cropping… [1-4] \/ 5$/.test(await status(page)), "status counts: " + (await status(page)));
    const track = await cell.locator(".progress-track").boundingBox();
    assert(track.height === 8, "an 8 px track");
    assert((await cell.getByText("APPLY", { exact: true }).count()) === 0, "Cancel in place of APPLY");
    await cell.getByText("Cancel", { exact: true }).click();
    await waitFor(async () => /^Cancelled: [1-4] of 5 images cropped$/.test(await status(page)), "cancelled status");
    assert((await page.getByRole("dialog").count()) === 0, "no dialog after a cancel");
    assert(await cell.getByText("APPLY", { exact: true }).isEnabled(), "APPLY is back");

    await page.evaluate(() =>
      window.__vellumoFakeHost.setBulk({
        msPerTask: 5,
        failures: { "/pics/mid_800x400.png": "Permission denied (os error 13)", "/d/two_200x300.JPG": "Is a directory (os error 21)" },
      }),
    );
    await cell.getByText("APPLY", { exact: true }).click();
    const dialog = page.getByRole("dialog");
    await dialog.waitFor();
    assert((await status(page)) === "3 of 5 images cropped", "status of a job with failures");
    assert((await dialog.locator(".done-number").textContent()) === "3", "count of written images");
    const rows = await dialog.locator(".done-failures-list li").evaluateAll((lis) =>
      lis.map((li) => [li.querySelector(".failure-name").title, li.textContent]),
    );
    assert(
      JSON.stringify(rows) ===
        JSON.stringify([
          ["/pics/mid_800x400.png", "mid_800x400.pngPermission denied (os error 13)"],
          ["/d/two_200x300.JPG", "two_200x300.JPGIs a directory (os error 21)"],
        ]),
      "failed rows: " + JSON.stringify(rows),
    );
    const list = await dialog.locator(".done-failures-list").evaluate((el) => {
      const cs = getComputedStyle(el);
      return { fontSize: cs.fontSize, maxHeight: cs.maxHeight, overflowY: cs.overflowY };
    });
    assert(JSON.stringify(list) === '{"fontSize":"11px","maxHeight":"120px","overflowY":"auto"}', "list look: " + JSON.stringify(list));
    await dialog.getByText("OK", { exact: true }).click();
    assert((await dialog.count()) === 0, "OK closes the dialog");
  },

  async "a drop lists accepted files and outlines the list while dragging"(page) {
    await page.evaluate(() => window.__vellumoFakeHost.dragEnter());
    await page.locator(".tab-container[data-tab=crop] .image-list.drag-over").waitFor();
    // As the host sends it: the images, and the text file only counted.
    await page.evaluate(() => window.__vellumoFakeHost.drop(["/d/one_300x200.png", "/d/two_200x300.JPG"], { others: 1 }));
    await waitFor(async () => (await status(page)) === "2 images loaded; 1 file is not an image", "drop status");
    assert(JSON.stringify(await rowNames(page)) === '["one_300x200.png","two_200x300.JPG"]', "rows of the drop");
    assert((await page.locator(".image-list.drag-over").count()) === 0, "outline cleared");
    await page.keyboard.press("ArrowDown");
    assert((await page.locator(".row.selected .row-name").textContent()) === "two_200x300.JPG", "arrow key moves");
    assert(await page.getByText("Width: Max 200").isVisible(), "limits follow the selected image");
  },

  async "a picture that cannot be fetched leaves the canvas blank"(page) {
    await page.evaluate(() => window.__vellumoFakeHost.drop(["/d/one_300x200.png", "/d/gone_200x300.JPG"]));
    await waitFor(async () => (await status(page)) === "2 images loaded", "drop status");
    const painted = () =>
      page.evaluate(() => {
        const c = document.querySelector("[data-tab=crop] [data-testid=crop-canvas]");
        const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
        let n = 0;
        for (let i = 3; i < d.length; i += 4) if (d[i] !== 0) n++;
        return n;
      });
    await waitFor(async () => (await painted()) > 1000, "first picture drawn");
    await page.keyboard.press("ArrowDown");
    await waitFor(async () => (await painted()) === 0, "canvas cleared for the missing picture");
    // Without a picture the canvas takes no drags.
    const box = await page.locator("[data-tab=crop] [data-testid=crop-canvas]").boundingBox();
    await page.mouse.move(box.x + 20, box.y + 20);
    await page.mouse.down();
    await page.mouse.move(box.x + 90, box.y + 80, { steps: 4 });
    await page.mouse.up();
    assert(await checked(page, "Top-Left"), "no selection drawn on a blank canvas");
  },

  async "typing into spin boxes: fractions, a minus sign, a cleared field, a step at 0"(page) {
    await page.getByText("Choose an Image").click();
    await waitFor(async () => (await rowNames(page)).length === 1, "one row");
    const field = (start) => page.locator(`[data-tab=crop] input[aria-label^="${start}"]`);
    const retype = async (start, text) => {
      await field(start).click();
      await page.keyboard.press("Control+A");
      await page.keyboard.type(text);
    };
    await retype("Width:", "12.5");
    await page.keyboard.press("Tab");
    assert((await field("Width:").inputValue()) === "13", "a fraction rounds in a whole-number field");
    await field("Width:").click();
    await page.keyboard.press("Control+A");
    await page.keyboard.press("Backspace");
    assert((await field("Width:").inputValue()) === "", "the cleared field stays empty while typing");
    await page.keyboard.type("300");
    await page.keyboard.press("Enter");
    assert((await field("Width:").inputValue()) === "300", "cleared, then 300");
    await page.locator('[data-tab=crop] [data-label="Bottom-Right"]').click();
    await page.locator('[data-tab=crop] button[aria-label^="X :"][aria-label$="down"]').click();
    await page.locator('[data-tab=crop] input[aria-label^="Y :"]').hover();
    await page.mouse.wheel(0, 100);
    assert(await checked(page, "Bottom-Right"), "a step at 0 keeps the anchor");
    await page.locator("[data-tab=crop]").getByText("APPLY", { exact: true }).click();
    await page.getByRole("dialog").waitFor();
    await page.getByText("OK", { exact: true }).click();
    let sent = await page.evaluate(() => window.__single.at(-1));
    assert(JSON.stringify(sent.task).includes('"x1":700,"y1":300,"x2":1000,"y2":600'), "bottom-right: " + JSON.stringify(sent.task));

    await page.locator('[data-tab=crop] [data-label="Size constraints:"]').click();
    await retype("X :", "-");
    assert((await field("X :").inputValue()) === "-", "a minus sign can be typed");
    await page.keyboard.type("120");
    await page.keyboard.press("Tab");
    assert((await field("X :").inputValue()) === "-120", "negative position");
    assert(!(await checked(page, "Bottom-Right")), "a typed position is a custom one");
    await page.locator("[data-tab=crop]").getByText("APPLY", { exact: true }).click();
    await page.getByRole("dialog").waitFor();
    sent = await page.evaluate(() => window.__single.at(-1));
    assert(JSON.stringify(sent.task).includes('"x1":-120,"y1":0,"x2":180,"y2":300'), "custom: " + JSON.stringify(sent.task));
  },

  async "Space hands a preview larger than 5 MB to the preview page"(page, base) {
    await page.getByText("Choose an Image").click();
    await waitFor(async () => (await rowNames(page)).length === 1, "one row");
    await page.keyboard.press("Space");
    await waitFor(async () => (await status(page)) === "Ready", "preview ready");
    const created = await page.evaluate(() => [...window.__vellumoFakeHost.openWebviews.values()]);
    assert(created.length === 1 && created[0].title === "Crop Preview" && created[0].url === "/preview", "window created");
    // The preview page in the same origin reads the hand-off slot.
    const preview = await page.context().newPage();
    await preview.goto(base + "/preview");
    const img = preview.getByAltText("Crop preview");
    await img.waitFor();
    assert((await img.getAttribute("src")).length === big.length, "the whole picture arrived");
    assert(await img.evaluate((el) => el.complete && el.naturalWidth === 1920), "picture decodes");
    await preview.keyboard.press("Escape");
    assert(await preview.evaluate(() => window.__vellumoFakeHost.closed), "Escape closes the window");
    // Space in the main window again closes it.
    await page.keyboard.press("Space");
    await waitFor(() => page.evaluate(() => window.__vellumoFakeHost.openWebviews.size === 0), "closed by Space");
  },

  async "keys typed in fields stay there; Space twice quickly opens no preview"(page) {
    await page.getByText("Choose an Image").click();
    await waitFor(async () => (await rowNames(page)).length === 1, "one row");
    const asked = () => page.evaluate(() => window.__vellumoFakeHost.calls.filter((c) => c.name === "get_crop_preview").length);
    const search = page.locator("[data-tab=crop] input.search");
    await search.click();
    await page.keyboard.type("été à");
    assert((await search.inputValue()) === "été à", "the blank stays in the search field: " + (await search.inputValue()));
    await page.keyboard.press("Control+A");
    await page.keyboard.press("Backspace");
    await page.locator('[data-tab=crop] input[aria-label^="Width:"]').click();
    await page.keyboard.press("Space");
    await page.keyboard.press("Escape");
    assert((await asked()) === 0, "no preview asked for from a field");
    // The preview takes 300 ms to make; the second press comes while it is being made.
    await page.evaluate(() =>
      window.__vellumoFakeHost.setReply("get_crop_preview", () => new Promise((r) => setTimeout(() => r("data:image/png;base64,AA"), 300))),
    );
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press("Space");
    assert((await page.locator("[data-tab=crop] .preview-note").textContent()) === "Preview being made…", "the note at once");
    await page.waitForTimeout(60);
    await page.keyboard.press("Space");
    await page.waitForTimeout(800);
    assert((await asked()) === 1, "one preview asked for");
    assert((await page.evaluate(() => window.__vellumoFakeHost.openWebviews.size)) === 0, "no preview window after its answer");
    assert((await page.locator("[data-tab=crop] .preview-note").count()) === 0, "the note gone");
    assert((await status(page)) === "Ready", "status");
  },

  async "watermark: choose, see it drawn, drag it, fade it with the wheel, APPLY on all"(page) {
    await page.getByText("WATERMARK", { exact: true }).click();
    const tab = page.locator("[data-tab=merge]");
    await tab.getByText("Choose Base Image").click();
    await tab.locator('[data-label="All in the Folder"]').click();
    await waitFor(async () => (await status(page)) === "3 images loaded", "folder loaded");
    await page.evaluate(() => (window.__nextDialog = "/marks/logo_400x200.png"));
    await tab.getByText("Choose Watermark").click();
    await waitFor(async () => (await status(page)) === "Watermark: logo_400x200.png", "watermark chosen");
    const dialogs = await page.evaluate(() => window.__dialogs);
    assert(JSON.stringify(dialogs) === '[{},{}]', "no folder remembered yet: " + JSON.stringify(dialogs));
    assert((await tab.locator(".badge").textContent()) === "MASTER", "master badge");

    // The canvas's own fit of the 1000 × 600 master; the default box is 300 × 150 at (700, 450).
    const canvas = tab.locator("[data-testid=wm-canvas]");
    const fit = await canvas.evaluate((c) => {
      const scale = Math.min(c.width / 1000, c.height / 600);
      return { scale, ox: Math.round((c.width - Math.round(1000 * scale)) / 2), oy: Math.round((c.height - Math.round(600 * scale)) / 2) };
    });
    const pixel = (x, y) =>
      canvas.evaluate((c, [x, y]) => [...c.getContext("2d").getImageData(x, y, 1, 1).data], [fit.ox + x * fit.scale, fit.oy + y * fit.scale].map(Math.round));
    // The oval's left half is dark red, its right half white.
    const red = (p) => p[0] > 120 && p[1] < 60 && p[2] < 70;
    await waitFor(async () => red(await pixel(770, 525)), "watermark drawn at the lower-right corner");

    const box = await canvas.boundingBox();
    const at = (x, y) => [box.x + fit.ox + x * fit.scale, box.y + fit.oy + y * fit.scale];
    await page.mouse.move(...at(850, 525));
    assert((await canvas.evaluate((c) => c.style.cursor)) === "grab", "grab cursor over the box");
    await page.mouse.down();
    const [sx, sy] = at(850, 525);
    await page.mouse.move(sx - 200, sy - 100, { steps: 8 });
    await page.mouse.up();
    const x = Math.round(700 - 200 / fit.scale);
    const y = Math.round(450 - 100 / fit.scale);
    const pct = (v, side) => Math.round((v / side) * 10000) / 100;
    assert((await tab.locator('input[aria-label="X % : max 100 %"]').inputValue()) === String(pct(x, 1000)), "X % follows the drag");
    assert((await tab.locator('input[aria-label="Y % : max 100 %"]').inputValue()) === String(pct(y, 600)), "Y % follows the drag");
    assert(!(await tab.locator('[data-label="Bottom-Right"] .check').getAttribute("aria-checked").then((v) => v === "true")), "dragging frees the anchor");
    await waitFor(async () => red(await pixel(x + 70, y + 75)), "watermark drawn where it was dragged");

    await page.mouse.move(...at(500, 300));
    await page.mouse.wheel(0, 100);
    await page.mouse.wheel(0, 100);
    await waitFor(async () => (await tab.locator('input[aria-label="Opacity %"]').inputValue()) === "90", "wheel fades by 5 per step");

    await tab.getByText("APPLY", { exact: true }).click();
    await page.getByRole("dialog").waitFor();
    assert((await page.locator(".done-number").textContent()) === "3", "dialog shows the count");
    assert((await status(page)) === "3 of 3 images merged", "bulk status");
    const sent = await page.evaluate(() => window.__log[0]);
    assert(sent.outputFolder === "/pics/mrg_pics", "output folder");
    // Each image: 30 % of its width, the watermark's 2 : 1, the dragged percentages of its own size.
    const want = [
      ["/pics/wide_1000x600.png", 1000, 600],
      ["/pics/mid_800x400.png", 800, 400],
      ["/pics/small_640x480.png", 640, 480],
    ].map(([path, W, H]) => {
      const w = Math.round(0.3 * W);
      const h = Math.round(w / 2);
      const px = Math.min(Math.max(Math.round((pct(x, 1000) / 100) * W), 0), W - w);
      const py = Math.min(Math.max(Math.round((pct(y, 600) / 100) * H), 0), H - h);
      return { base_path: path, wm_path: "/marks/logo_400x200.png", wm_w: w, wm_h: h, x: px, y: py, opacity: 0.9 };
    });
    const got = sent.tasks.map(({ base_path, wm_path, wm_w, wm_h, x, y, opacity }) => ({ base_path, wm_path, wm_w, wm_h, x, y, opacity }));
    assert(JSON.stringify(got) === JSON.stringify(want), "tasks: " + JSON.stringify(got) + " wanted " + JSON.stringify(want));
    await page.getByText("OK", { exact: true }).click();

    // Choosing the watermark again fetches both pictures again; the photograph stays on screen meanwhile.
    await page.evaluate(() => {
      const c = document.querySelector("[data-tab=merge] [data-testid=wm-canvas]");
      window.__blank = 0;
      window.__sampling = true;
      const look = () => {
        if (c.getContext("2d").getImageData(c.width / 2, c.height / 2, 1, 1).data[3] === 0) window.__blank++;
        if (window.__sampling) requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
      window.__nextDialog = "/marks/logo_400x200.png";
    });
    const fetched = await page.evaluate(() => window.__vellumoFakeHost.calls.filter((c) => c.name === "get_image_data_url").length);
    await tab.getByText("logo_400x200.png", { exact: true }).click();
    await waitFor(
      () => page.evaluate((n) => window.__vellumoFakeHost.calls.filter((c) => c.name === "get_image_data_url").length > n, fetched),
      "the watermark fetched again",
    );
    await page.waitForTimeout(500);
    const blank = await page.evaluate(() => ((window.__sampling = false), window.__blank));
    assert(blank === 0, `the photograph blinked out for ${blank} frames`);
  },

  async "preview page without a picture shows No preview"(page, base) {
    await page.goto(base + "/preview");
    await page.getByText("No preview").waitFor();
    await page.keyboard.press("Space");
    assert(await page.evaluate(() => window.__vellumoFakeHost.closed), "Space closes it");
  },

  async "reduce: a folder to WebP at -50 %, bulk, with the records the host receives"(page) {
    await page.getByText("REDUCE / RESIZE", { exact: true }).click();
    const tab = page.locator(".tab-container[data-tab=reduce]");
    await tab.getByText("Choose Image", { exact: true }).click();
    await tab.locator('[data-label="All in the Folder"]').click();
    await waitFor(async () => (await status(page)) === "3 images loaded", "folder loaded");
    const apply = tab.getByText("APPLY", { exact: true });
    assert(await apply.isDisabled(), "nothing to change yet");
    // The preview is the chosen picture, contained: 1000 × 600 keeps its ratio.
    const preview = tab.locator("[data-testid=reduce-preview]");
    await preview.waitFor();
    const shown = await preview.boundingBox();
    assert(Math.abs(shown.width / shown.height - 1000 / 600) < 0.02, "contained: " + JSON.stringify(shown));
    await tab.locator('[data-label="WebP"]').click();
    const resize = tab.locator('input[aria-label="Resize %"]');
    await resize.click();
    await page.keyboard.press("Control+A");
    await page.keyboard.type("-50");
    await page.keyboard.press("Tab");
    assert(await tab.locator('input[aria-label="Width px"]').isDisabled(), "a percentage locks the width");
    await apply.click();
    await page.getByRole("dialog").waitFor();
    assert((await page.locator(".done-number").textContent()) === "3", "dialog shows the count");
    assert((await status(page)) === "3 of 3 images reduced", "bulk status");
    const sent = await page.evaluate(() => window.__log);
    const task = (stem, w, h) => ({
      src_path: `/pics/${stem}_${w}x${h}.png`,
      save_path: `/pics/rds_pics/${stem}_${w}x${h}.webp`,
      resize_pct: -50,
      resize_w: 0,
      resize_h: 0,
      keep_ratio: true,
      quality_pct: 0,
      output_format: "webp",
      upright: true, // the Photos switches of new settings
      keep_metadata: true,
      keep_dates: true,
    });
    const want = [
      {
        tasks: [task("wide", 1000, 600), task("mid", 800, 400), task("small", 640, 480)],
        keepOriginal: true,
        outputFolder: "/pics/rds_pics",
      },
    ];
    assert(JSON.stringify(sent) === JSON.stringify(want), "records sent: " + JSON.stringify(sent));
    // A picture the web view cannot show (a TIFF here) gives the placeholder, not an empty frame.
    await page.getByRole("button", { name: "OK" }).click();
    await tab.locator('[data-label="All in the Folder"]').click();
    await page.evaluate(() => window.__vellumoFakeHost.drop(["/d/scan_300x200.tiff"]));
    await waitFor(async () => (await status(page)) === "1 image loaded", "drop status");
    await tab.getByText("No preview").waitFor();
    assert((await preview.count()) === 0, "no picture left from before");
  },

  async "originals replaced: Undo in the completion dialog and in Settings, the Trash switch"(page) {
    const tab = page.locator(".tab-container[data-tab=crop]");
    await page.getByText("Choose an Image").click();
    await tab.locator('[data-label="All in the Folder"]').click();
    await waitFor(async () => (await status(page)) === "3 images loaded", "folder loaded");
    await tab.locator('[data-label="Keep original files"]').click();
    await tab.getByText("APPLY").click();
    const dialog = page.getByRole("dialog");
    await dialog.waitFor();
    const sent = await page.evaluate(() => window.__log.at(-1));
    assert(sent.keepOriginal === false && sent.trash === true, "trash sent: " + JSON.stringify({ ...sent, tasks: undefined }));
    // Undo sits beside OK, in the same look.
    const buttons = await dialog.locator(".done-buttons button").allTextContents();
    assert(JSON.stringify(buttons) === JSON.stringify(["Undo", "OK"]), "dialog buttons: " + JSON.stringify(buttons));
    const look = (b) => b.evaluate((el) => getComputedStyle(el).fontSize + " " + getComputedStyle(el).borderRadius);
    assert((await look(dialog.getByText("Undo"))) === (await look(dialog.getByText("OK"))), "Undo looks like OK");
    await dialog.getByText("Undo").click();
    await waitFor(async () => (await status(page)) === "Restored 3 originals", "undo status");
    assert((await dialog.count()) === 0, "dialog closed");

    // Another batch: Settings offers to undo it, until it is undone.
    await tab.getByText("APPLY").click();
    await dialog.getByText("OK").click();
    await page.getByText("SETTINGS", { exact: true }).click();
    const card = page.locator("section.card.originals");
    await card.getByText("Undo last batch").waitFor();
    assert((await card.locator(".hint").textContent()) === "3 originals, replaced 2025-06-01 12:00", "hint");
    await card.getByText("Undo last batch").click();
    await waitFor(async () => (await status(page)) === "Restored 3 originals", "undo from Settings");
    await waitFor(async () => (await card.getByText("Undo last batch").count()) === 0, "button gone");

    // The switch off: the originals are overwritten as before, and nothing is offered.
    await card.locator('[data-label="Move replaced originals to the Trash"]').click();
    await page.getByText("CROP", { exact: true }).click();
    await tab.getByText("APPLY").click();
    await dialog.waitFor();
    assert(!("trash" in (await page.evaluate(() => window.__log.at(-1)))), "no trash sent");
    assert((await dialog.getByText("Undo").count()) === 0, "no Undo offered");
  },

  async "accessibility: every tab, filled, and the completion dialog, light, dark and dark plain, have no serious or critical findings"(page) {
    const found = [];
    // Each look switches one setting on from the one before.
    for (const [theme, setting] of [["light", null], ["dark", "Dark mode"], ["dark plain", "Plain theme"]]) {
      if (setting) {
        await page.getByText("SETTINGS", { exact: true }).click();
        await page.locator(`[data-label="${setting}"]`).click();
      }
      for (const label of TAB_LABELS) {
        await page.getByText(label, { exact: true }).click();
        if (label !== "SETTINGS" && theme === "light") {
          await page.evaluate((p) => window.__vellumoFakeHost.drop(p), PICS);
          await waitFor(async () => (await page.locator(".tab-container:not([hidden]) .row").count()) === 3, label + " filled");
        }
        for (const f of await axeFindings(page)) found.push(`${theme} ${label}: ${f}`);
      }
      await page.getByText("CROP", { exact: true }).click();
      await page.locator("[data-tab=crop] .apply").click();
      await page.getByRole("dialog").waitFor();
      for (const f of await axeFindings(page)) found.push(`${theme} dialog: ${f}`);
      await page.keyboard.press("Escape");
      await waitFor(async () => (await page.getByRole("dialog").count()) === 0, "dialog closed");
    }
    assert(found.length === 0, "accessibility findings:\n" + found.join("\n"));
  },

  async "presets and crop ratios: the ratio holds through the handles and the keyboard, a preset is saved and applied from the keyboard, no axe findings, the card fits at 800 × 500"(page) {
    await page.evaluate((p) => window.__vellumoFakeHost.drop(p), PICS);
    await waitFor(async () => (await rowNames(page)).length === 3, "three rows");
    const tab = page.locator("[data-tab=crop]");
    const field = (start) => tab.locator(`input.spin-field[aria-label^="${start}"]`);
    const size = async () => [await field("Width").inputValue(), await field("Height").inputValue()].join(" × ");
    await tab.getByRole("combobox", { name: "Ratio" }).selectOption("1:1");
    assert((await size()) === "600 × 600", "largest square of 1000 × 600: " + (await size()));

    // The lower right handle dragged up and left: still square, smaller, the upper left corner where it was.
    const canvas = tab.locator("[data-testid=crop-canvas]");
    await waitFor(async () => !!(await canvas.getAttribute("data-picture")), "picture shown");
    await waitFor(() => canvas.evaluate((c) => c.getContext("2d").getImageData(c.width >> 1, c.height >> 1, 1, 1).data[3] === 255), "picture drawn");
    const box = await canvas.boundingBox();
    const k = Math.min(box.width / 1000, box.height / 600);
    const ox = box.x + (box.width - 1000 * k) / 2, oy = box.y + (box.height - 600 * k) / 2;
    // The square fills the height, so its corner sits on the canvas's lower edge: taken a little inside it.
    await page.mouse.move(ox + 600 * k - 3, oy + 600 * k - 3);
    await page.mouse.down();
    await page.mouse.move(ox + 450 * k, oy + 500 * k, { steps: 4 });
    await page.mouse.up();
    const [w, h] = (await size()).split(" × ").map(Number);
    assert(w === h && w >= 440 && w <= 460, "square after the drag: " + (await size()));
    assert((await field("X").inputValue()) === "0" && (await field("Y").inputValue()) === "0", "corner kept");

    // From the keyboard: the arrows move it, Ctrl and an arrow resize it with the ratio held.
    await canvas.focus();
    await page.keyboard.press("Shift+ArrowRight");
    await page.keyboard.press("ArrowDown");
    assert((await field("X").inputValue()) === "10" && (await field("Y").inputValue()) === "1", "moved by the arrows");
    await page.keyboard.press("Control+ArrowRight");
    assert((await size()) === `${w + 1} × ${w + 1}`, "Ctrl+ArrowRight grows it square: " + (await size()));
    assert((await rowNames(page)).length === 3 && (await tab.locator(".row.selected .row-name").textContent()) === "wide_1000x600.png", "the list kept its row");

    // Saved as a preset from the keyboard, then changed, then applied from the card.
    await tab.getByRole("button", { name: "Presets" }).focus();
    await page.keyboard.press("Enter");
    const card = page.getByRole("dialog", { name: "Crop presets" });
    await card.waitFor();
    const findings = await axeFindings(page);
    assert(findings.length === 0, "presets card:\n" + findings.join("\n"));
    await page.keyboard.press("Enter"); // "Save preset…" has the focus
    await page.keyboard.type("Square");
    const named = await axeFindings(page);
    assert(named.length === 0, "name field:\n" + named.join("\n"));
    await page.keyboard.press("Enter");
    await card.getByRole("button", { name: "Square", exact: true }).waitFor();
    await page.keyboard.press("Escape");
    await waitFor(async () => (await page.getByRole("dialog").count()) === 0, "card closed");
    assert(await page.evaluate(() => document.activeElement?.textContent === "Presets"), "focus back on Presets");
    await tab.getByRole("combobox", { name: "Ratio" }).selectOption("16:9");
    assert((await size()) === "1000 × 563", "16:9: " + (await size()));
    await tab.getByRole("button", { name: "Presets" }).click();
    await card.getByRole("button", { name: "Square", exact: true }).click();
    assert((await size()) === `${w + 1} × ${w + 1}`, "the preset's size back: " + (await size()));
    assert((await tab.getByRole("combobox", { name: "Ratio" }).inputValue()) === "1:1", "the preset's ratio back");

    // At the smallest window the card and all its buttons are inside it.
    await page.setViewportSize({ width: 800, height: 500 });
    await tab.getByRole("button", { name: "Presets" }).click();
    await card.getByRole("button", { name: "Rename \"Square\"" }).click();
    const outside = await card.evaluate((el) =>
      [...el.querySelectorAll("button, input")].filter((b) => {
        const r = b.getBoundingClientRect();
        return r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight;
      }).map((b) => b.textContent),
    );
    assert(outside.length === 0, "outside the window at 800 × 500: " + outside);
  },

  async "keyboard only: Tab reaches the checkboxes, anchors, formats and list; Space and the arrows operate them; the dialog keeps the focus"(page) {
    await page.evaluate((p) => window.__vellumoFakeHost.drop(p), PICS);
    await waitFor(async () => (await rowNames(page)).length === 3, "three rows");
    // Tab from the start of the page until the focus is on the named control (at most 80 stops).
    const tabTo = async (role, name) => {
      for (let i = 0; i < 80; i++) {
        await page.keyboard.press("Tab");
        const at = await page.evaluate(() => {
          const el = document.activeElement;
          const by = el?.getAttribute("aria-labelledby");
          return { role: el?.getAttribute("role") ?? el?.tagName.toLowerCase(), name: el?.getAttribute("aria-label") ?? (by ? document.getElementById(by)?.textContent : el?.textContent) };
        });
        if (at.role === role && at.name === name) return;
      }
      throw new Error(`Tab never reached the ${role} ${name}`);
    };
    const state = (sel) => page.locator(sel).getAttribute("aria-checked");
    await tabTo("checkbox", "All in the Folder");
    await tabTo("listbox", "Images");
    await page.keyboard.press("ArrowDown");
    assert((await page.locator("[data-tab=crop] .row.selected .row-name").textContent()) === "mid_800x400.png", "the arrows move in the focused list");
    await tabTo("radio", "Top-Left");
    await page.keyboard.press("ArrowRight");
    assert((await state('[data-tab=crop] [data-label="Top-Right"] .check')) === "true", "ArrowRight picks the next anchor");
    await tabTo("checkbox", "Keep original files");
    const before = await state('[data-tab=crop] [data-label="Keep original files"] .check');
    await page.keyboard.press(" ");
    assert((await state('[data-tab=crop] [data-label="Keep original files"] .check')) !== before, "Space toggles Keep original files");
    await page.keyboard.press(" ");
    await tabTo("button", "APPLY");
    await page.keyboard.press("Enter");
    await page.getByRole("dialog").waitFor();
    assert(await page.evaluate(() => document.activeElement?.textContent === "OK"), "the dialog takes the focus");
    await page.keyboard.press("Tab");
    assert(await page.evaluate(() => !!document.activeElement?.closest("[role=dialog]")), "Tab stays in the dialog");
    await page.keyboard.press(" ");
    await page.keyboard.press("Escape");
    await waitFor(async () => (await page.getByRole("dialog").count()) === 0, "Escape closes the dialog");
    assert((await page.evaluate(() => window.__vellumoFakeHost.openWebviews.size)) === 0, "Space over the dialog opened no preview");

    // The reduce tab's output format is a radio group the arrows walk.
    await page.getByText("REDUCE / RESIZE", { exact: true }).click();
    await page.evaluate((p) => window.__vellumoFakeHost.drop(p), PICS);
    await waitFor(async () => (await page.locator("[data-tab=reduce] .row").count()) === 3, "reduce filled");
    await page.locator("[data-tab=reduce] .apply").focus();
    const formats = page.locator("[data-tab=reduce] [role=radiogroup][aria-label='Output format'] [role=radio]");
    const picked = async () => (await formats.evaluateAll((rs) => rs.findIndex((r) => r.getAttribute("aria-checked") === "true")));
    const start = await picked();
    await formats.nth(start).focus();
    await page.keyboard.press("ArrowDown");
    assert((await picked()) === (start + 1) % (await formats.count()), "ArrowDown picks the next format");
  },

  async "at 800 × 500 every control of every tab can be reached and hit, tab labels stay on one line, list names stay readable"(page) {
    await page.setViewportSize({ width: 800, height: 500 });
    const problems = [];
    for (const label of TAB_LABELS) {
      await page.getByText(label, { exact: true }).click();
      if (label !== "SETTINGS") {
        await page.evaluate((p) => window.__vellumoFakeHost.drop(p), PICS);
        await waitFor(async () => (await page.locator(".tab-container:not([hidden]) .row").count()) === 3, label + " filled");
      }
      const found = await page.evaluate(() => {
        const out = [];
        const shown = document.querySelector(".tab-container:not([hidden])");
        const controls = shown.querySelectorAll("button:not([tabindex='-1']), input, select, [role=checkbox], [role=radio], [role=switch], [role=option], .group-box, .card");
        for (const el of controls) {
          el.scrollIntoView({ block: "nearest", inline: "nearest" });
          const r = el.getBoundingClientRect();
          const name = el.getAttribute("aria-label") ?? el.textContent.trim().slice(0, 30) ?? el.className;
          if (r.left < -0.5 || r.top < -0.5 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5) {
            out.push(`${name}: outside the window ${JSON.stringify([r.left, r.top, r.right, r.bottom].map(Math.round))}`);
            continue;
          }
          if (el.matches(".group-box, .card")) continue;
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          if (!hit || !(el.contains(hit) || hit.contains(el) || hit.closest("[data-label]") === el.closest("[data-label]")))
            out.push(`${name}: covered by ${hit?.className}`);
        }
        for (const t of document.querySelectorAll(".tab-text"))
          if (t.getClientRects().length > 1 || t.getBoundingClientRect().height > 20) out.push(`tab ${t.textContent} wraps`);
        for (const n of shown.querySelectorAll(".row-name"))
          if (n.scrollWidth > n.clientWidth) out.push(`list name ${n.textContent} cut to ${n.clientWidth} px`);
        return out;
      });
      for (const p of found) problems.push(`${label}: ${p}`);
    }
    assert(problems.length === 0, "at 800 × 500:\n" + problems.join("\n"));
  },

  async "theme switches apply at once and persist"(page) {
    await page.getByText("SETTINGS", { exact: true }).click();
    const bg = () => page.evaluate(() => getComputedStyle(document.querySelector(".frame")).backgroundColor);
    assert((await bg()) === "rgb(244, 244, 244)", "light neomorphic");
    await page.locator('[data-label="Dark mode"]').click();
    assert((await bg()) === "rgb(43, 43, 43)", "dark neomorphic");
    await page.locator('[data-label="Plain theme"]').click();
    assert((await bg()) === "rgb(32, 32, 32)", "dark plain");
    await waitFor(
      () => page.evaluate(() => window.__vellumoFakeHost.files["settings.json"]?.plainTheme === true),
      "saved",
    );
    await page.evaluate(() => sessionStorage.setItem("fakeStore", JSON.stringify(window.__vellumoFakeHost.files)));
    await page.reload();
    await waitFor(async () => (await bg()) === "rgb(32, 32, 32)", "restored after restart");
    await page.getByText("SETTINGS", { exact: true }).click();
    await page.locator('[data-label="Auto mode (time-based)"]').click();
    const dim = await page.locator('[data-label="Dark mode"]').evaluate((el) => getComputedStyle(el).opacity);
    assert(dim === "0.4", "Dark mode locked while auto mode is on");
  },

  async "Photos card: switches in the Appearance look; upright on lists and draws a tagged photo turned"(page) {
    await page.getByText("SETTINGS", { exact: true }).click();
    const card = page.locator("section.card.photos");
    assert((await card.locator(".card-title").textContent()) === "Photos", "card title");
    const labels = await card.locator(".setting-row").allTextContents();
    assert(
      JSON.stringify(labels) ===
        JSON.stringify(["Turn photos upright (camera orientation)", "Keep colour profile and camera data", "Keep file dates", "Keep JPEG quality where nothing changes"]),
      "rows: " + JSON.stringify(labels),
    );
    // Each row looks like an Appearance row: same text, box, spacing; the card like the other cards.
    const look = (row) =>
      row.evaluate((el) => {
        const cs = getComputedStyle(el);
        const box = el.querySelector(".check").getBoundingClientRect();
        return [cs.fontSize, cs.color, cs.gap, cs.cursor, Math.round(box.width), Math.round(box.height), Math.round(el.getBoundingClientRect().height)].join(" ");
      });
    const plain = await look(page.locator('[data-label="Plain theme"]'));
    for (const label of labels) assert((await look(page.locator(`[data-label="${label}"]`))) === plain, label + " looks like an Appearance row");
    const cardLook = (sel) => page.locator(sel).evaluate((el) => ["background", "boxShadow", "borderRadius", "padding"].map((k) => getComputedStyle(el)[k]).join(" | "));
    assert((await cardLook("section.card.photos")) === (await cardLook("section.card.appearance")), "card look");
    // Every row on one line at the narrowest window the page allows.
    await page.setViewportSize({ width: 740, height: 620 });
    const heights = await card.locator(".setting-row").evaluateAll((rows) => rows.map((r) => r.getBoundingClientRect().height));
    assert(heights.every((h) => h === heights[0]), "rows of one height at 740 px: " + heights);
    await page.setViewportSize({ width: 1400, height: 620 });

    // New settings start with the switches on; the colour one is switched off here so the task below shows
    // the upright switch's field alone.
    const upright = page.locator('[data-label="Turn photos upright (camera orientation)"]');
    const keep = page.locator('[data-label="Keep colour profile and camera data"]');
    const dates = page.locator('[data-label="Keep file dates"]');
    for (const row of [upright, keep, dates]) assert((await row.locator(".check").getAttribute("aria-checked")) === "true", "on by default");
    // The JPEG block switch is asked for: off in new settings.
    assert((await page.locator('[data-label="Keep JPEG quality where nothing changes"] .check').getAttribute("aria-checked")) === "false", "JPEG blocks off by default");
    await keep.click();
    await waitFor(() => page.evaluate(() => window.__vellumoFakeHost.files["settings.json"]?.keepPhotoData === false), "saved");

    // A photo stored 600 × 400 (its dark quarter upper-left) and tagged to be turned a quarter clockwise.
    await page.getByText("CROP", { exact: true }).click();
    await page.evaluate(() => window.__vellumoFakeHost.drop(["/d/phone_600x400_o6.png"]));
    await waitFor(async () => (await status(page)) === "1 image loaded", "drop status");
    const info = await page.evaluate(() => window.__vellumoFakeHost.calls.filter((c) => c.name === "get_image_info").at(-1).args);
    assert(JSON.stringify(info) === '{"path":"/d/phone_600x400_o6.png","upright":true}', "asked upright: " + JSON.stringify(info));
    assert((await page.locator("[data-tab=crop] .row").textContent()).includes("400×600"), "listed at its upright size");
    assert(await page.getByText("Width: Max 400").isVisible(), "limits of the upright photo");
    // Upright, the stored upper-left quarter is the upper-right one: 200 … 400 across, 0 … 300 down.
    const canvas = page.locator("[data-tab=crop] [data-testid=crop-canvas]");
    const light = (x, y) =>
      canvas.evaluate((c, [x, y]) => {
        const k = Math.min(c.width / 400, c.height / 600);
        const ox = (c.width - 400 * k) / 2, oy = (c.height - 600 * k) / 2;
        const d = c.getContext("2d").getImageData(Math.round(ox + x * k), Math.round(oy + y * k), 1, 1).data;
        return d[3] === 255 ? d[0] + d[1] + d[2] : -1;
      }, [x, y]);
    await waitFor(async () => (await light(300, 450)) > 0, "picture drawn");
    const [dark, below, left] = [await light(300, 150), await light(300, 450), await light(100, 450)];
    assert(dark < below * 0.6 && left > dark / 0.6, `dark quarter at the upper right: ${dark} ${below} ${left}`);

    // APPLY sends the rectangle in upright pixels with the switch's field, and nothing for the other switch.
    await page.locator("[data-tab=crop]").getByText("APPLY", { exact: true }).click();
    await page.getByRole("dialog").waitFor();
    await page.getByText("OK", { exact: true }).click();
    const task = await page.evaluate(() => window.__single.at(-1).task);
    assert(
      JSON.stringify(task) === '{"src_path":"/d/phone_600x400_o6.png","x1":0,"y1":0,"x2":200,"y2":300,"save_path":"/d/crp_pics/phone_600x400_o6.png","upright":true,"keep_dates":true}',
      "task: " + JSON.stringify(task),
    );

    // Switched off again: listed as stored, and the crop starts over in that frame.
    await page.getByText("SETTINGS", { exact: true }).click();
    await upright.click();
    await page.getByText("CROP", { exact: true }).click();
    await waitFor(async () => (await page.locator("[data-tab=crop] .row").textContent()).includes("600×400"), "listed as stored");
    assert(await page.getByText("Width: Max 600").isVisible(), "limits of the stored photo");
  },
};

const isMain = process.argv[1] === fileURLToPath(import.meta.url);
if (isMain) {
  const { server, base } = await startServer();
  let passed = 0;
  let failed = 0;
  // VELLUMO_BROWSER_ONLY=words runs only the tests whose names contain them.
  const only = process.env.VELLUMO_BROWSER_ONLY;
  for (const [name, fn] of Object.entries(tests).filter(([n]) => !only || n.includes(only))) {
    const { context, close } = await launch();
    const page = context.pages()[0] ?? (await context.newPage());
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    try {
      await page.goto(base + "/");
      // Host events sent before the page has subscribed would be lost (a drag's outline never shown): each
      // check starts once the page says it is ready.
      await page.waitForFunction(() => document.documentElement.dataset.ready === "true");
      await fn(page, base);
      if (errors.length) throw new Error("page error: " + errors.join("; "));
      passed++;
      console.log(`ok   ${name}`);
    } catch (e) {
      failed++;
      console.log(`FAIL ${name}\n     ${e?.stack ?? e}`);
    }
    await close();
  }
  server.close();
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}
