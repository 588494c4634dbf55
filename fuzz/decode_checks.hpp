// Shared checks for the codec fuzz targets: the header must agree with a successful decode.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imaging/codecs/codec.hpp"

namespace vellumo::fuzz {

// Bound passed to every decode: 64 × 1024 × 1024 = 67,108,864 bytes. Targets also compare decoded
// byte sizes against it.
inline constexpr std::uint64_t kMaxBytes = 64ull * 1024 * 1024;

inline codecs::DecodeOptions options() {
    codecs::DecodeOptions o;
    o.max_bytes = kMaxBytes;
    return o;
}

// Aborting makes the fuzzer record the input as a crash.
[[noreturn]] inline void bug(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

// Aborts when a decode succeeded but the header reader refused or reported another width, height
// or layout.
inline void check_header(const Result<codecs::Header>& h, const Image& img) {
    if (!h) bug("decode succeeded but the header was refused");
    if (h->width != img.width() || h->height != img.height() || h->layout != img.layout())
        bug("header and decode disagree");
}

inline bool same_pixels(const Image& a, const Image& b) {
    // The memcmp runs only after sizes and layouts match, so both buffers hold byte_size() bytes.
    return a.width() == b.width() && a.height() == b.height() && a.layout() == b.layout() &&
           std::memcmp(a.data(), b.data(), a.byte_size()) == 0;
}

}  // namespace vellumo::fuzz
