import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createFakeHost } from "../host";
import type { ReduceTask } from "../host";
import { ESTIMATE_DELAY_MS, estimateLine, parseFileSize, roughSize, useEstimate } from "./estimate";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the estimate line", () => {
  it.each([
    ["12.50 KB", 12800],
    ["512 bytes", 512],
    ["2.73 MB", 2795520],
    ["", null],
    ["about a lot", null],
  ])("reads the list's size %j as %s bytes", (text, bytes) => {
    expect(parseFileSize(text)).toBe(bytes);
  });

  it.each([
    [{ width: 2000, height: 1500, bytes: 1228800, kept: false }, 2795520, "→ 2000 × 1500, about 1.2 MB (−56 %)"],
    [{ width: 800, height: 600, bytes: 90000, kept: false }, 60000, "→ 800 × 600, about 87.9 KB (+50 %)"],
    [{ width: 10, height: 10, bytes: 300, kept: false }, null, "→ 10 × 10, about 300 bytes"],
    [{ width: 640, height: 480, bytes: 60000, kept: true }, 60000, "→ 640 × 480, the original kept as it is (58.6 KB)"],
  ])("%j from %s bytes: %s", (e, source, line) => {
    expect(estimateLine(e, source)).toBe(line);
  });

  it("writes sizes in the list's units", () => {
    expect([roughSize(1023), roughSize(1024), roughSize(1024000), roughSize(3 * 1024000000)]).toEqual(["1023 bytes", "1.0 KB", "1.0 MB", "3.0 GB"]);
  });
});

describe("asking for the estimate", () => {
  const task = (q: number): ReduceTask => ({ src_path: "/a.jpg", save_path: "/x/a.jpg", resize_pct: 0, resize_w: 0, resize_h: 0, keep_ratio: true, quality_pct: q, output_format: "jpeg" });

  it("asks once the settings rest, and an earlier answer arriving late never replaces a newer one", async () => {
    vi.useFakeTimers();
    const answers: Record<number, (v: unknown) => void> = {};
    const host = createFakeHost({
      replies: { estimate_reduce: (a: Record<string, unknown>) => new Promise((resolve) => (answers[(a.task as ReduceTask).quality_pct] = resolve)) },
    });
    const seen: unknown[] = [];
    function Probe({ t }: { t: ReduceTask | null }) {
      seen.push(useEstimate(host, t));
      return null;
    }
    const view = render(<Probe t={task(10)} />);
    view.rerender(<Probe t={task(20)} />);
    await act(async () => vi.advanceTimersByTime(ESTIMATE_DELAY_MS));
    expect(host.calls.filter((c) => c.name === "estimate_reduce").map((c) => (c.args.task as ReduceTask).quality_pct)).toEqual([20]);
    view.rerender(<Probe t={task(30)} />);
    await act(async () => vi.advanceTimersByTime(ESTIMATE_DELAY_MS));
    await act(async () => answers[30]({ width: 1, height: 1, bytes: 30 }));
    await act(async () => answers[20]({ width: 1, height: 1, bytes: 20 }));
    expect(seen.at(-1)).toEqual({ width: 1, height: 1, bytes: 30 });
    view.rerender(<Probe t={null} />);
    expect(seen.at(-1)).toBeNull();
  });
});
