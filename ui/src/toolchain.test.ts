// @vitest-environment node
// The page's tools must run on Debian 12's own Node as well as on newer ones. package.json names the oldest
// Node we support; every package the lock file installs must accept it, or `npm ci` (engine-strict) stops on
// that Node while passing on the newer one a developer happens to have.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { minVersion, satisfies, validRange } from "semver";
import { describe, expect, it } from "vitest";

const read = (name: string) => JSON.parse(readFileSync(fileURLToPath(new URL(`../${name}`, import.meta.url)), "utf8"));
const manifest = read("package.json");
const lock = read("package-lock.json");

interface Locked {
  version?: string;
  engines?: { node?: string } | string[];
  optional?: boolean;
  os?: string[];
}

// The packages that refuse a Node version: "name@version wants RANGE".
function refusing(packages: Record<string, Locked>, node: string): string[] {
  return Object.entries(packages).flatMap(([path, p]) => {
    const range = !Array.isArray(p.engines) ? p.engines?.node : undefined;
    if (!path || !range || satisfies(node, range)) return [];
    return [`${path.replace(/^.*node_modules\//, "")}@${p.version} wants ${range}`];
  });
}

describe("Node versions of the page's tools", () => {
  const oldest = minVersion(manifest.engines?.node ?? "")?.version;

  it("names the oldest supported Node, Debian 12's 18", () => {
    expect(validRange(manifest.engines?.node)).not.toBeNull();
    expect(oldest).toMatch(/^18\./);
    expect(satisfies("18.20.4", manifest.engines.node)).toBe(true);
  });

  it("installs only packages that run on that Node", () => {
    expect(refusing(lock.packages, oldest!)).toEqual([]);
  });

  it("names the packages that would refuse it", () => {
    const packages = {
      "": { engines: { node: ">=18.20" } },
      "node_modules/old-enough": { version: "1.0.0", engines: { node: "^18.0.0 || >=20.0.0" } },
      "node_modules/a/node_modules/too-new": { version: "2.0.0", engines: { node: ">=20" } },
      "node_modules/no-engines": { version: "3.0.0" },
      "node_modules/legacy-array": { version: "0.1.0", engines: ["node >= 0.4"] },
    };
    expect(refusing(packages, "18.20.4")).toEqual(["too-new@2.0.0 wants >=20"]);
    expect(refusing(packages, "20.19.0")).toEqual([]);
  });
});
