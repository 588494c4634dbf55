// Each filter predicts a byte from its left neighbour a, the byte above b and the one above-left c (0 where
// there is none): None 0, Sub a, Up b, Average floor((a + b) / 2), Paeth whichever of a, b, c is closest to
// a + b - c (a on a tie, then b). The residue x - prediction is taken modulo 256 and scored as a signed byte,
// |r| for r < 128 and 256 - r above, so a residue of 255 (-1) costs 1. libspng filters the row five times
// with a branch per byte to do the same; here one loop scores all five at once, and Paeth is written without
// branches (distances in 16-bit lanes, selects instead of ifs) so GCC vectorises it in both copies.
#include "imaging/codecs/png_filter.hpp"

#include <climits>

#include "imaging/simd.hpp"

namespace vellumo::codecs {
namespace {

inline std::uint32_t magnitude(std::uint8_t r) {
    return r < 128 ? r : 256u - r;
}

inline std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    // p - a = b - c, p - b = a - c, p - c = a + b - 2c.
    const int pa = b > c ? b - c : c - b;
    const int pb = a > c ? a - c : c - a;
    const int ab_c = a + b - 2 * c;
    const int pc = ab_c < 0 ? -ab_c : ab_c;
    const std::uint8_t b_or_c = pb <= pc ? b : c;
    return pa <= pb && pa <= pc ? a : b_or_c;
}

struct Scores {
    std::uint32_t s[5];
};

VELLUMO_HOT Scores score_rows(const std::uint8_t* __restrict row, const std::uint8_t* __restrict prev,
                              std::size_t bytes, unsigned bpp) {
    std::uint32_t none = 0, sub = 0, up = 0, avg = 0, pth = 0;
    // The first pixel has no left neighbour: Sub is None there, Paeth is Up, Average halves the byte above.
    const std::size_t lead = bpp < bytes ? bpp : bytes;
    for (std::size_t i = 0; i < lead; ++i) {
        const std::uint8_t x = row[i], b = prev[i];
        none += magnitude(x), sub += magnitude(x), up += magnitude(std::uint8_t(x - b));
        avg += magnitude(std::uint8_t(x - (b >> 1))), pth += magnitude(std::uint8_t(x - b));
    }
    for (std::size_t i = lead; i < bytes; ++i) {
        const std::uint8_t x = row[i], a = row[i - bpp], b = prev[i], c = prev[i - bpp];
        none += magnitude(x);
        sub += magnitude(std::uint8_t(x - a));
        up += magnitude(std::uint8_t(x - b));
        avg += magnitude(std::uint8_t(x - ((a + b) >> 1)));
        pth += magnitude(std::uint8_t(x - paeth(a, b, c)));
    }
    return {{none, sub, up, avg, pth}};
}

}  // namespace

PngFilter best_png_filter(const std::uint8_t* row, const std::uint8_t* prev, std::size_t bytes,
                          unsigned bpp) {
    // libspng gives up scoring rows this wide (a sum could pass INT32_MAX) and takes None; so do we, to write
    // the same file.
    if (bytes > INT32_MAX / 128) return PngFilter::None;
    const Scores sc = score_rows(row, prev, bytes, bpp);
    unsigned best = 0;
    for (unsigned f = 1; f < 5; ++f)
        if (sc.s[f] < sc.s[best]) best = f;
    return static_cast<PngFilter>(best);
}

}  // namespace vellumo::codecs
