// Screenshots for looking at the page: crop tab with images, reduce tab with images and PDF chosen, and the
// settings tab, in all four looks.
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

// The watermark tab with a tilted, mirrored, half-transparent watermark on the folder's first image.
await page.keyboard.press("Escape");
await page.getByText("OK", { exact: true }).click();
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
await close();
server.close();
console.log("screenshots in " + out);
