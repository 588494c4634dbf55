// The canvas's watermark transform in a worker: keeps the last scratch picture and answers each job with the
// transformed pixels, handing their buffer over instead of copying it.
import { workerStep } from "./workerProtocol";
import type { WorkerRequest } from "./workerProtocol";

interface WorkerScope {
  onmessage: ((e: MessageEvent<WorkerRequest>) => void) | null;
  postMessage(message: unknown, transfer: Transferable[]): void;
}

const scope = self as unknown as WorkerScope;
let cache: ReturnType<typeof workerStep>["cache"] = null;

scope.onmessage = (e) => {
  const step = workerStep(cache, e.data);
  cache = step.cache;
  const a = step.answer;
  // A flat drawing answers the cached scratch picture itself, which must stay here.
  const handOver = "result" in a && a.result.image !== cache?.src ? [a.result.image.data.buffer] : [];
  scope.postMessage(a, handOver);
};
