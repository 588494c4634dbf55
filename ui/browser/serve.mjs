// A tiny static server for the built page (dist/) plus test pictures made in memory under /files/.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import { deflateSync } from "node:zlib";

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png", ".svg": "image/svg+xml" };

function crc32(buf) {
  let c, crc = 0xffffffff;
  for (const b of buf) {
    c = (crc ^ b) & 0xff;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    crc = (crc >>> 8) ^ c;
  }
  return (crc ^ 0xffffffff) >>> 0;
}

// An RGB PNG with a diagonal gradient and a dark upper-left quarter, so crops are visible.
export function png(w, h, level = 6) {
  return encodePng(w, h, 3, (x, y) => {
    const q = x < w / 2 && y < h / 2 ? 0.45 : 1;
    return [Math.round((60 + (150 * x) / w) * q), Math.round((110 + (100 * y) / h) * q), Math.round(170 * q)];
  }, level);
}

// An RGBA watermark: a white oval with a dark red left half (so a mirror shows), transparent around it.
export function watermarkPng(w, h) {
  return encodePng(w, h, 4, (x, y) => {
    const dx = (x + 0.5 - w / 2) / (w / 2);
    const dy = (y + 0.5 - h / 2) / (h / 2);
    if (dx * dx + dy * dy > 1) return [0, 0, 0, 0];
    return x < w / 2 ? [150, 20, 30, 255] : [255, 255, 255, 255];
  });
}

// An 8-bit PNG of w × h with `channels` (3: RGB, 4: RGBA) samples from `pixel(x, y)`; the end-to-end tests write theirs with it too.
export function encodePng(w, h, channels, pixel, level = 6) {
  const stride = w * channels + 1;
  const raw = Buffer.alloc(stride * h);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) raw.set(pixel(x, y), y * stride + 1 + x * channels);
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(td));
    return Buffer.concat([len, td, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8;
  ihdr[9] = channels === 4 ? 6 : 2;
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw, { level })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

export async function serve(root, extra = {}) {
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, "http://x");
    if (extra[url.pathname]) {
      const [type, body] = extra[url.pathname]();
      res.writeHead(200, { "content-type": type });
      return res.end(body);
    }
    const m = /^\/files\/.*?(\d+)x(\d+)(?:_o[1-8])?\.png$/.exec(decodeURIComponent(url.pathname));
    if (m) {
      res.writeHead(200, { "content-type": "image/png" });
      return res.end(png(+m[1], +m[2]));
    }
    let p = url.pathname === "/" ? "/index.html" : url.pathname === "/preview" ? "/preview.html" : url.pathname;
    p = normalize(p).replace(/^(\.\.[/\\])+/, "");
    try {
      const body = await readFile(join(root, p));
      res.writeHead(200, { "content-type": TYPES[extname(p)] ?? "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { server, base: `http://127.0.0.1:${server.address().port}` };
}
