// The reduce tab's estimate of the current image's result: asked of the back end (estimate_reduce encodes into
// memory) a moment after the settings stop changing, the newest request winning, and shown as one line.
import { useEffect, useState } from "react";
import type { Host, ReduceEstimate, ReduceTask } from "../host";

// Sizes as the image list writes them (1 KB = 1024 bytes, 1 MB = 1000 KB), so the two can be compared.
const UNITS: [string, number][] = [
  ["GB", 1024000000],
  ["MB", 1024000],
  ["KB", 1024],
];

// "12.50 KB" → 12800; null when the list had no size.
export function parseFileSize(text: string): number | null {
  const m = /^([\d.]+) (bytes|KB|MB|GB)$/.exec(text.trim());
  if (!m) return null;
  const unit = UNITS.find(([u]) => u === m[2])?.[1] ?? 1;
  return Math.round(parseFloat(m[1]) * unit);
}

export function roughSize(bytes: number): string {
  for (const [u, n] of UNITS) if (bytes >= n) return `${(bytes / n).toFixed(1)} ${u}`;
  return `${bytes} bytes`;
}

// "→ 2000 × 1500, about 1.2 MB (−56 %)"; the change is left out when the source's size is unknown.
export function estimateLine(e: ReduceEstimate, sourceBytes: number | null): string {
  // "Keep the original if smaller" would write the source's own bytes.
  if (e.kept) return `→ ${e.width} × ${e.height}, the original kept as it is (${roughSize(e.bytes)})`;
  let line = `→ ${e.width} × ${e.height}, about ${roughSize(e.bytes)}`;
  if (sourceBytes && sourceBytes > 0) {
    const pct = Math.round(((e.bytes - sourceBytes) * 100) / sourceBytes);
    line += ` (${pct < 0 ? "−" : "+"}${Math.abs(pct)} %)`;
  }
  return line;
}

export const ESTIMATE_DELAY_MS = 300;

// The estimate of `task`, or null while none is known (no image, the settings just changed, or the back end
// could not make one). A later task's answer replaces an earlier one's; an earlier one arriving late is dropped.
export function useEstimate(host: Host, task: ReduceTask | null): ReduceEstimate | null {
  const [shown, setShown] = useState<{ key: string; value: ReduceEstimate } | null>(null);
  const key = task ? JSON.stringify(task) : "";
  useEffect(() => {
    if (!key) return;
    let wanted = true;
    const timer = setTimeout(() => {
      host.invoke("estimate_reduce", { task: JSON.parse(key) as ReduceTask }).then(
        (value) => wanted && setShown({ key, value }),
        () => wanted && setShown(null),
      );
    }, ESTIMATE_DELAY_MS);
    return () => {
      wanted = false;
      clearTimeout(timer);
    };
  }, [host, key]);
  return shown && shown.key === key ? shown.value : null;
}
