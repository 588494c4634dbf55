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
  const raw = Buffer.alloc((w * 3 + 1) * h);
  for (let y = 0; y < h; y++) {
    raw[y * (w * 3 + 1)] = 0;
    for (let x = 0; x < w; x++) {
      const o = y * (w * 3 + 1) + 1 + x * 3;
      const q = x < w / 2 && y < h / 2 ? 0.45 : 1;
      raw[o] = Math.round((60 + (150 * x) / w) * q);
      raw[o + 1] = Math.round((110 + (100 * y) / h) * q);
      raw[o + 2] = Math.round(170 * q);
    }
  }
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
  ihdr[9] = 2;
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
    const m = /^\/files\/.*?(\d+)x(\d+)\.png$/.exec(decodeURIComponent(url.pathname));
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
