#!/bin/bash
# Phone and web formats against their command-line tools, on the same camera-size photos, both cores in use.
#
#   bench/peers/formats.sh [ROUNDS]        (default 2; the best wall and CPU time of the rounds are kept)
#   PEERS_PHOTOS=N bench/peers/formats.sh  (only the first N photos; default 20)
#   PEERS_BUILD=DIR bench/peers/formats.sh (an existing build's vellumo-cmd instead of building Release)
#
# Builds Release vellumo-cmd, makes the photos (peers/make_photos.sh) and HEIC copies of them (heif-enc at
# quality 80, about what phones write), all cached in bench/peers/work/, then runs round by round:
#   heic-jpg   HEIC → Lanczos3 to 50 % → JPEG Q75 4:4:4.  Vellumo: reduce_bulk (resize_pct -50, quality_pct
#              20). Peer: heif-convert to a JPEG at quality 100 (its fastest way out; PNG takes longer), then
#              `vips resize` with the same kernel and output settings; two files at a time.
#   avif       JPEG → AVIF, quantizer 16 (reduce's quality_pct 20), 4:4:4, speed 8.  Vellumo: reduce_bulk,
#              output_format avif. Peer: avifenc --min 16 --max 16 -y 444 -s 8, two files at a time.
#   jxl        JPEG → JPEG XL, distance 2.35 (quality_pct 20), effort 7.  Vellumo: reduce_bulk, output_format
#              jxl. Peer: cjxl -d 2.35 -e 7 --lossless_jpeg=0 (pixels coded, as ours), two files at a time.
# Each Vellumo run is one process over the whole batch, sharing both cores among its tasks; the peers run one
# process per file, two at a time, each told to use one thread. Peak memory is GNU time's "Maximum resident
# set size": for the peers the largest single process (two are alive at once).
set -euo pipefail

rounds=2
[[ "${1:-}" =~ ^[0-9]+$ ]] && rounds=$1
count=20
source "$(dirname "$0")/common.sh"
heics=$work/heic
scratch=$work/out-formats
results=$work/results-formats.tsv

run_tool() { # tool op — writes into $scratch
    local tool=$1 op=$2
    case $tool in
    vellumo)
        local n
        n=$("$build/vellumo-cmd" reduce_bulk - <"$work/tasks-formats-$op.json")
        [ "$n" = "$count" ] ;;
    peer)
        case $op in
        heic-jpg)
            export VIPS_CONCURRENCY=1
            printf '%s\n' "${stems[@]}" | xargs -P2 -I{} sh -c \
                'heif-convert -q 100 "$1/$2.heic" "$3/$2.tmp.jpg" >/dev/null &&
                 vips resize "$3/$2.tmp.jpg" "$3/$2.jpg[Q=75,subsample-mode=off]" 0.5 --kernel lanczos3 &&
                 rm "$3/$2.tmp.jpg"' _ "$heics" {} "$scratch" ;;
        avif)
            printf '%s\n' "${stems[@]}" | xargs -P2 -I{} avifenc -j 1 -s 8 -y 444 --min 16 --max 16 \
                "$photos/{}.jpg" "$scratch/{}.avif" >/dev/null ;;
        jxl)
            printf '%s\n' "${stems[@]}" | xargs -P2 -I{} cjxl "$photos/{}.jpg" "$scratch/{}.jxl" -d 2.35 -e 7 \
                --lossless_jpeg=0 --num_threads=1 --quiet ;;
        esac ;;
    esac
}

stems_of() { # the first $count photos' names without ".jpg"
    local f
    for f in $(cd "$photos" && ls photo_[0-9][0-9].jpg | head -n "$count"); do echo "${f%.jpg}"; done
}

if [ "${1:-}" = --one ]; then
    mapfile -t stems < <(stems_of)
    run_tool "$2" "$3"
    exit
fi

peers_build vellumo-cmd

echo "== photos"
"$peers/make_photos.sh" "$photos" "$count"
mapfile -t stems < <(stems_of)
mkdir -p "$heics"
for s in "${stems[@]}"; do
    [ -s "$heics/$s.heic" ] || heif-enc -q 80 "$photos/$s.jpg" -o "$heics/$s.heic" >/dev/null
done
read -r W H < <(identify -format '%w %h\n' "$photos/${stems[0]}.jpg")
megapixels=$("$py" -c "print(${#stems[@]} * $W * $H / 1e6)")

# Vellumo's task lists: results in the scratch folder.
"$py" - "$work" "$photos" "$heics" "$scratch" "${stems[@]}" <<'EOF'
import json, sys
work, photos, heics, out = sys.argv[1:5]
def task(src, dest, fmt, pct):
    return dict(src_path=src, save_path=dest, resize_pct=pct, resize_w=0, resize_h=0, keep_ratio=True,
                quality_pct=20, output_format=fmt)
ops = {
    "heic-jpg": [task(f"{heics}/{s}.heic", f"{out}/{s}.jpg", "jpeg", -50) for s in sys.argv[5:]],
    "avif": [task(f"{photos}/{s}.jpg", f"{out}/{s}.avif", "avif", 0) for s in sys.argv[5:]],
    "jxl": [task(f"{photos}/{s}.jpg", f"{out}/{s}.jxl", "jxl", 0) for s in sys.argv[5:]],
}
for op, tasks in ops.items():
    with open(f"{work}/tasks-formats-{op}.json", "w") as f:
        json.dump(dict(tasks=tasks, keepOriginal=False, outputFolder=""), f)
EOF

ops=(heic-jpg avif jxl)
: >"$results"
for ((r = 1; r <= rounds; r++)); do
    for op in "${ops[@]}"; do
        for tool in vellumo peer; do
            rm -rf "$scratch"; mkdir -p "$scratch"
            if /usr/bin/time -f '%e %M %U %S' -o "$work/time.txt" "$peers/formats.sh" --one "$tool" "$op" \
                >"$work/run.log" 2>&1; then
                outputs=$(find "$scratch" -maxdepth 1 -type f | wc -l)
                bytes=$(du -sb "$scratch" | cut -f1)
                read -r secs kib user sys <"$work/time.txt"
                cpu=$(awk "BEGIN { print $user + $sys }")
                printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$op" "$tool" "$secs" "$kib" "$outputs" "$cpu" "$bytes" >>"$results"
                printf 'round %d %-9s %-8s %7.2f s %7d KiB  %d files %6.1f MB  CPU %6.2f s\n' "$r" "$op" "$tool" \
                    "$secs" "$kib" "$outputs" "$(awk "BEGIN { print $bytes / 1e6 }")" "$cpu"
            else
                echo "round $r $op $tool FAILED:"; tail -5 "$work/run.log"
            fi
        done
    done
done

echo
echo "== $(date -u '+%Y-%m-%d %H:%M UTC'), nproc $(nproc), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "   ${#stems[@]} photos, $W x $H, $megapixels MP per batch; best of $rounds rounds"
"$py" - "$results" "$megapixels" <<'EOF'
import sys
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1]) if l.strip()]
mp = float(sys.argv[2])
best, cpu, mem, size = {}, {}, {}, {}
for op, tool, secs, kib, n, c, b in rows:
    k = (op, tool)
    best[k] = min(best.get(k, 1e9), float(secs))
    cpu[k] = min(cpu.get(k, 1e9), float(c))
    mem[k] = max(mem.get(k, 0), int(kib))
    size[k] = int(b)
print()
print("| workload | tool | wall s | MP/s | CPU s | peak MB | output MB | peer / Vellumo wall | peer / Vellumo CPU |")
print("|---|---|---|---|---|---|---|---|---|")
for op in ("heic-jpg", "avif", "jxl"):
    for tool in ("vellumo", "peer"):
        k = (op, tool)
        if k not in best:
            print(f"| {op} | {tool} | failed | | | | | | |")
            continue
        ours = (op, "vellumo")
        r_wall = "—" if tool == "vellumo" or ours not in best else f"{best[k] / best[ours]:.2f}×"
        r_cpu = "—" if tool == "vellumo" or ours not in cpu else f"{cpu[k] / cpu[ours]:.2f}×"
        star = "*" if tool == "peer" else ""
        print(f"| {op} | {tool} | {best[k]:.2f} | {mp / best[k]:.1f} | {cpu[k]:.2f} | {mem[k] / 1024:.0f}{star} "
              f"| {size[k] / 1e6:.1f} | {r_wall} | {r_cpu} |")
EOF
