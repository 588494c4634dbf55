// Pictures for the tests, made without the application: a PNG written here, photograph-like JPEGs and PNGs
// and EXIF-tagged JPEGs made by Pillow (Debian's python3-pil).
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { encodePng } from "../ui/browser/serve.mjs";

// A small RGB PNG of w × h in one colour, made without any image library.
export function writePng(file, w, h, rgb = [200, 60, 40]) {
  writeFileSync(file, encodePng(w, h, 3, () => rgb));
  return file;
}

// Runs a Python script with Debian's own interpreter (which has Pillow); answers what it prints.
export const python = (script, ...args) => execFileSync("/usr/bin/python3", ["-c", script, ...args], { encoding: "utf8" });

// Photograph-like pictures with detail in every pixel, made by Pillow: each [name, width, height] in `folder`,
// a real JPEG (quality 95) for a .jpg name of any case, else a PNG.
export function writePhotos(folder, photos) {
  python(
    `import sys
from PIL import Image
folder = sys.argv[1]
for item in sys.argv[2:]:
    name, w, h = item.split(":"); w = int(w); h = int(h)
    im = Image.new("RGB", (w, h))
    im.putdata([((x * 7 + y) % 256, (y * 5 + x * 3) % 256, (x * y) % 256) for y in range(h) for x in range(w)])
    im.save(folder + "/" + name, format="JPEG" if name.lower().endswith(".jpg") else "PNG", quality=95)`,
    folder,
    ...photos.map(([n, w, h]) => `${n}:${w}:${h}`),
  );
}

// A camera-like photograph of w × h: shapes, grain and a gradient, so it compresses like a real one; a JPEG at
// quality 92. Large ones are slow to make: make one and copy or link it.
export function writeGrainyPhoto(file, w, h) {
  python(
    `import sys
from PIL import Image
w, h = int(sys.argv[2]), int(sys.argv[3])
shapes = Image.effect_mandelbrot((w, h), (-2.2, -1.2, 1.0, 1.2), 60)
grain = Image.effect_noise((w, h), 40)
sky = Image.linear_gradient("L").resize((w, h))
Image.merge("RGB", (shapes, grain, sky)).save(sys.argv[1], quality=92)`,
    file,
    String(w),
    String(h),
  );
  return file;
}

// A JPEG stored 200 × 100, red on the left and blue on the right, whose EXIF orientation (6) asks viewers to
// turn it a quarter clockwise.
export function writeSidewaysJpeg(file) {
  python(
    `import sys
from PIL import Image
im = Image.new("RGB", (200, 100), (255, 0, 0))
im.paste((0, 0, 255), (100, 0, 200, 100))
exif = Image.Exif()
exif[0x0112] = 6
im.save(sys.argv[1], exif=exif.tobytes(), quality=95)`,
    file,
  );
}

// Format, width and height of every file below `folder`, by its path relative to it, as Pillow reads them.
export function imageSizes(folder) {
  return JSON.parse(
    python(
      `import sys, json, os
from PIL import Image
root = sys.argv[1]
out = {}
for folder, _, names in os.walk(root):
    for n in names:
        p = os.path.join(folder, n)
        with Image.open(p) as im:
            out[os.path.relpath(p, root)] = [im.format, *im.size]
print(json.dumps(out))`,
      folder,
    ),
  );
}
