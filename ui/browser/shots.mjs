// Screenshots for looking at the page: crop tab with images, reduce tab with images and PDF chosen, and the
// settings tab, in all four looks; then a bulk job under way and a completion dialog with failures; last the
// Photos card switched on and a turned photo shown upright.
import { mkdirSync } from "node:fs";
import { launch, startServer } from "./run.mjs";

const out = process.argv[2] ?? "/tmp/vellumo-shots";
mkdirSync(out, { recursive: true });
const { server, base } = await startServer();
const { context, close } = await launch();
const page = context.pages()[0] ?? (await context.newPage());
await page.goto(base + "/");
await page.getByText("Choose an Image").click();
await page.locator('[data-tab=crop] [data-label="All in the Folder"]').click();
await page.getByText("3 images loaded").waitFor();
await page.getByText("REDUCE / RESIZE", { exact: true }).click();
const reduce = page.locator("[data-tab=reduce]");
await reduce.getByText("Choose Image", { exact: true }).click();
await reduce.locator('[data-label="All in the Folder"]').click();
await page.getByText("3 images loaded").waitFor();
await reduce.locator('[data-label="PDF"]').click();
await page.waitForTimeout(300);
for (const theme of ["light", "dark"])
  for (const style of ["neomorphic", "plain"]) {
    await page.evaluate(([t, s]) => {
      document.documentElement.dataset.theme = t;
      document.documentElement.dataset.style = s;
    }, [theme, style]);
    await page.getByText("CROP", { exact: true }).click();
    await page.waitForTimeout(100);
    await page.screenshot({ path: `${out}/crop-${theme}-${style}.png` });
    await page.getByText("REDUCE / RESIZE", { exact: true }).click();
    await page.waitForTimeout(100);
    await page.screenshot({ path: `${out}/reduce-${theme}-${style}.png` });
    await page.getByText("SETTINGS", { exact: true }).click();
    await page.screenshot({ path: `${out}/settings-${theme}-${style}.png` });
  }
await page.getByText("CROP", { exact: true }).click();
await page.evaluate(() => {
  document.documentElement.dataset.theme = "light";
  document.documentElement.dataset.style = "neomorphic";
});
await page.locator("[data-tab=crop]").getByText("APPLY", { exact: true }).click();
await page.getByRole("dialog").waitFor();
await page.screenshot({ path: `${out}/dialog-light-neomorphic.png` });
await page.getByText("OK", { exact: true }).click();
// A bulk job a third done, held there with a minute gone (the page's clock is moved on), then a finished one
// with failures.
await page.evaluate(() => {
  const real = performance.now.bind(performance);
  let skew = 0;
  performance.now = () => real() + skew;
  window.__skew = (ms) => (skew += ms);
});
const many = Array.from({ length: 40 }, (_, i) => `/pics/photo${String(i).padStart(2, "0")}_1000x600.png`);
await page.locator('[data-tab=crop] [data-label="All in the Folder"]').click(); // off: a drop lists the dropped files
await page.evaluate((paths) => window.__vellumoFakeHost.drop(paths), many);
await page.getByText("40 images loaded").waitFor();
for (const theme of ["light", "dark"])
  for (const style of ["neomorphic", "plain"]) {
    await page.evaluate(([t, s]) => {
      document.documentElement.dataset.theme = t;
      document.documentElement.dataset.style = s;
    }, [theme, style]);
    await page.evaluate(() => {
      const h = window.__vellumoFakeHost;
      h.setBulk(null);
      h.setReply("crop_bulk", () => new Promise((r) => (window.__finish = r)));
    });
    await page.getByRole("button", { name: "APPLY", exact: true }).click();
    await page.evaluate(async () => {
      const h = window.__vellumoFakeHost;
      await new Promise((r) => setTimeout(r, 50));
      h.hostEmit("batch-progress", { done: 0, failed: 0, total: 40 });
      await new Promise((r) => setTimeout(r, 50));
      window.__skew(60000);
      h.hostEmit("batch-progress", { done: 12, failed: 1, total: 40 });
    });
    await page.getByText("Cropping… 13 / 40").waitFor();
    await page.waitForTimeout(400);
    await page.screenshot({ path: `${out}/progress-${theme}-${style}.png` });
    await page.getByText("Cancel", { exact: true }).click();
    await page.evaluate(() => window.__finish(12));
    await page.getByText("Cancelled: 12 of 40 images cropped").waitFor();
    const failures = Object.fromEntries(
      [3, 8, 9, 17, 21, 30].map((i) => [many[i], i % 2 ? "Permission denied (os error 13)" : "No space left on device (os error 28)"]),
    );
    await page.evaluate((f) => window.__vellumoFakeHost.setBulk({ msPerTask: 1, failures: f }), failures);
    await page.getByRole("button", { name: "APPLY", exact: true }).click();
    await page.getByRole("dialog").waitFor();
    await page.waitForTimeout(200);
    await page.screenshot({ path: `${out}/dialog-failures-${theme}-${style}.png` });
    await page.getByText("OK", { exact: true }).click();
  }
// The watermark tab with a tilted, mirrored, half-transparent watermark on the folder's first image.
await page.getByText("WATERMARK", { exact: true }).click();
const wm = page.locator("[data-tab=merge]");
await wm.getByText("Choose Base Image").click();
await wm.locator('[data-label="All in the Folder"]').click();
await page.getByText("3 images loaded").waitFor();
await page.evaluate(() => (window.__nextDialog = "/marks/logo_400x200.png"));
await wm.getByText("Choose Watermark").click();
const typeInto = async (label, value) => {
  await wm.locator(`input[aria-label="${label}"]`).fill(String(value));
  await wm.locator(`input[aria-label="${label}"]`).press("Enter");
};
await typeInto("Tilt X°", 25);
await typeInto("Tilt Y°", -35);
await typeInto("Rotate Z°", 10);
await typeInto("Opacity %", 50);
await wm.locator('[data-label="Mirror"]').click();
await page.mouse.click(5, 300);
await page.waitForTimeout(500);
for (const theme of ["light", "dark"])
  for (const style of ["neomorphic", "plain"]) {
    await page.evaluate(([t, s]) => {
      document.documentElement.dataset.theme = t;
      document.documentElement.dataset.style = s;
    }, [theme, style]);
    await page.waitForTimeout(150);
    await page.screenshot({ path: `${out}/watermark-${theme}-${style}.png` });
  }
// The Photos card switched on, and a photo tagged to be turned a quarter shown upright in the crop tab.
await page.getByText("SETTINGS", { exact: true }).click();
await page.locator('[data-label="Turn photos upright (camera orientation)"]').click();
await page.locator('[data-label="Keep colour profile and camera data"]').click();
await page.getByText("CROP", { exact: true }).click();
await page.evaluate(() => window.__vellumoFakeHost.drop(["/d/phone_600x400_o6.png"]));
await page.getByText("1 image loaded").waitFor();
await page.waitForTimeout(300);
for (const theme of ["light", "dark"]) {
  await page.evaluate((t) => {
    document.documentElement.dataset.theme = t;
    document.documentElement.dataset.style = "neomorphic";
  }, theme);
  await page.getByText("CROP", { exact: true }).click();
  await page.waitForTimeout(150);
  await page.screenshot({ path: `${out}/crop-upright-${theme}.png` });
  await page.getByText("SETTINGS", { exact: true }).click();
  await page.screenshot({ path: `${out}/settings-photos-${theme}.png` });
}
await close();
server.close();
console.log("screenshots in " + out);
