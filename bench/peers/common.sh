# What the peer benchmarks share, sourced by each after it sets `count` (its default number of photos): their
# folders, Python with Pillow, and the build they time. PEERS_BUILD=DIR names an existing optimised build (a
# relative path is taken from where the script was started; the scripts change folders); without it the
# Release build in build-release is brought up to date by `peers_build TARGET...`.
peers=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$peers/../.." && pwd)
work=$peers/work
photos=$work/photos
wm=$work/watermark.png
count=${PEERS_PHOTOS:-$count}
py=/usr/bin/python3 # Debian's, which has python3-pil
build=$(realpath -m "${PEERS_BUILD:-$root/build-release}")
[ -z "${PEERS_BUILD:-}" ] || export PEERS_BUILD=$build # for the runs a script starts of itself

peers_build() { # TARGET...
    [ -n "${PEERS_BUILD:-}" ] && return
    echo "== build (Release)"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELLUMO_HOST=OFF >/dev/null
    ninja -C "$build" -j2 "$@"
}
