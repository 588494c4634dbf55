# The builds scripts/run and scripts/test share, so both leave build/ configured the same way and neither
# rebuilds what the other made. Sourced from the checkout's root; JOBS sets the parallel jobs (default: all cores).
cores=${JOBS:-$(nproc)}

# The page (ui/dist), which the application embeds.
build_page() { (cd ui && npm run --silent build); }

# The release build: everything, or the ninja targets named.
build_release() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLUMO_WERROR=ON >/dev/null
  ninja -C build -j"$cores" "$@"
}
