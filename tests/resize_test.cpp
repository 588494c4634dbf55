// Resampling: sizes, identity, flat and ramp images, ringing clamps, alpha weighting, agreement of the
// integer paths with a plain double-precision reference, nearest's source index, thread independence.
#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "imaging/image.hpp"
#include "imaging/resize.hpp"
#include "test_util.hpp"

namespace vellumo {
namespace {

// The ten layouts the exhaustive loops walk: 8-bit, 16-bit and 32-bit float, each as grey or
// colour, with and without alpha, so every sample type meets both the plain and the alpha-weighted
// path.
constexpr Layout kAllLayouts[] = {Layout::L8,     Layout::La8,    Layout::Rgb8,  Layout::Rgba8,
                                  Layout::L16,    Layout::La16,   Layout::Rgb16, Layout::Rgba16,
                                  Layout::Rgb32F, Layout::Rgba32F};
// All three filters. Triangle and Lanczos3 also have a double-precision counterpart in ref_kernel
// below; Nearest is checked only by its own source-index rule.
constexpr Filter kAllFilters[] = {Filter::Nearest, Filter::Triangle, Filter::Lanczos3};

// Filter label for failure messages. The trailing "?" is only reached for a value outside the
// three enumerators.
const char* filter_name(Filter f) {
    switch (f) {
        case Filter::Nearest:
            return "Nearest";
        case Filter::Triangle:
            return "Triangle";
        case Filter::Lanczos3:
            return "Lanczos3";
    }
    return "?";
}

// Failure label such as "<layout> Lanczos3 7x5 -> 20x13", so a failing case in a nested loop can
// be identified.
std::string what(Layout l, Filter f, std::uint32_t sw, std::uint32_t sh, std::uint32_t dw, std::uint32_t dh) {
    return std::string(layout_name(l)) + " " + filter_name(f) + " " + std::to_string(sw) + "x" +
           std::to_string(sh) + " -> " + std::to_string(dw) + "x" + std::to_string(dh);
}

// Largest sample value per type. Float samples are treated as nominally 0..1, so every non-integer
// type falls to the default of 1.0.
double sample_max(Layout l) {
    switch (sample_type(l)) {
        case SampleType::U8:
            return 255.0;
        case SampleType::U16:
            return 65535.0;
        default:
            return 1.0;
    }
}

// Thin wrapper so the tests read any layout as a double, whatever its storage type.
double get(const Image& img, std::uint32_t x, std::uint32_t y, unsigned c) {
    return test::sample(img, x, y, c);
}

void set(Image& img, std::uint32_t x, std::uint32_t y, unsigned c, double v) {
    // The flat index assumes rows are packed without padding: pixel (x, y) starts at (y·width +
    // x)·channels. The value is converted by a plain cast, which truncates, so callers pass values
    // that are already whole numbers within the sample range.
    const std::size_t i = (std::size_t{y} * img.width() + x) * img.channels() + c;
    switch (sample_type(img.layout())) {
        case SampleType::U8:
            img.samples<std::uint8_t>()[i] = static_cast<std::uint8_t>(v);
            break;
        case SampleType::U16:
            img.samples<std::uint16_t>()[i] = static_cast<std::uint16_t>(v);
            break;
        default:
            img.samples<float>()[i] = static_cast<float>(v);
            break;
    }
}

// Pseudo-random samples over the whole range: every tap matters and no two neighbours agree.
Image noise(std::uint32_t w, std::uint32_t h, Layout l, std::uint32_t seed = 1) {
    // The dereference assumes creation succeeds, which holds for the small sizes used here.
    Image img = *Image::create(w, h, l);
    const double top = sample_max(l);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (unsigned c = 0; c < img.channels(); ++c) {
                // One linear congruential step on a 32-bit unsigned state, which wraps modulo 2^32
                // by the language rules; the seed parameter is updated in place so the sequence
                // runs on across samples and channels.
                seed = seed * 1664525u + 1013904223u;
                // Keeps the top 24 bits as a fraction in [0, 1). Because u < 1, floor(u·(top+1))
                // never exceeds top: for 8-bit, u = 0.999 gives floor(255.74) = 255. A value of 0
                // is possible, so alpha layouts get fully transparent pixels.
                const double u = double(seed >> 8) / double(1u << 24);
                set(img, x, y, c, sample_type(l) == SampleType::F32 ? u : std::floor(u * (top + 1)));
            }
    return img;
}

bool same_bytes(const Image& a, const Image& b) {
    // Compares shape, layout and raw bytes. When byte_size is 0 the memcmp is skipped, so two
    // empty images compare equal without touching their data pointers. Equal shape and layout
    // imply equal byte sizes, so one size serves both buffers.
    return a.width() == b.width() && a.height() == b.height() && a.layout() == b.layout() &&
           (a.byte_size() == 0 || std::memcmp(a.data(), b.data(), a.byte_size()) == 0);
}

// ---------------------------------------------------------------------------------------------------------
// A plain reference: double precision throughout, the same geometry (pixel centres at (i + 0.5)·src/dst −
// 0.5, kernel stretched by the reduction factor, taps outside the image dropped and the rest renormalised),
// no intermediate rounding, one rounding and clamp at the end.

double ref_kernel(Filter f, double x) {
    // The kernels are symmetric, so only the distance matters.
    x = std::abs(x);
    // Tent of radius 1: for example a distance of 0.25 gives weight 0.75.
    if (f == Filter::Triangle) return x < 1 ? 1 - x : 0;
    // Every other filter is evaluated as Lanczos3, sinc(x)·sinc(x/3) on |x| < 3. Callers pass only
    // Triangle or Lanczos3.
    if (x >= 3) return 0;
    // The limit at 0 is 1; without this branch the formula would compute 0/0.
    if (x == 0) return 1;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px * std::sin(px / 3) / (px / 3);
}

// For each output index, the list of (source index, normalised weight) pairs that contribute to it
// along one axis.
std::vector<std::vector<std::pair<std::uint32_t, double>>> ref_weights(std::uint32_t src, std::uint32_t dst,
                                                                       Filter f) {
    std::vector<std::vector<std::pair<std::uint32_t, double>>> out(dst);
    for (std::uint32_t i = 0; i < dst; ++i) {
        // At equal size each output takes exactly its own source pixel, matching the byte-exact
        // copy that SameSizeIsAnIdenticalCopy demands.
        if (src == dst) {
            out[i] = {{i, 1.0}};
            continue;
        }
        const double scale = double(dst) / src;
        // When shrinking, the kernel argument is scaled down, so the support widens to
        // radius/scale source pixels. For example, 64 to 32 gives scale 0.5, and the triangle then
        // reaches |j − centre| < 2. When enlarging, the kernel keeps its natural width.
        const double stretch = std::min(1.0, scale);
        // Maps the output pixel centre into source coordinates. For 2 to 4 pixels, scale 2 and i =
        // 0 give 0.5/2 − 0.5 = −0.25.
        const double centre = (i + 0.5) / scale - 0.5;
        double sum = 0;
        // Every source index is tried. The cost is src·dst per axis, which is affordable at test
        // sizes. Only indices inside the image exist here, so taps beyond the edge are dropped
        // simply by never being generated.
        for (std::int64_t j = 0; j < src; ++j) {
            const double w = ref_kernel(f, (double(j) - centre) * stretch);
            if (w != 0) {
                out[i].push_back({std::uint32_t(j), w});
                sum += w;
            }
        }
        // Dividing by the sum of the surviving weights makes them total 1, so a flat image
        // reproduces itself even at the borders.
        for (auto& [j, w] : out[i]) w /= sum;
    }
    return out;
}

// Result in doubles (unrounded), alpha-weighted for layouts with alpha.
std::vector<double> reference(const Image& src, std::uint32_t dw, std::uint32_t dh, Filter f) {
    const unsigned ch = src.channels();
    const bool alpha = has_alpha(src.layout());
    const auto wx = ref_weights(src.width(), dw, f);
    const auto wy = ref_weights(src.height(), dh, f);
    std::vector<double> out(std::size_t{dw} * dh * ch);
    std::vector<double> sum(ch);
    for (std::uint32_t y = 0; y < dh; ++y)
        for (std::uint32_t x = 0; x < dw; ++x) {
            std::fill(sum.begin(), sum.end(), 0.0);
            for (auto [sy, wyv] : wy[y])
                for (auto [sx, wxv] : wx[x]) {
                    // Alpha is the last channel and is read once per tap, then applied to every
                    // colour channel of that tap.
                    const double a = alpha ? get(src, sx, sy, ch - 1) : 1.0;
                    for (unsigned c = 0; c < ch; ++c) {
                        // Colour is premultiplied by alpha, while the alpha channel itself is
                        // weighted with 1. Its sum therefore becomes the weighted coverage used to
                        // divide the colour back out.
                        const double v = get(src, sx, sy, c) * (alpha && c + 1 < ch ? a : 1.0);
                        sum[c] += wyv * wxv * v;
                    }
                }
            double* o = &out[(std::size_t{y} * dw + x) * ch];
            for (unsigned c = 0; c < ch; ++c) o[c] = sum[c];
            if (alpha)
                for (unsigned c = 0; c + 1 < ch; ++c) o[c] = sum[ch - 1] > 0 ? sum[c] / sum[ch - 1] : 0;
        }
    return out;
}

// ---------------------------------------------------------------------------------------------------------

struct SizeCase {
    std::uint32_t sw, sh, dw, dh;
};

// The cases cover halving, odd enlargement and reduction, single-pixel sources and targets, single
// rows and columns, a change on one axis only, and a very wide reduction (301 to 7) where each
// output gathers many taps.
constexpr SizeCase kSizes[] = {
    {64, 48, 32, 24},  // halve
    {7, 5, 20, 13},    // enlarge, odd
    {33, 17, 11, 9},   // shrink by odd factors
    {1, 1, 9, 7},      // a single pixel grows
    {9, 7, 1, 1},      // and shrinks to one
    {1, 40, 5, 3},     // one column
    {40, 1, 3, 6},     // one row, shrunk in x and grown in y
    {10, 10, 10, 31},  // only one axis changes
    {301, 3, 7, 3},    // many taps per output
};

// Only the shape and layout of the result are checked here, across a spread of sample types and
// every filter.
TEST(ResizeTest, OutputHasExactlyTheTargetSize) {
    for (Filter f : kAllFilters)
        for (Layout l : {Layout::L8, Layout::Rgba8, Layout::Rgb16, Layout::Rgba32F})
            for (const auto& s : kSizes) {
                const Image src = test::pattern(s.sw, s.sh, l);
                auto r = resize(src, s.dw, s.dh, f);
                ASSERT_TRUE(r) << what(l, f, s.sw, s.sh, s.dw, s.dh) << ": " << r.error();
                EXPECT_EQ(r->width(), s.dw) << what(l, f, s.sw, s.sh, s.dw, s.dh);
                EXPECT_EQ(r->height(), s.dh) << what(l, f, s.sw, s.sh, s.dw, s.dh);
                EXPECT_EQ(r->layout(), l) << what(l, f, s.sw, s.sh, s.dw, s.dh);
            }
}

TEST(ResizeTest, SameSizeIsAnIdenticalCopy) {
    for (Filter f : kAllFilters)
        for (Layout l : kAllLayouts) {
            // Noise with alpha includes fully transparent pixels whose colour must survive too.
            const Image src = noise(13, 6, l);
            // At equal size no filtering or alpha weighting may take place. Otherwise colour under
            // alpha 0 would be lost, and float values could change in their last bit.
            auto r = resize(src, 13, 6, f);
            ASSERT_TRUE(r) << r.error();
            EXPECT_TRUE(same_bytes(src, *r)) << what(l, f, 13, 6, 13, 6);
        }
}

// A flat image must come back flat after any resize. With integer layouts this holds exactly only
// if the weights sum to one and the alpha division restores the colour without drift.
TEST(ResizeTest, ConstantImageStaysConstant) {
    for (Filter f : kAllFilters)
        for (Layout l : kAllLayouts)
            for (const auto& s : kSizes) {
                Image src = *Image::create(s.sw, s.sh, l);
                const unsigned ch = src.channels();
                const double top = sample_max(l);
                // Distinct values per channel, alpha partly transparent.
                std::vector<double> value(ch);
                // For 8-bit this gives 33, 107 and 181 for the first three channels. The fourth
                // channel would be 255, but with alpha it is replaced by round(0.6·255) = 153.
                for (unsigned c = 0; c < ch; ++c) value[c] = std::round(top * (0.13 + 0.29 * c));
                if (sample_type(l) == SampleType::F32)
                    for (unsigned c = 0; c < ch; ++c) value[c] = 0.13 + 0.29 * c;
                if (has_alpha(l))
                    value[ch - 1] = sample_type(l) == SampleType::F32 ? 0.6 : std::round(top * 0.6);
                for (std::uint32_t y = 0; y < s.sh; ++y)
                    for (std::uint32_t x = 0; x < s.sw; ++x)
                        for (unsigned c = 0; c < ch; ++c) set(src, x, y, c, value[c]);
                auto r = resize(src, s.dw, s.dh, f);
                ASSERT_TRUE(r) << r.error();
                // Integer samples must come back exactly. Float sums round in the last bit (weights in float
                // cannot all sum to exactly 1), so float layouts get one part in a million.
                const double tol = sample_type(l) == SampleType::F32 ? 1e-6 : 0.0;
                for (std::uint32_t y = 0; y < s.dh; ++y)
                    for (std::uint32_t x = 0; x < s.dw; ++x)
                        for (unsigned c = 0; c < ch; ++c)
                            ASSERT_NEAR(get(*r, x, y, c), value[c], tol)
                                << what(l, f, s.sw, s.sh, s.dw, s.dh) << " at " << x << "," << y << " c" << c;
            }
}

// A linear ramp halved in width only. The output must never decrease from left to right, and each
// row's mean must match the input's within rounding.
TEST(ResizeTest, RampShrunkByTwoStaysMonotoneAndKeepsItsMean) {
    for (Filter f : {Filter::Triangle, Filter::Lanczos3})
        for (Layout l : {Layout::L8, Layout::Rgb8, Layout::Rgba8, Layout::L16, Layout::Rgb32F}) {
            const std::uint32_t w = 64, h = 6;
            Image src = *Image::create(w, h, l);
            const double top = sample_max(l);
            for (std::uint32_t y = 0; y < h; ++y)
                for (std::uint32_t x = 0; x < w; ++x)
                    for (unsigned c = 0; c < src.channels(); ++c) {
                        const bool is_alpha = has_alpha(l) && c + 1 == src.channels();
                        // x runs from 0 to 63, so the ramp rises by 3.5 per pixel from 10 to
                        // 230.5, well inside the range and clear of clamping.
                        double v = is_alpha ? top : 10.0 + x * 3.5;  // 10 .. 230.5 in 8-bit units
                        if (!is_alpha && sample_type(l) == SampleType::U8) v = std::round(v);
                        // Scaling by 257 maps an 8-bit value to the same fraction of the 16-bit
                        // range; 230.5 becomes 59238.5 before rounding.
                        if (!is_alpha && sample_type(l) == SampleType::U16) v = std::round(v * 257);
                        if (!is_alpha && sample_type(l) == SampleType::F32) v /= 255.0;
                        set(src, x, y, c, v);
                    }
            // The height is unchanged, so only the horizontal resampling is exercised.
            auto r = resize(src, w / 2, h, f);
            ASSERT_TRUE(r) << r.error();
            // Colour channels only; alpha is a constant top and is not part of the ramp.
            for (unsigned c = 0; c < (has_alpha(l) ? src.channels() - 1 : src.channels()); ++c)
                for (std::uint32_t y = 0; y < h; ++y) {
                    double in_mean = 0, out_mean = 0;
                    // Dividing each term by w sums the row directly into its mean.
                    for (std::uint32_t x = 0; x < w; ++x) in_mean += get(src, x, y, c) / w;
                    for (std::uint32_t x = 0; x < w / 2; ++x) {
                        out_mean += get(*r, x, y, c) / (w / 2);
                        if (x > 0) {
                            EXPECT_GE(get(*r, x, y, c), get(*r, x - 1, y, c))
                                << what(l, f, w, h, w / 2, h) << " at x=" << x;
                        }
                    }
                    // Rounding of each output sample is the only loss: half a unit on average at most.
                    const double unit = sample_type(l) == SampleType::F32 ? 1e-6 : 0.5;
                    EXPECT_NEAR(out_mean, in_mean, unit) << what(l, f, w, h, w / 2, h) << " row " << y;
                }
        }
}

TEST(ResizeTest, LanczosRingingIsClampedToTheSampleRange) {
    // A hard step from black to full white: the negative lobes under- and overshoot, which must end at the
    // limits of the range, not wrap around. An inner step shows that the ringing really is there.
    for (Layout l : {Layout::L8, Layout::Rgb8, Layout::L16, Layout::Rgba16, Layout::Rgba8})
        for (const auto& [dw, label] : {std::pair{60u, "enlarge"}, std::pair{9u, "shrink"}}) {
            // The step sits between x = 9 and x = 10, at source position 10. Alpha is kept opaque
            // so that colour weighting cannot mask the ringing.
            const std::uint32_t w = 20, h = 3;
            const double top = sample_max(l);
            for (const auto& [lo, hi] :
                 {std::pair{0.0, top}, std::pair{std::round(top * 0.1), std::round(top * 0.9)}}) {
                Image src = *Image::create(w, h, l);
                for (std::uint32_t y = 0; y < h; ++y)
                    for (std::uint32_t x = 0; x < w; ++x)
                        for (unsigned c = 0; c < src.channels(); ++c)
                            set(src, x, y, c,
                                has_alpha(l) && c + 1 == src.channels() ? top : (x < w / 2 ? lo : hi));
                auto r = resize(src, dw, h, Filter::Lanczos3);
                ASSERT_TRUE(r) << r.error();
                double mn = top, mx = 0;
                for (std::uint32_t x = 0; x < dw; ++x) {
                    // All three rows are identical, so the middle row and first channel stand for
                    // the whole image.
                    const double v = get(*r, x, 1, 0);
                    mn = std::min(mn, v);
                    mx = std::max(mx, v);
                    // Wrapped undershoot would show as a bright sample on the dark side, and the reverse.
                    const double at = (x + 0.5) * w / dw;  // source position of this sample
                    // A margin of two source pixels on each side of the step keeps the checks away
                    // from the transition itself. Samples there must stay on their own side of the
                    // midpoint.
                    if (at < w / 2.0 - 2) {
                        EXPECT_LT(v, (lo + hi) / 2) << layout_name(l) << " " << label << " x=" << x;
                    }
                    if (at > w / 2.0 + 2) {
                        EXPECT_GT(v, (lo + hi) / 2) << layout_name(l) << " " << label << " x=" << x;
                    }
                }
                // For the full-range step the ringing must saturate at exactly 0 and top, which
                // shows it is clamped rather than wrapped. For the inner step, an undershoot below
                // lo and an overshoot above hi prove the ringing exists, so the clamp test is not
                // vacuous.
                if (lo == 0) {
                    EXPECT_EQ(mn, 0) << layout_name(l) << " " << label;
                    EXPECT_EQ(mx, top) << layout_name(l) << " " << label;
                } else {
                    EXPECT_LT(mn, lo) << "no undershoot at all? " << layout_name(l) << " " << label;
                    EXPECT_GT(mx, hi) << "no overshoot at all? " << layout_name(l) << " " << label;
                }
            }
        }
}

TEST(ResizeTest, FloatAlphaIsClampedButFloatColourKeepsItsRange) {
    // Float colour may exceed 1 (HDR) and is left alone; alpha is coverage and stays within 0..1.
    Image src = *Image::create(12, 1, Layout::Rgba32F);
    // Colour is 4.0 everywhere, above the nominal float range. Alpha steps from 0.02 to 1.0 at x =
    // 6, which makes Lanczos ring in alpha while the colour must stay put.
    for (std::uint32_t x = 0; x < 12; ++x) {
        for (unsigned c = 0; c < 3; ++c) set(src, x, 0, c, 4.0);
        set(src, x, 0, 3, x < 6 ? 0.02 : 1.0);
    }
    // Enlarging 12 to 37 spreads the alpha step over several outputs, so its negative lobes dip
    // below the 0.02 side.
    auto r = resize(src, 37, 1, Filter::Lanczos3);
    ASSERT_TRUE(r) << r.error();
    for (std::uint32_t x = 0; x < 37; ++x) {
        const double a = get(*r, x, 0, 3);
        EXPECT_GE(a, 0.0);
        // Alpha must be clamped into 0..1 even in float, while colour may keep values such as 4.0.
        EXPECT_LE(a, 1.0);
        // One colour everywhere, so weighting keeps it exactly where any coverage is left; where the ringing
        // of the opaque edge drives coverage to 0 the colour is 0.
        EXPECT_NEAR(get(*r, x, 0, 0), a > 0 ? 4.0 : 0.0, 1e-4) << "x=" << x << " alpha " << a;
    }
}

// After alpha weighting, the colour of transparent pixels must contribute nothing to the outputs,
// so red (or white) from the left must not appear anywhere alpha remains.
TEST(ResizeTest, TransparentColourDoesNotBleedIntoOpaqueNeighbours) {
    // Left half fully transparent red (grey: white), right half opaque blue (grey: black).
    struct Case {
        Layout layout;
        std::uint32_t dw, dh;
        Filter filter;
    };
    const Case cases[] = {
        {Layout::Rgba8, 5, 4, Filter::Lanczos3},
        {Layout::Rgba8, 31, 17, Filter::Lanczos3},
        {Layout::Rgba8, 5, 4, Filter::Triangle},
        {Layout::Rgba8, 5, 3, Filter::Lanczos3},  // one axis only
        {Layout::La8, 7, 5, Filter::Lanczos3},
        {Layout::Rgba16, 5, 4, Filter::Lanczos3},
        {Layout::La16, 23, 9, Filter::Triangle},
        {Layout::Rgba32F, 5, 4, Filter::Lanczos3},
        {Layout::Rgba32F, 29, 13, Filter::Triangle},
    };
    for (const auto& k : cases) {
        const std::uint32_t w = 8, h = 3;
        Image src = *Image::create(w, h, k.layout);
        const unsigned ch = src.channels();
        const double top = sample_max(k.layout);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const bool left = x < w / 2;
                // Four channels means RGBA; otherwise the layout is grey plus alpha, with the
                // colour in channel 0.
                if (ch == 4) {
                    set(src, x, y, 0, left ? top : 0);
                    set(src, x, y, 1, 0);
                    set(src, x, y, 2, left ? 0 : top);
                } else {
                    set(src, x, y, 0, left ? top : 0);
                }
                set(src, x, y, ch - 1, left ? 0 : top);
            }
        auto r = resize(src, k.dw, k.dh, k.filter);
        ASSERT_TRUE(r) << r.error();
        const std::string label = what(k.layout, k.filter, w, h, k.dw, k.dh);
        bool some_visible = false;
        for (std::uint32_t y = 0; y < k.dh; ++y)
            for (std::uint32_t x = 0; x < k.dw; ++x) {
                // A pixel that ends fully transparent has no defined colour, so it is skipped.
                if (get(*r, x, y, ch - 1) == 0) continue;
                some_visible = true;
                // The only visible colour comes from the opaque right half, where this channel is
                // 0. Any nonzero value therefore means transparent colour leaked in.
                EXPECT_EQ(get(*r, x, y, 0), 0) << label << " red/white leaked at " << x << "," << y;
                if (ch == 4) {
                    EXPECT_EQ(get(*r, x, y, 1), 0) << label;
                    // The tolerance of top·1e-6 is below one unit for the 8- and 16-bit layouts,
                    // so for them blue must be exactly top; only float may differ in the last
                    // bits.
                    EXPECT_NEAR(get(*r, x, y, 2), top, top * 1e-6)
                        << label << " blue diluted at " << x << "," << y;
                }
            }
        // Guards against a pass where every output ended transparent and nothing was actually
        // checked.
        EXPECT_TRUE(some_visible) << label;
    }
}

// Adding an alpha channel of 255 must not change the filtered colours by more than one unit of
// rounding, and the constant alpha must come through exactly.
TEST(ResizeTest, OpaqueImageGivesTheSameColoursWithOrWithoutAlpha) {
    const Image rgb = noise(37, 23, Layout::Rgb8, 5);
    Image rgba = *Image::create(37, 23, Layout::Rgba8);
    for (std::uint32_t y = 0; y < 23; ++y)
        for (std::uint32_t x = 0; x < 37; ++x) {
            for (unsigned c = 0; c < 3; ++c) set(rgba, x, y, c, get(rgb, x, y, c));
            set(rgba, x, y, 3, 255);
        }
    for (Filter f : {Filter::Triangle, Filter::Lanczos3}) {
        // 37×23 to 16×51 shrinks one axis and enlarges the other, so both kinds of weights meet
        // the alpha path.
        auto a = resize(rgb, 16, 51, f);
        auto b = resize(rgba, 16, 51, f);
        ASSERT_TRUE(a && b);
        for (std::uint32_t y = 0; y < 51; ++y)
            for (std::uint32_t x = 0; x < 16; ++x) {
                EXPECT_EQ(get(*b, x, y, 3), 255);
                for (unsigned c = 0; c < 3; ++c)
                    EXPECT_NEAR(get(*b, x, y, c), get(*a, x, y, c), 1.0) << filter_name(f);
            }
    }
}

TEST(ResizeTest, TriangleEnlargementHitsTheExpectedSamples) {
    // Two pixels 0 and 240 doubled: output centres fall at −0.25, 0.25, 0.75, 1.25 source pixels. The two
    // outer ones see only one source pixel once the taps outside the image are dropped.
    Image src = *Image::create(2, 1, Layout::L8);
    src.samples<std::uint8_t>()[0] = 0;
    src.samples<std::uint8_t>()[1] = 240;
    auto r = resize(src, 4, 1, Filter::Triangle);
    ASSERT_TRUE(r) << r.error();
    const std::uint8_t* p = r->samples<std::uint8_t>();
    // The triangle weights are (0.75, 0) at −0.25, (0.75, 0.25) at 0.25, (0.25, 0.75) at 0.75 and
    // (0, 0.75) at 1.25; after renormalising, these give 0, 60, 180 and 240.
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{0, 60, 180, 240}));
}

TEST(ResizeTest, IntegerPathsAgreeWithDoubleReference) {
    for (Filter f : {Filter::Triangle, Filter::Lanczos3})
        for (Layout l : {Layout::L8, Layout::La8, Layout::Rgb8, Layout::Rgba8, Layout::L16, Layout::Rgba16})
            for (const auto& s : {SizeCase{40, 30, 20, 15}, SizeCase{37, 29, 10, 8}, SizeCase{13, 11, 30, 25},
                                  SizeCase{25, 9, 7, 20}, SizeCase{50, 4, 50, 9}, SizeCase{3, 60, 5, 60}}) {
                const Image src = noise(s.sw, s.sh, l, 7);
                auto r = resize(src, s.dw, s.dh, f);
                ASSERT_TRUE(r) << r.error();
                const auto ref = reference(src, s.dw, s.dh, f);
                const double top = sample_max(l);
                const unsigned ch = src.channels();
                double worst = 0;
                for (std::uint32_t y = 0; y < s.dh; ++y)
                    for (std::uint32_t x = 0; x < s.dw; ++x) {
                        const double* e = &ref[(std::size_t{y} * s.dw + x) * ch];
                        // Transparency is judged by the reference alpha after the same clamp and
                        // rounding the result receives.
                        const bool clear = has_alpha(l) && std::round(std::clamp(e[ch - 1], 0.0, top)) == 0;
                        for (unsigned c = 0; c < ch; ++c) {
                            // Alpha-weighted colour is undefined where the pixel ends fully transparent.
                            if (clear && c + 1 < ch) continue;
                            // The expected value is the exact result clamped to the range and
                            // rounded once, so worst measures only the drift from the integer
                            // path's intermediate rounding.
                            const double want = std::round(std::clamp(e[c], 0.0, top));
                            worst = std::max(worst, std::abs(get(*r, x, y, c) - want));
                        }
                    }
                // A drift of at most one unit is accepted, anywhere and in any channel.
                EXPECT_LE(worst, 1.0) << what(l, f, s.sw, s.sh, s.dw, s.dh);
            }
}

TEST(ResizeTest, FloatPathAgreesWithDoubleReference) {
    for (Filter f : {Filter::Triangle, Filter::Lanczos3})
        for (Layout l : {Layout::Rgb32F, Layout::Rgba32F}) {
            const Image src = noise(31, 17, l, 9);
            auto r = resize(src, 12, 40, f);
            ASSERT_TRUE(r) << r.error();
            const auto ref = reference(src, 12, 40, f);
            for (std::size_t i = 0; i < ref.size(); ++i) {
                double want = ref[i];
                // In RGBA, every fourth sample is alpha. The result clamps float alpha to 0..1, so
                // the reference alpha is clamped the same way, while colour is compared unclamped.
                if (l == Layout::Rgba32F && i % 4 == 3) want = std::clamp(want, 0.0, 1.0);
                ASSERT_NEAR(r->samples<float>()[i], want, 1e-4)
                    << layout_name(l) << " " << filter_name(f) << " i=" << i;
            }
        }
}

TEST(ResizeTest, NearestTakesTheDocumentedSourcePixel) {
    // Each source pixel names itself: R = x, G = y.
    for (const auto& s : {SizeCase{10, 3, 5, 2}, SizeCase{7, 5, 20, 13}, SizeCase{200, 150, 13, 7},
                          SizeCase{3, 3, 4, 4}, SizeCase{1, 1, 3, 2}, SizeCase{255, 2, 1, 1}}) {
        // Sixteen-bit samples hold the coordinates as exact integers. Channel 2 stays a constant
        // 7, so any mixing of channels would show.
        Image src = *Image::create(s.sw, s.sh, Layout::Rgb16);
        for (std::uint32_t y = 0; y < s.sh; ++y)
            for (std::uint32_t x = 0; x < s.sw; ++x) {
                set(src, x, y, 0, x);
                set(src, x, y, 1, y);
                set(src, x, y, 2, 7);
            }
        auto r = resize(src, s.dw, s.dh, Filter::Nearest);
        ASSERT_TRUE(r) << r.error();
        for (std::uint32_t y = 0; y < s.dh; ++y)
            for (std::uint32_t x = 0; x < s.dw; ++x) {
                EXPECT_EQ(get(*r, x, y, 0), std::floor((x + 0.5) * s.sw / s.dw))
                    << s.sw << "->" << s.dw << " x=" << x;
                EXPECT_EQ(get(*r, x, y, 1), std::floor((y + 0.5) * s.sh / s.dh))
                    << s.sh << "->" << s.dh << " y=" << y;
                EXPECT_EQ(get(*r, x, y, 2), 7);
            }
    }
    // Thumbnail example: 10 × 3 to 5 × 2 takes columns 1, 3, 5, 7, 9 and rows 0 and 2.
    const Image src = test::pattern(10, 3, Layout::Rgba8);
    auto r = resize(src, 5, 2, Filter::Nearest);
    ASSERT_TRUE(r);
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 5; ++x)
            EXPECT_EQ(0, std::memcmp(r->row(y) + x * 4, src.row(y * 2) + (2 * x + 1) * 4, 4))
                << x << "," << y;
}

TEST(ResizeTest, ResultDoesNotDependOnThreadCount) {
    struct Case {
        Layout layout;
        Filter filter;
        std::uint32_t sw, sh, dw, dh;
    };
    const Case cases[] = {
        {Layout::Rgb8, Filter::Lanczos3, 400, 300, 157, 111},  // vertical pass first
        {Layout::Rgba8, Filter::Lanczos3, 400, 90, 41, 300},   // horizontal pass first
        {Layout::Rgb16, Filter::Triangle, 123, 456, 321, 99},
        {Layout::Rgba32F, Filter::Lanczos3, 200, 200, 333, 77},
        {Layout::La8, Filter::Nearest, 300, 300, 97, 451},
    };
    for (const auto& k : cases) {
        const Image src = noise(k.sw, k.sh, k.layout, 3);
        Result<Image> one;
        {
            // While this object lives, TBB runs at most one thread; leaving the block restores the
            // default parallelism for the run below.
            tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
            one = resize(src, k.dw, k.dh, k.filter);
        }
        auto many = resize(src, k.dw, k.dh, k.filter);
        ASSERT_TRUE(one && many);
        EXPECT_TRUE(same_bytes(*one, *many)) << what(k.layout, k.filter, k.sw, k.sh, k.dw, k.dh);

        // Bulk jobs call in from pool tasks, one image per task.
        std::vector<Result<Image>> nested(4);
        // Each task writes only its own slot of nested, so the tasks share nothing but the
        // read-only source.
        tbb::parallel_for(0, 4, [&](int i) { nested[i] = resize(src, k.dw, k.dh, k.filter); });
        for (const auto& n : nested) {
            ASSERT_TRUE(n);
            EXPECT_TRUE(same_bytes(*one, *n))
                << "nested " << what(k.layout, k.filter, k.sw, k.sh, k.dw, k.dh);
        }
    }
}

// A zero target dimension succeeds with an empty image of the requested shape and the source's
// layout. An empty source can only produce an empty target; any nonzero target size is an error
// whose text mentions "empty".
TEST(ResizeTest, EmptyTargetsAndEmptySources) {
    const Image src = test::pattern(4, 3, Layout::Rgb8);
    for (Filter f : kAllFilters) {
        for (auto [w, h] : {std::pair{0u, 5u}, std::pair{5u, 0u}, std::pair{0u, 0u}}) {
            auto r = resize(src, w, h, f);
            ASSERT_TRUE(r) << r.error();
            EXPECT_TRUE(r->empty());
            EXPECT_EQ(r->width(), w);
            EXPECT_EQ(r->height(), h);
            EXPECT_EQ(r->layout(), Layout::Rgb8);
        }
        const Image none = *Image::create(0, 7, Layout::Rgba16);
        auto bad = resize(none, 3, 3, f);
        ASSERT_FALSE(bad);
        EXPECT_NE(bad.error().find("empty"), std::string::npos) << bad.error();
        auto fine = resize(none, 0, 3, f);
        ASSERT_TRUE(fine);
        EXPECT_TRUE(fine->empty());
    }
}

// Rows of an in-memory image, handed out in chunks as a decoder would; optionally failing after some rows.
class ImageRows final : public RowSource {
  public:
    // The default fail_after of UINT32_MAX means the source fails only when asked for rows past
    // the image height.
    explicit ImageRows(const Image& img, std::uint32_t fail_after = UINT32_MAX)
        : img_(img), fail_after_(fail_after) {}
    std::uint32_t width() const override { return img_.width(); }
    std::uint32_t height() const override { return img_.height(); }
    Layout layout() const override { return img_.layout(); }
    // The fixed text lets the tests confirm that a source's own error reaches the caller
    // unchanged.
    std::string error() const override { return "source broke"; }
    // Copies n rows into caller-provided buffers, each of which must hold row_bytes. next_
    // advances only after a row has been copied, so on failure it counts exactly the rows
    // delivered.
    bool read(std::uint8_t* const* rows, std::uint32_t n) override {
        for (std::uint32_t i = 0; i < n; ++i, ++next_) {
            if (next_ >= img_.height() || next_ >= fail_after_) return false;
            std::memcpy(rows[i], img_.row(next_), img_.row_bytes());
        }
        return true;
    }
    // The number of rows handed out so far, compared against the source height after a streamed
    // resize.
    std::uint32_t rows_read() const { return next_; }

  private:
    // A reference, so the image must outlive this source.
    const Image& img_;
    std::uint32_t fail_after_;
    std::uint32_t next_ = 0;
};

// Streaming only changes how many source rows are held: every pixel must be the one resize() gives, whichever
// pass order, layout, ratio (including shrinks steep enough that bands skip rows) or filter.
TEST(ResizeStreamedTest, SamePixelsAsTheWholeImagePath) {
    struct Size {
        std::uint32_t sw, sh, dw, dh;
    };
    // These include steep reductions such as 500×2000 to 17×23, where bands skip source rows, and
    // the identity case 64×48.
    const Size sizes[] = {{401, 303, 200, 151}, {300, 1000, 150, 500}, {1000, 60, 500, 30},
                          {97, 701, 30, 35},    {60, 40, 150, 110},    {500, 2000, 17, 23},
                          {333, 777, 333, 388}, {64, 48, 64, 48},      {7, 9, 1, 1}};
    for (Layout l : kAllLayouts) {
        for (Filter f : kAllFilters) {
            for (const Size& s : sizes) {
                // Every failure inside this scope carries the case label.
                SCOPED_TRACE(what(l, f, s.sw, s.sh, s.dw, s.dh));
                const Image src = test::pattern(s.sw, s.sh, l);
                auto want = resize(src, s.dw, s.dh, f);
                ASSERT_TRUE(want) << want.error();
                ImageRows rows(src);
                auto got = resize_streamed(rows, s.dw, s.dh, f);
                ASSERT_TRUE(got) << got.error();
                ASSERT_EQ(got->layout(), l);
                ASSERT_EQ(got->width(), s.dw);
                ASSERT_EQ(got->height(), s.dh);
                // Streaming must give the same bytes as the whole-image path, not merely close
                // values.
                EXPECT_EQ(std::memcmp(got->data(), want->data(), want->byte_size()), 0);
                EXPECT_LE(rows.rows_read(), s.sh);
            }
        }
    }
}

TEST(ResizeStreamedTest, SourceFailureEndsWithItsText) {
    const Image src = test::pattern(200, 400, Layout::Rgb8);
    // Failures on the very first row, the second, a middle row and the last row must all stop the
    // resize with the source's text.
    for (std::uint32_t fail_after : {0u, 1u, 150u, 399u}) {
        SCOPED_TRACE(fail_after);
        ImageRows rows(src, fail_after);
        auto r = resize_streamed(rows, 100, 200, Filter::Lanczos3);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "source broke");
        ImageRows again(src, fail_after);
        auto whole = read_rows(again);
        ASSERT_FALSE(whole);
        EXPECT_EQ(whole.error(), "source broke");
    }
    // Without a failure, read_rows assembles the full image byte for byte.
    ImageRows rows(src);
    auto whole = read_rows(rows);
    ASSERT_TRUE(whole);
    EXPECT_EQ(std::memcmp(whole->data(), src.data(), src.byte_size()), 0);
}

TEST(ResizeTest, TargetTooLargeForMemoryIsAnError) {
    const Image src = test::pattern(2, 2, Layout::Rgba32F);
    for (Filter f : kAllFilters) {
        // 4·10^9 squared is 1.6·10^19 pixels, and at 16 bytes per Rgba32F pixel that is about
        // 2.6·10^20 bytes, more than a 64-bit size can hold. The call must report an error
        // mentioning memory instead of allocating.
        auto r = resize(src, 4000000000u, 4000000000u, f);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find("memory"), std::string::npos) << r.error();
    }
}

}  // namespace
}  // namespace vellumo
