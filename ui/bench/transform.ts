// Cost of the canvas's watermark transform at the sizes the window shows (not a test: prints figures).
//   cd ui && npx vite-node bench/transform.ts [ROUNDS]
// A 1400 × 620 window leaves a preview area of about 700 × 400; a landscape photo fits it at about 533 × 400
// and a watermark at 30 % of that is some 160 px wide. Larger boxes and steep tilts show where the time goes.
import { transformWatermark, planTransform, visibleRegion } from "../src/watermark/transform";
import type { Angles } from "../src/watermark/geometry";
import type { RgbaImage } from "../src/watermark/transform";

const rounds = Number(process.argv[2] ?? 60);

function picture(w: number, h: number): RgbaImage {
  const data = new Uint8ClampedArray(w * h * 4);
  for (let i = 0; i < data.length; i++) data[i] = (i * 31) % 256;
  return { data, width: w, height: h };
}

const a = (rotateX: number, rotateY: number, rotateZ: number, depth: number): Angles => ({ rotateX, rotateY, rotateZ, depth });
// name, scratch size, angles, only the part on a 700 × 400 canvas, runs (the whole steep output is ~800 MB)
const cases: [string, number, number, Angles, boolean, number][] = [
  ["30 % box, rotate Z 30", 160, 80, a(0, 0, 30, 4), false, rounds],
  ["30 % box, tilt 30/40, depth 4", 160, 80, a(30, 40, 0, 4), false, rounds],
  ["30 % of the area's width, square, tilt 30/40", 210, 210, a(30, 40, 15, 4), false, rounds],
  ["whole area 700 × 400, tilt 30/40", 700, 400, a(30, 40, 15, 4), false, rounds],
  ["whole area 700 × 400, tilt 30/40 (visible part only)", 700, 400, a(30, 40, 15, 4), true, rounds],
  ["whole area, tilt -80/-80, depth 1 (whole output)", 700, 400, a(-80, -80, 0, 1), false, 2],
  ["whole area, tilt -80/-80, depth 1 (visible part only)", 700, 400, a(-80, -80, 0, 1), true, rounds],
];

function stats(times: number[]) {
  const s = [...times].sort((x, y) => x - y);
  return { median: s[Math.floor(s.length / 2)], p95: s[Math.floor(s.length * 0.95)], best: s[0] };
}

console.log(`node ${process.version}, ${rounds} rounds per case after 5 warm-up runs (the whole steep output: 2)`);
console.log("| case | scratch | output | pixels computed | median ms | p95 ms | best ms |");
console.log("|---|---|---|---|---|---|---|");
for (const [name, bw, bh, angles, clip, runs] of cases) {
  const src = picture(bw, bh);
  const plan = planTransform(bw, bh, angles);
  // The box centred on a 700 × 400 canvas: only that part of the output can be seen.
  const visible = clip ? visibleRegion(plan, 350, 200, 700, 400) : undefined;
  let computed = 0;
  const times: number[] = [];
  const warm = runs < 5 ? 0 : 5;
  for (let i = 0; i < runs + warm; i++) {
    const t0 = performance.now();
    const r = transformWatermark(src, angles, visible);
    const t = performance.now() - t0;
    computed = r.image.width * r.image.height;
    if (i >= warm) times.push(t);
  }
  const s = stats(times);
  const f = (v: number) => v.toFixed(2);
  console.log(`| ${name} | ${bw} × ${bh} | ${plan.width} × ${plan.height} | ${computed} | ${f(s.median)} | ${f(s.p95)} | ${f(s.best)} |`);
}
