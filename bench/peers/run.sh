#!/bin/bash
# The bulk commands against other image tools on the same 40 photos, each tool using both cores.
#
#   bench/peers/run.sh [ROUNDS]        (default 3; the median wall time of the rounds is kept)
#   PEERS_PHOTOS=N bench/peers/run.sh  (use only the first N photos: a quick run on a busy machine; default 40)
#   PEERS_TOOLS="vellumo pillow"       (only these tools; default all)
#   PEERS_OPS="png-crop merge"         (only these workloads; default all)
#   PEERS_BUILD=DIR                    (an existing optimised build's vellumo-cmd and vellumo_bench instead of
#                                       building Release; the RelWithDebInfo build/ is compiled at -O3 as well)
#
# Builds Release vellumo-cmd and the in-process libvips peer, makes the photos (cached in bench/peers/work/),
# then runs, round by round and tool by tool so that a burst of load elsewhere hits every tool alike:
#   reduce-jpg   Lanczos3 to 50 %, JPEG Q75 4:4:4        (reduce_bulk: resize_pct -50, quality_pct 20)
#   reduce-webp  the same, WebP Q75                      (reduce_bulk, output_format webp)
#   crop         centre 2000 × 1500, JPEG Q90 4:4:4      (crop_bulk)
#   merge        RGBA PNG watermark scaled to 30 % of the width, 50 % opacity, bottom-right, JPEG Q90 4:4:4
#                (merge_bulk)
#   png-crop     the centre quarter (1000 × 750) of 2000 × 1500 RGBA PNGs (make_photos.sh), written as PNG at
#                zlib level 2 with the row filter chosen per row (crop_bulk; Vellumo also limits deflate to
#                run-length matches, which the peers do not offer)
#   floor        not a peer: bench_floors.cpp, the codec libraries' calls alone on the same files
# Peak memory is GNU time's "Maximum resident set size". For the multi-process peers (vips CLI, ImageMagick,
# GraphicsMagick, Pillow) that figure is the largest single process of the run, while two of them are alive at
# once; the table marks those with "*", and their total is up to about twice the figure. CPU s is user + system
# time of the whole run (all processes): steadier than wall time when other work shares the machine.
set -euo pipefail

# Every tool runs as on a processor with AVX2 and no AVX-512, unless PEERS_AVX512=1: glibc then picks its AVX2
# string and memory functions (it takes AVX-512 ones where the processor has it). Nothing else here decides by
# AVX-512: our kernels' clones are x86-64-v3 (AVX2) or baseline, libjpeg-turbo's SIMD goes up to AVX2, and the
# peers' libraries hold no AVX-512 code (objdump finds no zmm register in them).
[ "${PEERS_AVX512:-0}" = 1 ] || export GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX512F,-AVX512BW,-AVX512CD,-AVX512DQ,-AVX512VL

rounds=3
[[ "${1:-}" =~ ^[0-9]+$ ]] && rounds=$1
count=40
source "$(dirname "$0")/common.sh"
scratch=$work/out
results=$work/results.tsv
pngs=$work/pngs
im=/usr/bin/convert-im6.q16               # ImageMagick itself, whatever `convert` is first on PATH
mogrify=/usr/bin/mogrify-im6.q16
[ -x "$im" ] || im=$(command -v convert)
[ -x "$mogrify" ] || mogrify=$(command -v mogrify)

declare -A bulk=([reduce-jpg]=reduce_bulk [reduce-webp]=reduce_bulk [crop]=crop_bulk [merge]=merge_bulk
                 [png-crop]=crop_bulk)
jpg44="-sampling-factor 4:4:4 -define jpeg:sampling-factor=4:4:4"
# ImageMagick's and GraphicsMagick's PNG "quality": tens digit the zlib level, 5 adaptive row filters.
png2="-quality 25"

run_tool() { # tool op — runs in $photos, writes into $scratch
    local tool=$1 op=$2
    case $tool in
    vellumo)
        local n
        n=$("$build/vellumo-cmd" "${bulk[$op]}" "$(cat "$work/tasks-$op.json")")
        [ "$n" = "${#files[@]}" ] ;;
    vips-inproc)
        if [ "$op" = merge ]; then "$work/vips_inproc" merge 2 "$scratch" "$wm" "${files[@]}" >/dev/null
        elif [ "$op" = png-crop ]; then "$work/vips_inproc" png-crop 2 "$scratch" "${pngs_in[@]}" >/dev/null
        else "$work/vips_inproc" "$op" 2 "$scratch" "${files[@]}" >/dev/null; fi ;;
    vips-cli)
        export VIPS_CONCURRENCY=1
        case $op in
        reduce-jpg) printf '%s\n' "${files[@]}" | xargs -P2 -I{} vips resize {} "$scratch/{}[Q=75,subsample-mode=off]" 0.5 --kernel lanczos3 ;;
        reduce-webp) printf '%s\n' "${files[@]}" | xargs -P2 -I{} vips resize {} "$scratch/{}.webp[Q=75]" 0.5 --kernel lanczos3 ;;
        crop) printf '%s\n' "${files[@]}" | xargs -P2 -I{} vips crop {} "$scratch/{}[Q=90,subsample-mode=off]" $cx $cy 2000 1500 ;;
        png-crop) printf '%s\n' "${pngs_in[@]}" | xargs -P2 -I{} sh -c 'vips crop "$1" "$2/$(basename "$1")[compression=2,filter=all]" 500 375 1000 750' _ {} "$scratch" ;;
        merge)
            # The watermark is scaled and faded once for the batch (counted in the time), then composited per file.
            vips resize "$wm" "$scratch/wm_s.v" "$(awk "BEGIN { print $wm_w / $wm_src_w }")" --kernel lanczos3
            vips linear "$scratch/wm_s.v" "$scratch/wm_h.v" "1 1 1 0.5" "0 0 0 0" --uchar
            printf '%s\n' "${files[@]}" | xargs -P2 -I{} vips composite2 {} "$scratch/wm_h.v" \
                "$scratch/{}[Q=90,subsample-mode=off]" over --x $((W - wm_w)) --y $((H - wm_h))
            rm -f "$scratch"/wm_?.v ;;
        esac
        unset VIPS_CONCURRENCY ;;
    imagemagick)
        export MAGICK_THREAD_LIMIT=1
        case $op in
        reduce-jpg) printf '%s\n' "${files[@]}" | xargs -P2 -n10 "$mogrify" -path "$scratch" -filter Lanczos -resize 50% $jpg44 -quality 75 -format jpg ;;
        reduce-webp) printf '%s\n' "${files[@]}" | xargs -P2 -n10 "$mogrify" -path "$scratch" -filter Lanczos -resize 50% -quality 75 -format webp ;;
        crop) printf '%s\n' "${files[@]}" | xargs -P2 -n10 "$mogrify" -path "$scratch" -crop 2000x1500+$cx+$cy +repage $jpg44 -quality 90 -format jpg ;;
        png-crop) printf '%s\n' "${pngs_in[@]}" | xargs -P2 -n10 "$mogrify" -path "$scratch" -crop 1000x750+500+375 +repage $png2 -format png ;;
        merge) printf '%s\n' "${files[@]}" | xargs -P2 -I{} "$im" {} \( "$wm" -filter Lanczos -resize "${wm_w}x${wm_h}!" \
                   -channel A -evaluate multiply 0.5 +channel \) -gravity southeast -composite $jpg44 -quality 90 "$scratch/{}" ;;
        esac
        unset MAGICK_THREAD_LIMIT ;;
    graphicsmagick)
        export OMP_NUM_THREADS=1
        case $op in
        reduce-jpg) printf '%s\n' "${files[@]}" | xargs -P2 -n10 gm mogrify -output-directory "$scratch" -filter Lanczos -resize 50% -sampling-factor 1x1 -quality 75 -format jpg ;;
        reduce-webp) printf '%s\n' "${files[@]}" | xargs -P2 -n10 gm mogrify -output-directory "$scratch" -filter Lanczos -resize 50% -quality 75 -format webp ;;
        crop) printf '%s\n' "${files[@]}" | xargs -P2 -n10 gm mogrify -output-directory "$scratch" -crop 2000x1500+$cx+$cy +page -sampling-factor 1x1 -quality 90 -format jpg ;;
        png-crop) printf '%s\n' "${pngs_in[@]}" | xargs -P2 -n10 gm mogrify -output-directory "$scratch" -crop 1000x750+500+375 +page $png2 -format png ;;
        merge) printf '%s\n' "${files[@]}" | xargs -P2 -I{} gm composite -filter Lanczos -geometry "${wm_w}x${wm_h}!+0+0" -gravity SouthEast \
                   -dissolve 50 "$wm" {} -sampling-factor 1x1 -quality 90 "$scratch/{}" ;;
        esac
        unset OMP_NUM_THREADS ;;
    floor)
        VELLUMO_BENCH_PEERS=$work PEERS_PHOTOS=$count "$build/vellumo_bench" --benchmark_filter="^floor/$op/" \
            >"$scratch/floor.txt"
        grep -q "^floor/$op" "$scratch/floor.txt" ;;
    pillow)
        if [ "$op" = png-crop ]; then "$py" "$peers/pillow_peer.py" "$op" 2 "$scratch" "$wm" "${pngs_in[@]}" >/dev/null
        else "$py" "$peers/pillow_peer.py" "$op" 2 "$scratch" "$wm" "${files[@]}" >/dev/null; fi ;;
    esac
}

# One timed run of one tool, in a child of GNU time (run by the loop below).
if [ "${1:-}" = --one ]; then
    cd "$photos"
    files=(photo_[0-9][0-9].jpg)
    files=("${files[@]:0:$count}")
    pngs_in=("$pngs"/png_[0-9][0-9].png)
    pngs_in=("${pngs_in[@]:0:$count}")
    run_tool "$2" "$3"
    exit
fi

peers_build vellumo-cmd vellumo_bench
mkdir -p "$work"
if [ ! -x "$work/vips_inproc" ] || [ "$peers/vips_inproc.cpp" -nt "$work/vips_inproc" ]; then
    g++ -O2 -std=c++17 "$peers/vips_inproc.cpp" -o "$work/vips_inproc" $(pkg-config --cflags --libs vips-cpp) -pthread
fi

echo "== photos"
"$peers/make_photos.sh" "$photos" "$count" "$wm" "$pngs"
cd "$photos"
files=(photo_[0-9][0-9].jpg)
files=("${files[@]:0:$count}")
[ "${#files[@]}" -eq "$count" ] || { echo "expected $count photos in $photos" >&2; exit 1; }
# All photos are 4000 × 3000; the crop offsets and watermark box below assume it.
read -r W H < <(identify -format '%w %h\n' "${files[0]}")
megapixels=$("$py" -c "print(${#files[@]} * $W * $H / 1e6)")
wm_w=$((W * 3 / 10))
read -r wm_src_w wm_src_h < <(identify -format '%w %h\n' "$wm")
wm_h=$(( (wm_src_h * wm_w + wm_src_w / 2) / wm_src_w ))
cx=$(( (W - 2000) / 2 )); cy=$(( (H - 1500) / 2 ))
export W H wm_w wm_h wm_src_w cx cy

# Vellumo's task lists: results in the scratch folder, keepOriginal false.
json() { # op
    "$py" - "$1" "$photos" "$scratch" "$wm" "$wm_w" "$wm_h" "$W" "$H" "$cx" "$cy" "${files[@]}" <<'EOF'
import json, sys
op, photos, out, wm = sys.argv[1:5]
wm_w, wm_h, W, H, cx, cy = map(int, sys.argv[5:11])
tasks = []
for f in sys.argv[11:]:
    src, stem = f"{photos}/{f}", f.rsplit(".", 1)[0]
    if op in ("reduce-jpg", "reduce-webp"):
        ext = "jpg" if op == "reduce-jpg" else "webp"
        tasks.append(dict(src_path=src, save_path=f"{out}/{stem}.{ext}", resize_pct=-50, resize_w=0, resize_h=0,
                          keep_ratio=True, quality_pct=20, output_format=ext))
    elif op == "crop":
        tasks.append(dict(src_path=src, x1=cx, y1=cy, x2=cx + 2000, y2=cy + 1500, save_path=f"{out}/{f}"))
    elif op == "png-crop":
        n = stem.rsplit("_", 1)[1]
        tasks.append(dict(src_path=f"{photos}/../pngs/png_{n}.png", x1=500, y1=375, x2=1500, y2=1125,
                          save_path=f"{out}/png_{n}.png"))
    else:
        tasks.append(dict(base_path=src, wm_path=wm, wm_w=wm_w, wm_h=wm_h, x=W - wm_w, y=H - wm_h, opacity=0.5,
                          rotate_z=0, rotate_x=0, rotate_y=0, mirror=False, perspective=4, save_path=f"{out}/{f}"))
print(json.dumps(dict(tasks=tasks, keepOriginal=False, outputFolder="")))
EOF
}
for op in reduce-jpg reduce-webp crop merge png-crop; do json "$op" >"$work/tasks-$op.json"; done

# "floor" is not a peer: bench_floors.cpp, the codec libraries' calls alone on the same files.
read -r -a tools <<<"${PEERS_TOOLS:-vellumo floor vips-inproc vips-cli imagemagick graphicsmagick pillow}"
read -r -a ops <<<"${PEERS_OPS:-reduce-jpg reduce-webp crop merge png-crop}"
: >"$results"
for ((r = 1; r <= rounds; r++)); do
    for op in "${ops[@]}"; do
        for tool in "${tools[@]}"; do
            rm -rf "$scratch"; mkdir -p "$scratch"
            if /usr/bin/time -f '%e %M %U %S' -o "$work/time.txt" "$peers/run.sh" --one "$tool" "$op" \
                >"$work/run.log" 2>&1; then
                outputs=$(find "$scratch" -maxdepth 1 -type f | wc -l)
                out_mb=$(du -sm "$scratch" | cut -f1)
                read -r secs kib user sys <"$work/time.txt"
                cpu=$(awk "BEGIN { print $user + $sys }")
                printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$op" "$tool" "$secs" "$kib" "$outputs" "$cpu" "$out_mb" >>"$results"
                printf 'round %d %-12s %-15s %6.2f s %7d KiB  %d files %4d MB  CPU %5.2f s  load %s\n' "$r" "$op" "$tool" \
                    "$secs" "$kib" "$outputs" "$out_mb" "$cpu" "$(cut -d' ' -f1 /proc/loadavg)"
            else
                echo "round $r $op $tool FAILED:"; tail -5 "$work/run.log"
            fi
        done
    done
done

echo
echo "== $(date -u '+%Y-%m-%d %H:%M UTC'), nproc $(nproc), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "   ${#files[@]} photos, $W x $H, $megapixels MP per batch (png-crop: 2000 x 1500 each); median of $rounds rounds"
echo "   processor flags: $(grep -o -w -E 'avx2|avx512f|avx512bw|avx512vl' /proc/cpuinfo | sort -u | tr '\n' ' ')"
"$py" - "$results" "$megapixels" "${#files[@]}" "${ops[*]}" "${tools[*]}" <<'EOF'
import statistics
import sys
from collections import defaultdict
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1]) if l.strip()]
mp_jpeg, count = float(sys.argv[2]), int(sys.argv[3])
ops, tools = sys.argv[4].split(), sys.argv[5].split()
walls, cpus, mem, out = defaultdict(list), defaultdict(list), defaultdict(int), {}
for op, tool, secs, kib, n, cpu, out_mb in rows:
    walls[(op, tool)].append(float(secs))
    cpus[(op, tool)].append(float(cpu))
    mem[(op, tool)] = max(mem[(op, tool)], int(kib))
    out[(op, tool)] = int(out_mb)
wall = {k: statistics.median(v) for k, v in walls.items()}
cpu = {k: statistics.median(v) for k, v in cpus.items()}
multi = {"vips-cli", "imagemagick", "graphicsmagick", "pillow"}  # their peak is one process's
print()
print("| workload | tool | wall s | MP/s | peak MB | output MB | Vellumo / this wall | CPU s | Vellumo / this CPU |")
print("|---|---|---|---|---|---|---|---|---|")
for op in ops:
    mp = count * 3.0 if op == "png-crop" else mp_jpeg
    ours, our_cpu = wall.get((op, "vellumo")), cpu.get((op, "vellumo"))
    for tool in tools:
        k = (op, tool)
        if k not in wall:
            print(f"| {op} | {tool} | failed | | | | | | |")
            continue
        ratio = "—" if tool == "vellumo" or ours is None else f"{ours / wall[k]:.2f}"
        cpu_ratio = "—" if tool == "vellumo" or our_cpu is None else f"{our_cpu / cpu[k]:.2f}"
        star = "*" if tool in multi else ""
        print(f"| {op} | {tool} | {wall[k]:.2f} | {mp / wall[k]:.0f} | {mem[k] / 1024:.0f}{star} | {out[k]} | {ratio} "
              f"| {cpu[k]:.2f} | {cpu_ratio} |")
print()
for op in ops:
    peers = [(wall[(op, t)], t) for t in tools if t not in ("vellumo", "floor") and (op, t) in wall]
    ours, floor = wall.get((op, "vellumo")), wall.get((op, "floor"))
    if peers and ours:
        t, name = min(peers)
        line = f"{op}: Vellumo {ours:.2f} s / fastest peer ({name}) {t:.2f} s = {ours / t:.2f}"
        if floor:
            line += f"; floor {floor:.2f} s = {floor / t:.2f} of that peer, Vellumo = {ours / floor:.2f} × the floor"
        print(line)
EOF
