// Messages between the transform client and its worker, and the worker's work apart from the messaging.
import { transformWatermark } from "./transform";
import type { Angles } from "./geometry";
import type { Region, RgbaImage, TransformResult } from "./transform";

export interface WorkerRequest {
  id: number;
  key: string;
  src?: RgbaImage; // only when the worker does not hold `key` yet
  angles: Angles;
  visible?: Region;
}

export type WorkerAnswer = { id: number; result: TransformResult } | { id: number; missing: true } | { id: number; error: string };

// One job on the worker's side. The worker holds one scratch picture; a job for another key without the
// picture answers "missing" and the client sends it again.
export function workerStep(cache: { key: string; src: RgbaImage } | null, req: WorkerRequest) {
  const held = req.src ? { key: req.key, src: req.src } : cache;
  if (!held || held.key !== req.key) return { cache: held, answer: { id: req.id, missing: true } as WorkerAnswer };
  try {
    return { cache: held, answer: { id: req.id, result: transformWatermark(held.src, req.angles, req.visible) } as WorkerAnswer };
  } catch (e) {
    return { cache: held, answer: { id: req.id, error: String(e) } as WorkerAnswer };
  }
}

