#!/usr/bin/env bash
# Lanczos3 4000 × 3000 → 2000 × 1500, 8-bit RGB: our kernel against `vips resize`, on one and on two threads.
#
# What is timed:
#   vips: `vips resize photo.v out.v 0.5 --kernel lanczos3` with VIPS_CONCURRENCY=1 / 2, both files on tmpfs.
#     The figure is libvips' own "done in" time from --vips-progress: evaluating the pipeline (reading the
#     memory-mapped .v input, resampling, writing the .v output), without process start-up and library set-up.
#     `vips copy photo.v out.v` is timed the same way; "vips − I/O" subtracts that best copy time from the best
#     resize time, an estimate of the resampling alone that flatters libvips.
#   vellumo: bench/bench_resize.cpp's wall time for resize() of the same pixels in memory (VELLUMO_BENCH_RGB).
# Every figure is the best of ROUNDS; the rounds interleave both programs so that both see the same load. On a
# shared machine both run at raised priority (nice −10 when run as root) so that background builds disturb the
# timings less. MP/s counts source megapixels (12 MP) per second.
#
# Usage: bench/resize_vs_vips.sh [ROUNDS]   (BUILD_DIR overrides the build folder)
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$repo/build-resize}"
rounds="${1:-7}"

command -v vips >/dev/null || { echo "vips not found (Debian package libvips-tools)" >&2; exit 1; }

echo "== building vellumo_bench (Release) in $build"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELLUMO_HOST=OFF >/dev/null
ninja -C "$build" -j2 vellumo_bench >/dev/null
bench="$build/vellumo_bench"

work_root=/dev/shm
[ -d "$work_root" ] && [ -w "$work_root" ] || work_root="${TMPDIR:-/tmp}"
work="$(mktemp -d "$work_root/vellumo-resize-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# A realistic photo: a Debian wallpaper when one is installed, else generated texture with noise.
wall=""
for d in /usr/share/desktop-base /usr/share/backgrounds /usr/share/wallpapers; do
    [ -d "$d" ] || continue
    wall="$(find "$d" -type f \( -iname '*.png' -o -iname '*.jpg' \) -size +200k 2>/dev/null | head -n 1 || true)"
    [ -n "$wall" ] && break
done
if [ -n "$wall" ]; then
    echo "== test photo: $wall, scaled to 4000 × 3000"
    vips thumbnail "$wall" "$work/scaled.v" 4000 --height 3000 --size force
    vips extract_band "$work/scaled.v" "$work/photo.v" 0 --n 3
else
    echo "== test photo: no wallpaper installed; generated plasma texture with Gaussian noise"
    convert -seed 7 -size 4000x3000 plasma:fractal -blur 0x1 -attenuate 0.4 +noise Gaussian \
        -depth 8 -type TrueColor "$work/photo.png"
    vips copy "$work/photo.png" "$work/photo.v"
fi
vips rawsave "$work/photo.v" "$work/photo.rgb"
[ "$(stat -c %s "$work/photo.rgb")" -eq 36000000 ] || { echo "unexpected photo size" >&2; exit 1; }

prio=()
[ "$(id -u)" -eq 0 ] && prio=(nice -n -10)

vips_run() {  # NAME CONCURRENCY OPERATION ARGS...: libvips' own "done in" time, and the process's CPU time
    local name="$1" c="$2"
    shift 2
    local wall
    wall="$(VIPS_CONCURRENCY="$c" "${prio[@]}" /usr/bin/time -f '%U %S' -o "$work/cpu" vips "$@" --vips-progress 2>&1 |
        tr '\r' '\n' | sed -n 's/.*done in \([0-9.e-]*\)s.*/\1/p' | tail -n 1)"
    echo "$name $c $wall" >>"$results"
    echo "${name}_cpu $c $(awk '{print $1 + $2}' "$work/cpu")" >>"$results"
}

results="$work/results.txt"
: >"$results"
echo "== $rounds rounds"
for ((i = 1; i <= rounds; i++)); do
    for c in 1 2; do
        vips_run vips_copy "$c" copy "$work/photo.v" "$work/out.v"
        vips_run vips_resize "$c" resize "$work/photo.v" "$work/out.v" 0.5 --kernel lanczos3
    done
    VELLUMO_BENCH_RGB="$work/photo.rgb" "${prio[@]}" "$bench" --benchmark_filter='lanczos3_half_rgba?8/' \
        --benchmark_min_time=0.2 --benchmark_repetitions=3 --benchmark_format=json 2>/dev/null |
        python3 -c '
import json, sys
for b in json.load(sys.stdin)["benchmarks"]:
    if b.get("run_type") != "iteration":
        continue
    name = b["name"].split("/")          # run/lanczos3_half_rgb8/threads:1/real_time
    what = "vellumo_" + name[1].rsplit("_", 1)[1]
    print(what, name[2].split(":")[1], b["real_time"] / 1e3)
    print(what + "_cpu", name[2].split(":")[1], b["cpu_time"] / 1e3)  # main thread only
' >>"$results"
    printf '.'
done
echo

python3 - "$results" <<'EOF'
import sys
best = {}
for line in open(sys.argv[1]):
    what, threads, secs = line.split()
    if not secs:
        continue
    key = (what, int(threads))
    best[key] = min(best.get(key, float("inf")), float(secs))
mp = 12.0
print()
print("Wall time (best of the rounds):")
print("| threads | vellumo RGB8 ms | vellumo MP/s | vips ms | vips MP/s | vips − I/O MP/s | vellumo / vips | vellumo / (vips − I/O) | vellumo RGBA8 MP/s |")
print("|---|---|---|---|---|---|---|---|---|")
for t in (1, 2):
    ours = best[("vellumo_rgb8", t)]
    vr = best[("vips_resize", t)]
    vc = best[("vips_copy", t)]
    bare = max(vr - vc, 1e-9)
    rgba = best.get(("vellumo_rgba8", t))
    print(f"| {t} | {ours*1e3:.1f} | {mp/ours:.0f} | {vr*1e3:.1f} | {mp/vr:.0f} | {mp/bare:.0f} | "
          f"{vr/ours:.2f}× | {bare/ours:.2f}× | {mp/rgba:.0f} |")
# One thread in CPU seconds: hardly disturbed by other processes. vips' figure is the whole process (start-up
# included), so the copy's CPU time is taken off.
ours = best[("vellumo_rgb8_cpu", 1)]
vr = best[("vips_resize_cpu", 1)]
vc = best[("vips_copy_cpu", 1)]
print()
print("CPU time, one thread (best of the rounds):")
print("| vellumo RGB8 CPU ms | vellumo MP/s | vips resize CPU ms | vips copy CPU ms | vips − copy MP/s | vellumo / (vips − copy) |")
print("|---|---|---|---|---|---|")
print(f"| {ours*1e3:.1f} | {mp/ours:.0f} | {vr*1e3:.0f} | {vc*1e3:.0f} | {mp/max(vr-vc,1e-9):.0f} | {(vr-vc)/ours:.2f}× |")
EOF
echo
echo "date: $(date -u '+%Y-%m-%d %H:%M UTC'); nproc: $(nproc); CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg); $(vips --version)"
