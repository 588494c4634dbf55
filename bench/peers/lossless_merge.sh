#!/bin/bash
# The watermark with "Keep JPEG quality where nothing changes" on (merge_bulk with "lossless_jpeg": true)
# against the same merge with it off and against Pillow's merge, on the peer photos (4000 × 3000, 4:2:0, Q92)
# and the peer watermark (30 % of the width, 50 % opacity, bottom-right), each tool on both cores.
#
#   bench/peers/lossless_merge.sh [ROUNDS]   (default 3; the median wall time of the rounds is kept)
#   PEERS_PHOTOS=N      use only the first N photos (default 20)
#   PEERS_BUILD=DIR     a build folder holding vellumo-cmd (default build-release, built here as run.sh does)
#
# Tools run in turn within each round, so a burst of load elsewhere hits each alike. The figures are printed
# with the load average and whether the processor has AVX2 and AVX-512. A last check opens one source and its
# result with Pillow: every pixel outside the mark's box, widened to the 16-pixel MCU grid and by the one
# pixel a chroma upsampler blends across, must be the source's.
set -euo pipefail

rounds=3
[[ "${1:-}" =~ ^[0-9]+$ ]] && rounds=$1
count=20
source "$(dirname "$0")/common.sh"
scratch=$work/out-lossless

peers_build vellumo-cmd
"$peers/make_photos.sh" "$photos" "$count" "$wm"
cd "$photos"
files=(photo_[0-9][0-9].jpg)
files=("${files[@]:0:$count}")
read -r W H < <(identify -format '%w %h\n' "${files[0]}")
read -r wm_src_w wm_src_h < <(identify -format '%w %h\n' "$wm")
wm_w=$((W * 3 / 10))
wm_h=$(( (wm_src_h * wm_w + wm_src_w / 2) / wm_src_w ))

tasks() { # lossless: true or false
    "$py" - "$1" "$photos" "$scratch" "$wm" "$wm_w" "$wm_h" "$W" "$H" "${files[@]}" <<'PY'
import json, sys
lossless, photos, out, wm = sys.argv[1] == "true", *sys.argv[2:5]
wm_w, wm_h, W, H = map(int, sys.argv[5:9])
tasks = [dict(base_path=f"{photos}/{f}", wm_path=wm, wm_w=wm_w, wm_h=wm_h, x=W - wm_w, y=H - wm_h, opacity=0.5,
              rotate_z=0, rotate_x=0, rotate_y=0, mirror=False, perspective=4, save_path=f"{out}/{f}",
              **({"lossless_jpeg": True} if lossless else {}))
         for f in sys.argv[9:]]
print(json.dumps(dict(tasks=tasks, keepOriginal=False, outputFolder="")))
PY
}
tasks true >"$work/tasks-merge-lossless.json"
tasks false >"$work/tasks-merge-pixels.json"

run_one() { # tool
    case $1 in
    lossless) [ "$("$build/vellumo-cmd" merge_bulk "$(cat "$work/tasks-merge-lossless.json")")" = "${#files[@]}" ] ;;
    pixels) [ "$("$build/vellumo-cmd" merge_bulk "$(cat "$work/tasks-merge-pixels.json")")" = "${#files[@]}" ] ;;
    pillow) "$py" "$peers/pillow_peer.py" merge 2 "$scratch" "$wm" "${files[@]}" >/dev/null ;;
    esac
}

tools=(lossless pixels pillow)
declare -A times
loads=()
for ((r = 1; r <= rounds; r++)); do
    for tool in "${tools[@]}"; do
        rm -rf "$scratch"; mkdir -p "$scratch"
        loads+=("$(cut -d' ' -f1 /proc/loadavg)")
        start=$(date +%s.%N)
        run_one "$tool"
        secs=$(awk "BEGIN { print $(date +%s.%N) - $start }")
        times[$tool]+="$secs "
        printf 'round %d %-9s %6.2f s  (load %s)\n' "$r" "$tool" "$secs" "${loads[-1]}"
    done
done

flags=$(grep -m1 '^flags' /proc/cpuinfo)
has() { [[ " $flags " == *" $1 "* ]] && echo yes || echo no; }
echo
echo "== $(date -u '+%Y-%m-%d %H:%M UTC'), nproc $(nproc), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "   AVX2 $(has avx2), AVX-512F $(has avx512f); 1-minute load at each run: ${loads[*]}"
echo "   ${#files[@]} photos, $W x $H; median of $rounds rounds"
"$py" - "${times[lossless]}" "${times[pixels]}" "${times[pillow]}" <<'PY'
import statistics, sys
med = [statistics.median(map(float, s.split())) for s in sys.argv[1:4]]
print()
print("| merge | wall s (median) | / Pillow |")
print("|---|---|---|")
for name, t in zip(("Vellumo, switch on", "Vellumo, switch off", "Pillow"), med):
    print(f"| {name} | {t:.2f} | {t / med[2]:.2f} |")
PY

# The last result of the switch-on run is gone (each tool writes into the same folder): make one again.
rm -rf "$scratch"; mkdir -p "$scratch"
"$py" - "$photos/${files[0]}" "$wm_w" "$wm_h" "$W" "$H" "$wm" "$scratch" <<'PY'
import json, sys
src, wm_w, wm_h, W, H, wm, out = sys.argv[1], *map(int, sys.argv[2:6]), sys.argv[6], sys.argv[7]
task = dict(base_path=src, wm_path=wm, wm_w=wm_w, wm_h=wm_h, x=W - wm_w, y=H - wm_h, opacity=0.5, rotate_z=0,
            rotate_x=0, rotate_y=0, mirror=False, perspective=4, save_path=f"{out}/check.jpg", lossless_jpeg=True)
print(json.dumps(dict(tasks=[task], keepOriginal=False, outputFolder="")), file=open(f"{out}/task.json", "w"))
PY
[ "$("$build/vellumo-cmd" merge_bulk "$(cat "$scratch/task.json")")" = 1 ]
"$py" - "$photos/${files[0]}" "$scratch/check.jpg" "$((W - wm_w))" "$((H - wm_h))" <<'PY'
import sys
from PIL import Image, ImageChops
a, b = Image.open(sys.argv[1]).convert("RGB"), Image.open(sys.argv[2]).convert("RGB")
x0, y0 = int(sys.argv[3]) // 16 * 16 - 1, int(sys.argv[4]) // 16 * 16 - 1
box = ImageChops.difference(a, b).getbbox()
inside = box is None or (box[0] >= x0 and box[1] >= y0)
print(f"\nPillow: pixels differ only within the mark's MCU box (from {x0}, {y0}): {'yes' if inside else 'NO'}"
      f" (differences span {box})")
sys.exit(0 if inside else 1)
PY
