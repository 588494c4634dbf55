"""Pillow peer: the bulk workloads with a pool of worker processes (one file per task).

    pillow_peer.py MODE PROCESSES OUT_DIR WATERMARK FILE...

MODE is reduce-jpg, reduce-webp, crop, merge or png-crop; settings as the bulk commands (Lanczos, 4:4:4,
Q75 / Q90, PNG at zlib level 2 with Pillow's adaptive row filters).
No draft mode: JPEG shrink-on-load would skip most of the decoding the others do.
"""
import os
import sys
from multiprocessing import Pool

from PIL import Image

MODE = OUT = WM = None


def out_path(src, ext):
    return os.path.join(OUT, os.path.splitext(os.path.basename(src))[0] + ext)


def work(src):
    im = Image.open(src)
    im.load()
    if MODE in ("reduce-jpg", "reduce-webp"):
        im = im.resize((im.width // 2, im.height // 2), Image.LANCZOS)
        if MODE == "reduce-jpg":
            im.save(out_path(src, ".jpg"), quality=75, subsampling=0)
        else:
            im.save(out_path(src, ".webp"), quality=75)
    elif MODE == "crop":
        w, h = 2000, 1500
        x, y = (im.width - w) // 2, (im.height - h) // 2
        im.crop((x, y, x + w, y + h)).save(out_path(src, ".jpg"), quality=90, subsampling=0)
    elif MODE == "png-crop":
        w, h = im.width // 2, im.height // 2
        im.crop((w // 2, h // 2, w // 2 + w, h // 2 + h)).save(out_path(src, ".png"), compress_level=2)
    elif MODE == "merge":
        wm = Image.open(WM).convert("RGBA")
        ww = im.width * 3 // 10
        wh = round(wm.height * ww / wm.width)
        wm = wm.resize((ww, wh), Image.LANCZOS)
        alpha = wm.getchannel("A").point(lambda a: (a + 1) // 2)
        im.paste(wm.convert("RGB"), (im.width - ww, im.height - wh), alpha)
        im.save(out_path(src, ".jpg"), quality=90, subsampling=0)
    return 1


def init(mode, out, wm):
    global MODE, OUT, WM
    MODE, OUT, WM = mode, out, wm


if __name__ == "__main__":
    mode, procs, out, wm = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    files = sys.argv[5:]
    with Pool(procs, initializer=init, initargs=(mode, out, wm)) as pool:
        done = sum(pool.imap_unordered(work, files, chunksize=1))
    print(done)
    sys.exit(0 if done == len(files) else 1)
