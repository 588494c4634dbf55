import { describe, expect, it } from "vitest";
import { transformWatermark } from "./transform";
import type { RgbaImage } from "./transform";
import { createTransformClient } from "./transformClient";
import type { TransformJob, WorkerLike } from "./transformClient";
import { workerStep } from "./workerProtocol";
import type { WorkerRequest } from "./workerProtocol";

function picture(w: number, h: number, seed: number): RgbaImage {
  const data = new Uint8ClampedArray(w * h * 4);
  for (let i = 0; i < data.length; i++) data[i] = (i * seed) % 251;
  return { data, width: w, height: h };
}

const pic = picture(12, 8, 7);
const job = (rotateZ: number, key = "a", src = pic): TransformJob => ({ key, src, angles: { rotateZ, rotateX: 10, rotateY: 0, depth: 4 } });

// A worker that answers only when told to, running the real worker step.
function fakeWorker() {
  let cache: ReturnType<typeof workerStep>["cache"] = null;
  const inbox: WorkerRequest[] = [];
  const w = {
    inbox,
    sent: [] as WorkerRequest[],
    terminated: false,
    onmessage: null as WorkerLike["onmessage"],
    onerror: null as WorkerLike["onerror"],
    postMessage(m: WorkerRequest) {
      inbox.push(m);
      w.sent.push(m);
    },
    terminate() {
      w.terminated = true;
    },
    answer() {
      const step = workerStep(cache, inbox.shift()!);
      cache = step.cache;
      w.onmessage!({ data: step.answer });
    },
    forget() {
      cache = null;
    },
    // The picture arrived, the computation failed.
    refuse(error: string) {
      const req = inbox.shift()!;
      cache = workerStep(cache, { ...req, angles: { rotateX: 0, rotateY: 0, rotateZ: 0, depth: 4 } }).cache;
      w.onmessage!({ data: { id: req.id, error } });
    },
  };
  return w;
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("transform client", () => {
  it("keeps one job running, replaces the waiting one, and sends the picture once per key", async () => {
    const w = fakeWorker();
    const client = createTransformClient(() => w);
    const got: unknown[] = [];
    const asks = [job(10), job(20), job(30)].map((j, i) => client.request(j).then((r) => (got[i] = r)));
    expect(w.inbox.map((m) => m.angles.rotateZ)).toEqual([10]);
    w.answer();
    await settle();
    expect(w.inbox.map((m) => m.angles.rotateZ)).toEqual([30]);
    w.answer();
    await Promise.all(asks);
    expect(got).toEqual([transformWatermark(pic, job(10).angles), null, transformWatermark(pic, job(30).angles)]);
    expect(w.sent.map((m) => m.src !== undefined)).toEqual([true, false]);

    const other = picture(9, 9, 3);
    const next = client.request(job(5, "b", other));
    expect(w.inbox[0].src).toBe(other);
    w.answer();
    expect(await next).toEqual(transformWatermark(other, job(5).angles));
  });

  it("sends the picture again when the worker lost it", async () => {
    const w = fakeWorker();
    const client = createTransformClient(() => w);
    client.request(job(10));
    w.answer();
    await settle();
    w.forget();
    const again = client.request(job(40));
    w.answer(); // "missing"
    expect(w.inbox[0].src).toBe(pic);
    w.answer();
    expect(await again).toEqual(transformWatermark(pic, job(40).angles));
  });

  it("a flat job answers at once, and an older answer arriving later is dropped", async () => {
    const w = fakeWorker();
    const client = createTransformClient(() => w);
    const turned = client.request(job(10));
    const flat = await client.request({ key: "a", src: pic, angles: { rotateZ: 0, rotateX: 0, rotateY: 0, depth: 4 } });
    expect(flat?.image).toBe(pic);
    w.answer();
    expect(await turned).toBeNull();
  });

  it("works on the main thread without Worker, and moves there when the worker fails", async () => {
    expect(await createTransformClient(() => null).request(job(15))).toEqual(transformWatermark(pic, job(15).angles));
    // jsdom has no Worker: the default start falls back too.
    expect(await createTransformClient().request(job(15))).toEqual(transformWatermark(pic, job(15).angles));

    const w = fakeWorker();
    const client = createTransformClient(() => w);
    const first = client.request(job(10));
    const second = client.request(job(20));
    expect(client.inWorker()).toBe(true);
    w.onerror!(new Event("error"));
    expect([w.terminated, client.inWorker()]).toEqual([true, false]);
    expect([await first, await second]).toEqual([transformWatermark(pic, job(10).angles), transformWatermark(pic, job(20).angles)]);
    expect(await client.request(job(25))).toEqual(transformWatermark(pic, job(25).angles));
    expect(w.sent).toHaveLength(1);
  });

  it("a job the worker cannot compute is refused alone; the worker goes on with the next", async () => {
    const w = fakeWorker();
    const client = createTransformClient(() => w);
    const big = client.request(job(10));
    const next = client.request(job(20));
    w.refuse("RangeError: Array buffer allocation failed");
    await expect(big).rejects.toThrow("allocation failed");
    w.answer();
    expect(await next).toEqual(transformWatermark(pic, job(20).angles));
    expect(w.terminated).toBe(false);
  });

  it("dispose ends the worker and answers what was pending with null", async () => {
    const w = fakeWorker();
    const client = createTransformClient(() => w);
    const a = client.request(job(10));
    const b = client.request(job(20));
    client.dispose();
    expect([await a, await b, w.terminated]).toEqual([null, null, true]);
  });
});
