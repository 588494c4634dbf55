// The file-name pattern of the Options group: literal text and the fields {name} (the source's stem), {n} (its
// place in the list, zero-padded), {w} and {h} (the result's size) and {date} (capture date, else the file's
// date, as YYYY-MM-DD); the extension follows the output format. The back end expands it; the page only checks
// it, so a pattern that cannot work is refused before anything is sent.
export const DEFAULT_PATTERN = "{name}";
export const PATTERN_FIELDS = ["name", "n", "w", "h", "date"] as const;
export const MAX_PATTERN = 200;

const FIELD_LIST = "{name}, {n}, {w}, {h} or {date}";

// Why the pattern cannot name files, or null when it can (an empty pattern is the default).
export function patternProblem(pattern: string): string | null {
  if (pattern.length > MAX_PATTERN) return `A file-name pattern has at most ${MAX_PATTERN} characters`;
  if (/[/\\\0]/.test(pattern)) return 'A file-name pattern cannot hold "/" or "\\"';
  if (/^\s|\s$/.test(pattern) && pattern.trim() !== "") return "A file-name pattern cannot begin or end with a blank";
  let i = 0;
  while (i < pattern.length) {
    const c = pattern[i];
    if (c === "}") return 'A "}" without its "{"';
    if (c !== "{") {
      i++;
      continue;
    }
    const end = pattern.indexOf("}", i);
    if (end < 0) return 'A "{" without its "}"';
    const field = pattern.slice(i + 1, end);
    if (!(PATTERN_FIELDS as readonly string[]).includes(field)) return `Unknown field {${field}}: use ${FIELD_LIST}`;
    i = end + 1;
  }
  if (pattern.trim() === "." || pattern.trim() === "..") return "A file name cannot be . or ..";
  return null;
}

// The task field: sent only for a pattern other than the default, so the records stay what they were.
export function patternField(pattern: string): { name_pattern?: string } {
  return pattern.trim() === "" || pattern === DEFAULT_PATTERN ? {} : { name_pattern: pattern };
}
