// @vitest-environment node
// The page's command table and event names against the back end's own, as the built tool lists them: a command
// renamed, added, removed or flagged on one side only, or an event spelt differently, fails here.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { COMMAND_FLAGS } from "./commands";
import { HOST_EVENTS } from "./types";

const TOOL = fileURLToPath(new URL("../../../build/vellumo-cmd", import.meta.url));

function listed(option: "--list-commands" | "--list-events"): unknown {
  if (!existsSync(TOOL)) throw new Error(`${TOOL} is missing: build the C++ side first (ninja -C build vellumo-cmd)`);
  return JSON.parse(execFileSync(TOOL, [option], { encoding: "utf8" }));
}

interface Row {
  name: string;
  flags: string[];
}

// Order is not part of the contract: rows by name, flags sorted.
function normalised(rows: Row[]): Row[] {
  return rows.map((r) => ({ name: r.name, flags: [...r.flags].sort() })).sort((a, b) => a.name.localeCompare(b.name));
}

describe("the page and the back end agree", () => {
  it("on every command and its flags", () => {
    const backEnd = listed("--list-commands") as Row[];
    const page = Object.entries(COMMAND_FLAGS).map(([name, flags]) => ({ name, flags: [...flags] }));
    expect(normalised(page)).toEqual(normalised(backEnd));
  });

  it("on the event names", () => {
    const backEnd = listed("--list-events") as string[];
    expect([...HOST_EVENTS].sort()).toEqual([...backEnd].sort());
  });
});
