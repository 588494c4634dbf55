import { describe, expect, it } from "vitest";
import { patternField, patternProblem } from "./namePattern";

describe("file-name patterns", () => {
  it.each([
    ["{name}", null],
    ["", null],
    ["{date}_{n}", null],
    ["holiday-{n}-{w}x{h}", null],
    ["Zoë {name} (web)", null],
    ["{name}{name}", null],
    ["{size}", "Unknown field {size}: use {name}, {n}, {w}, {h} or {date}"],
    ["{Name}", "Unknown field {Name}: use {name}, {n}, {w}, {h} or {date}"],
    ["{}", "Unknown field {}: use {name}, {n}, {w}, {h} or {date}"],
    ["{name", 'A "{" without its "}"'],
    ["name}", 'A "}" without its "{"'],
    ["2024/{name}", 'A file-name pattern cannot hold "/" or "\\"'],
    ["a\\b", 'A file-name pattern cannot hold "/" or "\\"'],
    [" {name}", "A file-name pattern cannot begin or end with a blank"],
    ["..", "A file name cannot be . or .."],
    ["x".repeat(201), "A file-name pattern has at most 200 characters"],
  ])("%j → %s", (pattern, problem) => {
    expect(patternProblem(pattern)).toBe(problem);
  });

  it("sends only a pattern other than the default", () => {
    expect([patternField("{name}"), patternField(""), patternField("{n}_{name}")]).toEqual([{}, {}, { name_pattern: "{n}_{name}" }]);
  });
});
