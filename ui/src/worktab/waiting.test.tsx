// Two tabs' jobs at once: the second waits for the first, says so, can be cancelled while it waits without
// touching the first, and each ends with its own status and dialog.
import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { NOT_STARTED_TEXT, createFakeHost } from "../host";
import type { FakeHost, JobKind } from "../host";
import type { TabConfig, TabSteps } from "./config";
import { WAITING_TEXT, savePath } from "./flow";
import { imageInfo } from "./testImages";
import { useWorkTab } from "./useWorkTab";

afterEach(cleanup);

const cropConfig: TabConfig<"crop"> = { kind: "crop", subFolder: "crp_pics", verb: "cropped", busyText: "Cropping…", folderErrors: true };
const reduceConfig: TabConfig<"reduce"> = { kind: "reduce", subFolder: "rds_pics", verb: "reduced", busyText: "Reducing…", folderErrors: true };
const cropSteps: TabSteps<"crop", null> = {
  settings: null,
  buildTask: (im, _, ctx) => ({ src_path: im.path, x1: 0, y1: 0, x2: 1, y2: 1, save_path: savePath(ctx, im) }),
};
const reduceSteps: TabSteps<"reduce", null> = {
  settings: null,
  buildTask: (im, _, ctx) => ({
    src_path: im.path,
    save_path: savePath(ctx, im),
    resize_pct: 50,
    resize_w: 0,
    resize_h: 0,
    keep_ratio: true,
    quality_pct: 10,
    output_format: "original",
  }),
};

// A tab on the shared host with `paths` dropped into it; its status line is kept.
async function tabWith<K extends JobKind>(host: FakeHost, config: TabConfig<K>, steps: TabSteps<K, null>, paths: string[]) {
  let status = "Ready";
  const hook = renderHook(() => useWorkTab(host, (s) => (status = s), config, steps));
  await act(async () => void (await hook.result.current.drop(paths)));
  return { tab: () => hook.result.current, status: () => status };
}

const until = async (what: () => boolean) => {
  for (let i = 0; i < 500 && !what(); i++) await act(() => new Promise((r) => setTimeout(r, 10)));
  expect(what()).toBe(true);
};

describe("a job sent while another tab's job runs", () => {
  const setUp = async () => {
    const host = createFakeHost({ replies: { get_image_info: (a: Record<string, unknown>) => imageInfo(String(a.path)), reduce_single: "/p/rds_pics/r1.png" }, bulk: { msPerTask: 150 } });
    const crop = await tabWith(host, cropConfig, cropSteps, ["/p/c1.png", "/p/c2.png", "/p/c3.png"]);
    const reduce = await tabWith(host, reduceConfig, reduceSteps, ["/p/r1.png", "/p/r2.png"]);
    let cropping!: Promise<void>;
    await act(async () => void (cropping = crop.tab().apply()));
    await until(() => crop.status().startsWith("Cropping… "));
    return { host, crop, reduce, cropping };
  };

  it("waits and says so; cancelled while it waits it ends at once, and the running job goes on to its own dialog", async () => {
    const { crop, reduce, cropping } = await setUp();
    let reducing!: Promise<void>;
    await act(async () => void (reducing = reduce.tab().apply()));
    await until(() => reduce.status() === WAITING_TEXT);
    expect(reduce.tab().job.get()).toMatchObject({ waiting: true, done: 0, total: 2 });
    expect(reduce.tab().busy).toBe(true);

    await act(async () => reduce.tab().cancel());
    await act(async () => void (await reducing));
    expect(reduce.status()).toBe("Cancelled: 0 of 2 images reduced");
    expect(reduce.tab().busy).toBe(false);
    expect(reduce.tab().doneCount).toBeNull();
    expect(crop.tab().job.get()?.cancelling).toBe(false); // the crop goes on
    expect(crop.tab().busy).toBe(true);

    await act(async () => void (await cropping));
    expect(crop.status()).toBe("3 of 3 images cropped");
    expect(crop.tab().doneCount).toBe(3);
  });

  it("starts when the running job ends, and each tab ends with its own status and dialog", async () => {
    const { crop, reduce, cropping } = await setUp();
    let reducing!: Promise<void>;
    await act(async () => void (reducing = reduce.tab().apply()));
    await until(() => reduce.status() === WAITING_TEXT);
    await act(async () => void (await cropping));
    expect(crop.status()).toBe("3 of 3 images cropped");
    expect(crop.tab().doneCount).toBe(3);
    await until(() => reduce.tab().job.get()?.waiting === false);
    await act(async () => void (await reducing));
    expect(reduce.status()).toBe("2 of 2 images reduced");
    expect(reduce.tab().doneCount).toBe(2);
    expect(crop.status()).toBe("3 of 3 images cropped");
  });

  it("Cancel of the running job stops it alone; a waiting single job cancelled says nothing was written", async () => {
    const { crop, reduce, cropping } = await setUp();
    await act(async () => void (await reduce.tab().setOneByOne(true)));
    let reducing!: Promise<void>;
    await act(async () => void (reducing = reduce.tab().apply()));
    await until(() => reduce.status() === WAITING_TEXT);
    expect(reduce.tab().job.get()).toMatchObject({ waiting: true, total: 1 });
    await act(async () => reduce.tab().cancel());
    await act(async () => void (await reducing));
    expect(reduce.status()).toBe(NOT_STARTED_TEXT);
    expect(reduce.tab().job.get()).toBeNull();
    expect(crop.tab().busy).toBe(true);

    await act(async () => crop.tab().cancel());
    await act(async () => void (await cropping));
    expect(crop.status()).toMatch(/^Cancelled: [0-2] of 3 images cropped$/);
  });
});
