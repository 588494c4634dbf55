import { describe, expect, it } from "vitest";
import { notesStatus, requestKind, toRequest } from "./openFiles";

describe("command-line requests", () => {
  it.each([
    [{ tab: "crop" as const }, "reduce", "crop"],
    [{ tab: "watermark" as const }, "crop", "merge"],
    [{ tab: "reduce" as const }, "settings", "reduce"],
    [{ tab: null }, "reduce", "reduce"],
    [{}, "merge", "merge"],
    [{}, "settings", "crop"],
  ] as const)("%j while %s is shown goes to %s", (payload, shown, kind) => {
    expect(requestKind(payload, shown)).toBe(kind);
  });

  it("keeps only text from the payload's lists", () => {
    const r = toRequest({ files: ["/a.jpg", 3, null, "/b.png"] as unknown as string[], folder: 7 as unknown as string, notes: "x" as unknown as string[] }, "crop", 4);
    expect(r).toEqual({ n: 4, kind: "crop", files: ["/a.jpg", "/b.png"], others: 0, folder: "", notes: [] });
    for (const [others, want] of [[3, 3], [2.7, 2], [-1, 0], ["4", 0]] as const)
      expect(toRequest({ others: others as number }, "crop", 1).others).toBe(want);
  });

  it("says the first problem and counts the rest", () => {
    expect(notesStatus([])).toBeNull();
    expect(notesStatus(["Unknown option \"--x\""])).toEqual({ text: "Unknown option \"--x\"" });
    expect(notesStatus(["one", "two", "three"])).toEqual({ text: "one (and 2 more)", tooltip: "one\ntwo\nthree" });
  });
});
