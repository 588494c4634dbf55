import { describe, expect, it } from "vitest";
import { createFakeHost } from "../host";
import type { FakeHost } from "../host";
import type { Handoff } from "./handoff";
import { previewToggle } from "./openPreview";
import type { PreviewToggle } from "./openPreview";

const deferred = <T,>() => {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
};
const flush = () => new Promise((r) => setTimeout(r, 0));

// A toggle whose picture and window creation are held until the test lets them go.
function setup() {
  const host: FakeHost = createFakeHost();
  const created = host.webviews.create.bind(host.webviews);
  let holdCreate: Promise<void> | null = null;
  let creating = 0; // creations asked for, held or not
  host.webviews.create = async (o) => {
    creating++;
    if (holdCreate) await holdCreate;
    return created(o);
  };
  const slot: string[] = [];
  const handoff: Handoff = { put: async (u) => void slot.push(u), take: async () => slot.at(-1) ?? null };
  const phases: string[] = [];
  const toggle = previewToggle(host, handoff, { title: "Crop Preview", maxW: 1920, maxH: 1200 }, (p) => phases.push(p));
  const statuses: string[] = [];
  const say = (s: string) => void statuses.push(s);
  const picture = deferred<string>();
  const press = () => toggle.press(() => picture.promise, say);
  return {
    host,
    toggle,
    slot,
    phases,
    statuses,
    say,
    picture,
    press,
    creating: () => creating,
    holdCreate(p: Promise<void>) {
      holdCreate = p;
    },
  };
}
type Setup = ReturnType<typeof setup>;
const windows = (t: Setup) => t.host.openWebviews.size;

describe("a preview no longer wanted while it is being made", () => {
  it.each<[string, (t: Setup, toggle: PreviewToggle) => unknown]>([
    ["Space again", (t) => t.press()],
    ["Escape", (t, toggle) => toggle.dismiss(t.say)],
    ["another image", (t, toggle) => toggle.withdraw(t.say)],
  ])("%s before the picture answered: the answer is dropped, no window opens", async (_, stop) => {
    const t = setup();
    const first = t.press();
    expect(t.toggle.phase).toBe("making");
    expect(t.statuses).toEqual(["Preview being made…"]);
    await stop(t, t.toggle);
    expect(t.toggle.phase).toBe("closed");
    t.picture.resolve("data:image/png;base64,AA");
    await first;
    await flush();
    expect(t.slot).toEqual([]);
    expect(t.creating()).toBe(0);
    expect(t.statuses.at(-1)).toBe("Ready");
    expect(t.phases).toEqual(["making", "closed"]);
  });

  it.each<[string, (t: Setup, toggle: PreviewToggle) => unknown]>([
    ["Space again", (t) => t.press()],
    ["Escape", (t, toggle) => toggle.dismiss(t.say)],
  ])("%s while its window is being created: the window is closed as soon as it exists", async (_, stop) => {
    const t = setup();
    const create = deferred<void>();
    t.holdCreate(create.promise);
    t.picture.resolve("data:image/png;base64,AA");
    const first = t.press();
    await flush();
    expect(t.creating()).toBe(1);
    expect(t.toggle.phase).toBe("making");
    await stop(t, t.toggle);
    create.resolve();
    await first;
    await flush();
    expect(windows(t)).toBe(0);
    expect(t.host.calls.filter((c) => c.name === "webview.close")).toHaveLength(1);
    expect(t.toggle.phase).toBe("closed");
  });

  it("another image leaves a window already open as it is", async () => {
    const t = setup();
    t.picture.resolve("data:image/png;base64,AA");
    await t.press();
    expect(t.toggle.phase).toBe("open");
    expect(t.toggle.withdraw(t.say)).toBe(false);
    expect(windows(t)).toBe(1);
  });
});

describe("the open window", () => {
  it("Space closes it through the host, so a page that has not loaded yet still goes", async () => {
    const t = setup();
    t.picture.resolve("data:image/png;base64,AA");
    await t.press();
    expect(windows(t)).toBe(1);
    expect(t.statuses).toEqual(["Preview being made…", "Ready"]);
    await t.press();
    expect(windows(t)).toBe(0);
    expect(t.host.calls.filter((c) => c.name === "webview.close").map((c) => c.args)).toEqual([{ label: "preview" }]);
  });

  it("Escape closes it; with nothing open or being made Escape is not taken", async () => {
    const t = setup();
    expect(t.toggle.dismiss(t.say)).toBe(false);
    t.picture.resolve("data:image/png;base64,AA");
    await t.press();
    expect(t.toggle.dismiss(t.say)).toBe(true);
    await flush();
    expect(windows(t)).toBe(0);
  });

  it("closed by its own button, the next Space opens a new one at once", async () => {
    const t = setup();
    t.picture.resolve("data:image/png;base64,AA");
    await t.press();
    t.host.destroyWindow("preview");
    await flush();
    expect(t.toggle.phase).toBe("closed");
    await t.press();
    expect(windows(t)).toBe(1);
  });
});
