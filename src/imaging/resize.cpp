// Separable resampling (nearest, triangle, Lanczos3) for every layout.
//
// Geometry: output sample i sits over source position (i + 0.5) · src / dst − 0.5. When shrinking, the kernel
// is stretched by the reduction factor (so it also low-passes); when enlarging it keeps its unit width.
// Edges: taps that fall outside the image are dropped and the remaining weights renormalised to sum to one
// (no edge pixels are repeated).
//
// Each axis gets one weight table: per output index, the first source index and `taps` normalised weights
// (zero-padded so every output has the same count and never reads past the image). The two passes run in the
// order that needs fewer multiply-adds; the first pass writes an intermediate row, the second accumulates and
// "finishes" (rounds, clamps, undoes the alpha weighting). Three-channel rows enter the horizontal pass
// widened to four channels, where one register holds two whole pixels. Rows are split over the pool in
// blocks; each worker keeps its own scratch rows. resize_streamed runs the same blocks group by group over a
// sliding band of source rows, so its pixels are those of resize.
//
// Sample paths:
//   8-bit without alpha: integer weights with 14 fractional bits, int32 sums; the intermediate keeps 6
//     fractional bits, the final value is rounded to nearest and clamped to 0..255.
//   8-bit with alpha: colour is premultiplied exactly (c·a in 16 bits, alpha as a·255 so all channels share
//     one scale), filtered with 14-bit then 13-bit integer weights into int32, divided back at the end.
//     (As in any 8-bit premultiplied pipeline, colour under very low alpha is coarse.)
//   16-bit and float: float weights and sums. Float colour is not clamped (HDR values above 1 are real data);
//     float alpha is clamped to 0..1.
// An output pixel whose alpha ends at 0 gets colour 0: its colour carries no information.
#include "imaging/resize.hpp"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>
#include <string>
#include <type_traits>
#include <vector>

#include "imaging/numeric.hpp"
#include "imaging/simd.hpp"  // VELLUMO_HOT: the inner loops get an AVX2 copy

namespace vellumo {
namespace {

// ---------------------------------------------------------------------------------------------------------
// Weight tables

double lanczos3(double x) {
    x = std::abs(x);
    if (x >= 3.0) return 0.0;
    if (x < 1e-12) return 1.0;
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

double triangle(double x) {
    x = std::abs(x);
    return x < 1.0 ? 1.0 - x : 0.0;
}

struct Axis {
    std::uint32_t taps = 1;            // weights per output index
    std::vector<std::uint32_t> start;  // first source index per output index; start + taps <= source size
    std::vector<double> w;             // dst × taps, each row sums to 1
};

Axis make_axis(std::uint32_t src, std::uint32_t dst, Filter filter) {
    Axis ax;
    ax.start.resize(dst);
    if (src == dst) {  // an unchanged axis is an exact copy: one tap of weight 1
        ax.w.assign(dst, 1.0);
        for (std::uint32_t i = 0; i < dst; ++i) ax.start[i] = i;
        return ax;
    }
    const double ratio = double(src) / double(dst);
    const double fscale = std::min(1.0, double(dst) / double(src));  // kernel stretch when shrinking
    const double radius = (filter == Filter::Lanczos3 ? 3.0 : 1.0) / fscale;
    auto kernel = filter == Filter::Lanczos3 ? lanczos3 : triangle;

    std::vector<std::uint32_t> lo(dst);
    std::vector<std::uint32_t> count(dst);
    std::vector<double> raw;
    raw.reserve(std::size_t(dst) * std::size_t(std::min<double>(2.0 * radius + 2.0, src)));
    std::vector<std::size_t> offset(dst);
    std::uint32_t taps = 1;
    for (std::uint32_t i = 0; i < dst; ++i) {
        const double centre = (i + 0.5) * ratio - 0.5;
        double first = std::ceil(centre - radius);
        double last = std::floor(centre + radius);
        first = std::max(first, 0.0);
        last = std::min(last, double(src - 1));
        auto a = std::uint32_t(first);
        auto b = std::uint32_t(last);
        // Drop zero weights at the ends (the kernel is exactly 0 at its radius).
        while (a < b && kernel((a - centre) * fscale) == 0.0) ++a;
        while (b > a && kernel((b - centre) * fscale) == 0.0) --b;
        offset[i] = raw.size();
        double sum = 0;
        for (std::uint32_t j = a; j <= b; ++j) {
            const double v = kernel((j - centre) * fscale);
            raw.push_back(v);
            sum += v;
        }
        // The nearest source pixel is within half a pixel of the centre, so sum > 0.
        for (std::size_t k = offset[i]; k < raw.size(); ++k) raw[k] /= sum;
        lo[i] = a;
        count[i] = b - a + 1;
        taps = std::max(taps, count[i]);
    }
    ax.taps = taps;
    ax.w.assign(std::size_t(dst) * taps, 0.0);
    for (std::uint32_t i = 0; i < dst; ++i) {
        // Shift the window left near the right edge so all `taps` reads stay inside the source.
        const std::uint32_t s = std::min(lo[i], src - taps);
        ax.start[i] = s;
        for (std::uint32_t k = 0; k < count[i]; ++k)
            ax.w[std::size_t(i) * taps + (lo[i] - s) + k] = raw[offset[i] + k];
    }
    return ax;
}

// The weights in the kernel's number type: float as is, integers with `bits` fractional bits, each row
// summing exactly to 1 << bits (the rounding remainder goes to the largest weight) so flat areas stay exactly
// flat.
template <class W>
std::vector<W> quantise(const Axis& ax, int bits) {
    std::vector<W> out(ax.w.size());
    const std::size_t rows = ax.start.size();
    for (std::size_t i = 0; i < rows; ++i) {
        const double* w = ax.w.data() + i * ax.taps;
        W* o = out.data() + i * ax.taps;
        if constexpr (std::is_floating_point_v<W>) {
            for (std::uint32_t k = 0; k < ax.taps; ++k) o[k] = W(w[k]);
        } else {
            const double one = double(1 << bits);
            long sum = 0;
            std::uint32_t big = 0;
            for (std::uint32_t k = 0; k < ax.taps; ++k) {
                o[k] = W(std::lround(w[k] * one));
                sum += o[k];
                if (w[k] > w[big]) big = k;
            }
            o[big] = W(o[big] + ((1L << bits) - sum));
        }
    }
    return out;
}

// Horizontal tables repeat each weight once per channel and pad each output's row to a whole number of lane
// groups, so the horizontal kernel is a plain element-wise multiply over a contiguous window. Eight lanes: a
// multiple of every horizontal channel stride (1, 2, 4) and one AVX2 register of int32 or float.
constexpr unsigned kLaneGroup = 8;

template <unsigned CH, class W>
std::vector<W> expand(const std::vector<W>& w, std::uint32_t taps, std::size_t dst, unsigned lanes) {
    std::vector<W> out(dst * lanes, W(0));
    for (std::size_t i = 0; i < dst; ++i)
        for (std::uint32_t k = 0; k < taps; ++k)
            for (unsigned c = 0; c < CH; ++c) out[i * lanes + k * CH + c] = w[i * taps + k];
    return out;
}

// ---------------------------------------------------------------------------------------------------------
// Kernels

// acc[i] = Σ_k w[k] · rows[k][off + i] for i < n: whole rows at a time, up to four taps per sweep to cut the
// accumulator traffic.
template <class In, class W, class Acc>
VELLUMO_HOT void vertical(const In* const* rows, std::size_t off, const W* w, std::uint32_t taps,
                          Acc* __restrict acc, std::size_t n) {
    std::uint32_t k = 0;
    if (taps % 2) {
        const In* __restrict r0 = rows[0] + off;
        const Acc w0 = Acc(w[0]);
        for (std::size_t i = 0; i < n; ++i) acc[i] = w0 * Acc(r0[i]);
        k = 1;
    } else {
        const In* __restrict r0 = rows[0] + off;
        const In* __restrict r1 = rows[1] + off;
        const Acc w0 = Acc(w[0]), w1 = Acc(w[1]);
        for (std::size_t i = 0; i < n; ++i) acc[i] = w0 * Acc(r0[i]) + w1 * Acc(r1[i]);
        k = 2;
    }
    for (; k + 4 <= taps; k += 4) {
        const In* __restrict r0 = rows[k] + off;
        const In* __restrict r1 = rows[k + 1] + off;
        const In* __restrict r2 = rows[k + 2] + off;
        const In* __restrict r3 = rows[k + 3] + off;
        const Acc w0 = Acc(w[k]), w1 = Acc(w[k + 1]), w2 = Acc(w[k + 2]), w3 = Acc(w[k + 3]);
        for (std::size_t i = 0; i < n; ++i)
            acc[i] += (w0 * Acc(r0[i]) + w1 * Acc(r1[i])) + (w2 * Acc(r2[i]) + w3 * Acc(r3[i]));
    }
    if (k + 2 <= taps) {
        const In* __restrict r0 = rows[k] + off;
        const In* __restrict r1 = rows[k + 1] + off;
        const Acc w0 = Acc(w[k]), w1 = Acc(w[k + 1]);
        for (std::size_t i = 0; i < n; ++i) acc[i] += w0 * Acc(r0[i]) + w1 * Acc(r1[i]);
    }
}

// out[x·CH + c] = Σ_k w[x][k] · in[(start[x] + k)·CH + c]. The window of one output pixel is contiguous, so
// it is multiplied lane by lane against the expanded weights into LG accumulators, which are then folded per
// channel. The padded window may run up to one lane group past the last pixel: callers keep that much zeroed
// space after the row.
template <unsigned CH, class In, class W, class Acc>
VELLUMO_HOT void horizontal(const In* in, const std::uint32_t* start, const W* wexp, unsigned lanes,
                            std::uint32_t dst_n, Acc* __restrict out) {
    constexpr unsigned LG = kLaneGroup;
    static_assert(LG % CH == 0);
    for (std::uint32_t x = 0; x < dst_n; ++x) {
        const W* __restrict w = wexp + std::size_t(x) * lanes;
        const In* __restrict win = in + std::size_t(start[x]) * CH;
        Acc acc[LG] = {};
        // size_t indices and per-group pointers: with unsigned ones GCC cannot prove the accesses affine and
        // leaves this loop scalar.
        for (std::size_t j = 0; j < lanes; j += LG) {
            const W* __restrict wj = w + j;
            const In* __restrict ij = win + j;
            for (std::size_t l = 0; l < LG; ++l) acc[l] += Acc(wj[l]) * Acc(ij[l]);
        }
        Acc* o = out + std::size_t(x) * CH;
        for (unsigned c = 0; c < CH; ++c) {
            Acc t = acc[c];
            for (unsigned l = c + CH; l < LG; l += CH) t += acc[l];
            o[c] = t;
        }
    }
}

template <class T>
T clamp_round(float v, float hi) {
    v = v < 0.0f ? 0.0f : (v > hi ? hi : v);
    return T(v + 0.5f);
}

// ---------------------------------------------------------------------------------------------------------
// Sample paths: what the passes read (In), keep between the passes (Mid, also the horizontal pass's input),
// accumulate (Acc) and multiply by (W), and how a sum is finished into a sample.

struct U8Plain {
    using S = std::uint8_t;
    using In = std::uint8_t;
    using Mid =
        std::int32_t;  // value · 64; int32 rather than int16 because the multiply then needs no widening
    using Acc = std::int32_t;
    using W = std::int32_t;
    static constexpr bool alpha = false;
    static constexpr int bits1 = 14, bits2 = 14;

    static Mid to_mid(Acc a) { return (a + (1 << 7)) >> 8; }
    static S finish(Acc a) {
        const Acc v = (a + (1 << 19)) >> 20;
        return S(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    template <unsigned CH>
    static void prepare(const S* s, Mid* m) {
        for (unsigned c = 0; c < CH; ++c) m[c] = s[c];
    }
};

struct U8Alpha {
    using S = std::uint8_t;
    using In = std::uint16_t;  // colour c·a, alpha a·255: one scale for all channels, exact
    using Mid = std::int32_t;  // same units
    using Acc = std::int32_t;
    using W = std::int32_t;
    static constexpr bool alpha = true;
    // 14 bits first: 1.29 (largest positive weight sum) · 65025 · 2^14 < 2^31. The second pass multiplies the
    // wider intermediate, so it takes 13 bits to keep the same headroom.
    static constexpr int bits1 = 14, bits2 = 13;

    template <unsigned CH, class T>
    static void prepare(const S* s, T* p) {
        const unsigned a = s[CH - 1];
        for (unsigned c = 0; c + 1 < CH; ++c) p[c] = T(s[c] * a);
        p[CH - 1] = T(a * 255u);
    }
    static Mid to_mid(Acc a) { return (a + (1 << 13)) >> 14; }
    template <unsigned CH>
    static void finish_pixel(const Acc* a, S* out) {
        constexpr Acc unit = 255 << 13;  // alpha 1 in the accumulated units
        const Acc A = a[CH - 1];
        const Acc alpha = A <= 0 ? 0 : std::min<Acc>(255, (A + unit / 2) / unit);
        out[CH - 1] = S(alpha);
        if (alpha == 0) {
            for (unsigned c = 0; c + 1 < CH; ++c) out[c] = 0;
            return;
        }
        const double inv = 255.0 / double(A);
        for (unsigned c = 0; c + 1 < CH; ++c) {
            const double v = double(a[c]) * inv;
            out[c] = S(v <= 0.0 ? 0 : (v >= 255.0 ? 255 : int(v + 0.5)));
        }
    }
};

template <class T>
constexpr float sample_max() {
    return std::is_same_v<T, std::uint16_t> ? 65535.0f : 1.0f;
}

template <class T>
struct FloatPlain {
    using S = T;
    using In = T;
    using Mid = float;
    using Acc = float;
    using W = float;
    static constexpr bool alpha = false;
    static constexpr int bits1 = 0, bits2 = 0;

    static Mid to_mid(Acc a) { return a; }
    static S finish(Acc a) {
        if constexpr (std::is_same_v<T, float>)
            return a;
        else
            return clamp_round<T>(a, 65535.0f);
    }
    template <unsigned CH>
    static void prepare(const S* s, Mid* m) {
        for (unsigned c = 0; c < CH; ++c) m[c] = float(s[c]);
    }
};

template <class T>
struct FloatAlpha {
    using S = T;
    using In = float;  // colour c·a, alpha a
    using Mid = float;
    using Acc = float;
    using W = float;
    static constexpr bool alpha = true;
    static constexpr int bits1 = 0, bits2 = 0;

    template <unsigned CH, class U>
    static void prepare(const S* s, U* p) {
        const float a = float(s[CH - 1]);
        for (unsigned c = 0; c + 1 < CH; ++c) p[c] = float(s[c]) * a;
        p[CH - 1] = a;
    }
    static Mid to_mid(Acc a) { return a; }
    template <unsigned CH>
    static void finish_pixel(const Acc* a, S* out) {
        const float A = a[CH - 1];
        if constexpr (std::is_same_v<T, float>) {
            out[CH - 1] = std::clamp(A, 0.0f, 1.0f);
            // Below this the sum is rounding noise from far-away taps, not coverage.
            const bool clear = !(A > 0x1p-20f);
            for (unsigned c = 0; c + 1 < CH; ++c) out[c] = clear ? 0.0f : a[c] / A;
        } else {
            const S alpha = clamp_round<S>(A, sample_max<T>());
            out[CH - 1] = alpha;
            for (unsigned c = 0; c + 1 < CH; ++c)
                out[c] = alpha == 0 ? S(0) : clamp_round<S>(a[c] / A, sample_max<T>());
        }
    }
};

// Row conversions between the passes. SCH/DCH are the channel strides on either side: three-channel rows
// are widened to four (a zero lane) for the horizontal pass, whose four-channel kernel is the faster one.

template <class P, unsigned CH, unsigned SCH, unsigned DCH>
VELLUMO_HOT void to_mid_row(const typename P::Acc* __restrict a, typename P::Mid* __restrict m,
                            std::size_t npix) {
    if constexpr (SCH == DCH) {
        const std::size_t n = npix * SCH;
        for (std::size_t i = 0; i < n; ++i) m[i] = P::to_mid(a[i]);
    } else {
        for (std::size_t i = 0; i < npix; ++i) {
            for (unsigned c = 0; c < CH; ++c) m[i * DCH + c] = P::to_mid(a[i * SCH + c]);
            for (unsigned c = CH; c < DCH; ++c) m[i * DCH + c] = 0;
        }
    }
}

template <class P, unsigned CH, unsigned SCH>
VELLUMO_HOT void finish_row(const typename P::Acc* __restrict a, typename P::S* __restrict out,
                            std::size_t npix) {
    if constexpr (P::alpha) {
        for (std::size_t i = 0; i < npix; ++i) P::template finish_pixel<CH>(a + i * SCH, out + i * CH);
    } else if constexpr (SCH == CH) {
        const std::size_t n = npix * CH;
        for (std::size_t i = 0; i < n; ++i) out[i] = P::finish(a[i]);
    } else {
        for (std::size_t i = 0; i < npix; ++i)
            for (unsigned c = 0; c < CH; ++c) out[i * CH + c] = P::finish(a[i * SCH + c]);
    }
}

template <class P, unsigned CH, unsigned DCH, class T>
VELLUMO_HOT void prepare_row(const typename P::S* __restrict s, T* __restrict m, std::size_t npix) {
    for (std::size_t i = 0; i < npix; ++i) {
        P::template prepare<CH>(s + i * CH, m + i * DCH);
        for (unsigned c = CH; c < DCH; ++c) m[i * DCH + c] = 0;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Driver

template <class P, unsigned CH>
class Resampler {
    using S = typename P::S;
    using In = typename P::In;
    using Mid = typename P::Mid;
    using Acc = typename P::Acc;
    using W = typename P::W;
    static constexpr unsigned HCH = CH == 3 ? 4 : CH;  // channel stride of the horizontal pass
    static constexpr std::size_t kChunkPixels = 512;   // vertical accumulators stay in L1

    struct Scratch {
        std::vector<In> pre;   // premultiplied source rows (vertical pass first)
        std::vector<Mid> mid;  // horizontal input row, or intermediate rows (horizontal pass first)
        std::vector<Acc> acc;  // sums of one chunk / row
        std::vector<Acc> acc2;
        std::vector<const In*> rows_in;
        std::vector<const Mid*> rows_mid;
    };

  public:
    Resampler(std::uint32_t src_w, std::uint32_t src_h, Image& dst, Filter filter)
        : dst_(dst), sw_(src_w), sh_(src_h), dw_(dst.width()), dh_(dst.height()) {
        ax_ = make_axis(sw_, dw_, filter);
        ay_ = make_axis(sh_, dh_, filter);
        lanes_ = unsigned((ax_.taps * HCH + kLaneGroup - 1) / kLaneGroup * kLaneGroup);
        choose_order();
        wx_ = expand<HCH>(quantise<W>(ax_, vertical_first_ ? P::bits2 : P::bits1), ax_.taps, dw_, lanes_);
        wy_ = quantise<W>(ay_, vertical_first_ ? P::bits1 : P::bits2);
        ax_.w = {};
        ay_.w = {};
    }

    // The whole source in memory.
    void run(const Image& src) {
        rows_ = src.data();
        stride_ = src.row_bytes();
        first_held_ = 0;
        tbb::enumerable_thread_specific<Scratch> scratch;
        run_blocks(0, block_count(), scratch);
    }

    // Source rows from `source`, top to bottom. Output blocks go in groups; a band holds the source rows the
    // current group reads, and rows no later group needs are dropped from its top as the band slides down.
    Status run_streamed(RowSource& source, Layout layout) {
        const std::uint32_t blocks = block_count();
        constexpr std::uint32_t kGroup = 8;  // blocks per band: enough parallel work for a single image
        std::uint32_t band_rows = 1;
        for (std::uint32_t b = 0; b < blocks; b += kGroup) {
            const std::uint32_t last = std::min(blocks, b + kGroup) - 1;
            band_rows = std::max(band_rows, end_row(block_end(last)) - first_row(b * block_));
        }
        auto band = Image::create(sw_, band_rows, layout);
        if (!band) return std::unexpected(band.error());
        rows_ = band->data();
        stride_ = band->row_bytes();

        std::uint32_t held_begin = 0, held_end = 0;  // source rows in the band: [held_begin, held_end)
        tbb::enumerable_thread_specific<Scratch> scratch;
        constexpr std::uint32_t kReadRows = 16;
        std::uint8_t* targets[kReadRows];
        for (std::uint32_t b = 0; b < blocks; b += kGroup) {
            const std::uint32_t b_end = std::min(blocks, b + kGroup);
            const std::uint32_t r0 = first_row(b * block_), r1 = end_row(block_end(b_end - 1));
            if (r0 >= held_end) {
                // Nothing held is needed again; rows in a gap are read into the band and dropped.
                while (held_end < r0) {
                    const std::uint32_t n = std::min({kReadRows, r0 - held_end, band_rows});
                    for (std::uint32_t i = 0; i < n; ++i) targets[i] = band->row(i);
                    if (!source.read(targets, n)) return fail(source.error());
                    held_end += n;
                }
                held_begin = held_end = r0;
            } else if (r0 > held_begin) {
                std::memmove(band->row(0), band->row(r0 - held_begin), std::size_t(held_end - r0) * stride_);
                held_begin = r0;
            }
            while (held_end < r1) {
                const std::uint32_t n = std::min(kReadRows, r1 - held_end);
                for (std::uint32_t i = 0; i < n; ++i) targets[i] = band->row(held_end - held_begin + i);
                if (!source.read(targets, n)) return fail(source.error());
                held_end += n;
            }
            first_held_ = held_begin;
            run_blocks(b, b_end, scratch);
        }
        return {};
    }

  private:
    std::uint32_t block_count() const { return (dh_ + block_ - 1) / block_; }
    std::uint32_t block_end(std::uint32_t b) const { return std::min(dh_, b * block_ + block_); }

    void run_blocks(std::uint32_t begin, std::uint32_t end,
                    tbb::enumerable_thread_specific<Scratch>& scratch) const {
        // Isolated so that a caller already inside a pool task does not pick up unrelated work (another whole
        // image) while it waits here.
        tbb::this_task_arena::isolate([&] {
            tbb::parallel_for(
                tbb::blocked_range<std::uint32_t>(begin, end, 1),
                [&](const tbb::blocked_range<std::uint32_t>& r) {
                    Scratch& s = scratch.local();
                    for (std::uint32_t b = r.begin(); b != r.end(); ++b) {
                        const std::uint32_t y0 = b * block_;
                        const std::uint32_t y1 = block_end(b);
                        if (vertical_first_)
                            block_vertical_first(y0, y1, s);
                        else
                            block_horizontal_first(y0, y1, s);
                    }
                },
                tbb::simple_partitioner());
        });
    }

    // Source rows [first, last) that output rows [y0, y1) read.
    std::uint32_t first_row(std::uint32_t y0) const { return ay_.start[y0]; }
    std::uint32_t end_row(std::uint32_t y1) const { return ay_.start[y1 - 1] + ay_.taps; }

    void choose_order() {
        // Costs in multiply-adds of samples (the horizontal pass works on its padded lanes).
        const double hx = lanes_, ty = double(ay_.taps) * CH;
        // Vertical first: every output row filters one full-width source row, then narrows it.
        const double vf = double(dh_) * (ty * sw_ + hx * dw_);
        // Horizontal first works on row blocks; rows shared by neighbouring blocks are filtered twice, so
        // blocks are made tall enough (in source rows) that the overlap stays small.
        const std::uint32_t hblock =
            std::min(dh_, std::max<std::uint32_t>(16, std::uint32_t(std::ceil(4.0 * ay_.taps * dh_ / sh_))));
        double hrows = 0;
        for (std::uint32_t y0 = 0; y0 < dh_; y0 += hblock)
            hrows += end_row(std::min(dh_, y0 + hblock)) - first_row(y0);
        const double hf = hrows * hx * dw_ + double(dh_) * ty * dw_;
        vertical_first_ = vf <= hf;
        // Vertical first shares nothing between blocks except, with alpha, the premultiplied source rows.
        block_ = vertical_first_ ? (P::alpha ? 32 : 16) : hblock;
    }

    const std::uint8_t* held_row(std::uint32_t y) const {
        return rows_ + std::size_t(y - first_held_) * stride_;
    }
    const In* source_row(std::uint32_t y) const { return reinterpret_cast<const In*>(held_row(y)); }
    const S* source_samples(std::uint32_t y) const { return reinterpret_cast<const S*>(held_row(y)); }

    void block_vertical_first(std::uint32_t y0, std::uint32_t y1, Scratch& s) const {
        const std::size_t sn = std::size_t(sw_) * CH;
        const std::uint32_t r0 = first_row(y0), r1 = end_row(y1);
        if constexpr (P::alpha) {
            if (s.pre.size() < (r1 - r0) * sn) s.pre.resize((r1 - r0) * sn);
            for (std::uint32_t r = r0; r < r1; ++r)
                prepare_row<P, CH, CH>(source_samples(r), s.pre.data() + (r - r0) * sn, sw_);
        }
        // The horizontal pass may read up to one lane group past the last window: keep zeros there.
        const std::size_t hn = std::size_t(sw_) * HCH + kLaneGroup;
        if (s.mid.size() < hn) s.mid.assign(hn, Mid(0));
        if (s.acc.size() < kChunkPixels * CH) s.acc.resize(kChunkPixels * CH);
        if (s.acc2.size() < std::size_t(dw_) * HCH) s.acc2.resize(std::size_t(dw_) * HCH);
        s.rows_in.resize(ay_.taps);
        for (std::uint32_t y = y0; y < y1; ++y) {
            for (std::uint32_t k = 0; k < ay_.taps; ++k) {
                const std::uint32_t r = ay_.start[y] + k;
                if constexpr (P::alpha)
                    s.rows_in[k] = s.pre.data() + (r - r0) * sn;
                else
                    s.rows_in[k] = source_row(r);
            }
            const W* w = wy_.data() + std::size_t(y) * ay_.taps;
            for (std::uint32_t x0 = 0; x0 < sw_; x0 += kChunkPixels) {
                const std::size_t np = std::min<std::size_t>(sw_ - x0, kChunkPixels);
                vertical(s.rows_in.data(), std::size_t(x0) * CH, w, ay_.taps, s.acc.data(), np * CH);
                to_mid_row<P, CH, CH, HCH>(s.acc.data(), s.mid.data() + std::size_t(x0) * HCH, np);
            }
            horizontal<HCH>(s.mid.data(), ax_.start.data(), wx_.data(), lanes_, dw_, s.acc2.data());
            finish_row<P, CH, HCH>(s.acc2.data(), reinterpret_cast<S*>(dst_.row(y)), dw_);
        }
    }

    void block_horizontal_first(std::uint32_t y0, std::uint32_t y1, Scratch& s) const {
        const std::size_t dn = std::size_t(dw_) * CH;
        const std::uint32_t r0 = first_row(y0), r1 = end_row(y1);
        // Layout of one block's scratch: the prepared source row (padded for the horizontal pass's reads),
        // then the intermediate rows.
        const std::size_t hn = std::size_t(sw_) * HCH + kLaneGroup;
        if (s.mid.size() < hn + (r1 - r0) * dn) s.mid.assign(hn + (r1 - r0) * dn, Mid(0));
        Mid* hrow = s.mid.data();
        Mid* mid = s.mid.data() + hn;
        if (s.acc.size() < std::max(std::size_t(dw_) * HCH, kChunkPixels * CH))
            s.acc.resize(std::max(std::size_t(dw_) * HCH, kChunkPixels * CH));
        for (std::uint32_t r = r0; r < r1; ++r) {
            prepare_row<P, CH, HCH>(source_samples(r), hrow, sw_);
            horizontal<HCH>(hrow, ax_.start.data(), wx_.data(), lanes_, dw_, s.acc.data());
            to_mid_row<P, CH, HCH, CH>(s.acc.data(), mid + (r - r0) * dn, dw_);
        }
        s.rows_mid.resize(ay_.taps);
        for (std::uint32_t y = y0; y < y1; ++y) {
            for (std::uint32_t k = 0; k < ay_.taps; ++k) s.rows_mid[k] = mid + (ay_.start[y] + k - r0) * dn;
            const W* w = wy_.data() + std::size_t(y) * ay_.taps;
            S* out = reinterpret_cast<S*>(dst_.row(y));
            for (std::uint32_t x0 = 0; x0 < dw_; x0 += kChunkPixels) {
                const std::size_t np = std::min<std::size_t>(dw_ - x0, kChunkPixels);
                vertical(s.rows_mid.data(), std::size_t(x0) * CH, w, ay_.taps, s.acc.data(), np * CH);
                finish_row<P, CH, CH>(s.acc.data(), out + std::size_t(x0) * CH, np);
            }
        }
    }

    // Source rows: row y is at rows_ + (y - first_held_) · stride_ (the whole image, or the band).
    const std::uint8_t* rows_ = nullptr;
    std::size_t stride_ = 0;
    std::uint32_t first_held_ = 0;
    Image& dst_;
    std::uint32_t sw_, sh_, dw_, dh_;
    Axis ax_, ay_;
    unsigned lanes_ = 0;
    std::vector<W> wx_, wy_;
    bool vertical_first_ = true;
    std::uint32_t block_ = 16;
};

template <class P, unsigned CH>
void resample(const Image& src, Image& dst, Filter filter) {
    Resampler<P, CH>(src.width(), src.height(), dst, filter).run(src);
}

template <class P, unsigned CH>
Status resample_streamed(RowSource& source, std::uint32_t src_w, std::uint32_t src_h, Image& dst,
                         Filter filter) {
    return Resampler<P, CH>(src_w, src_h, dst, filter).run_streamed(source, dst.layout());
}

// Nearest: output i takes source floor((i + 0.5) · src / dst), computed exactly in integers.
std::vector<std::uint32_t> nearest_index(std::uint32_t src, std::uint32_t dst) {
    std::vector<std::uint32_t> idx(dst);
    for (std::uint32_t i = 0; i < dst; ++i)
        idx[i] = std::uint32_t((unsigned __int128)(2ull * i + 1) * src / (2ull * dst));
    return idx;
}

template <std::size_t BPP>
void nearest_rows(const Image& src, Image& dst) {
    const auto xs = nearest_index(src.width(), dst.width());
    const auto ys = nearest_index(src.height(), dst.height());
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, dst.height(), 16),
                          [&](const tbb::blocked_range<std::uint32_t>& r) {
                              for (std::uint32_t y = r.begin(); y != r.end(); ++y) {
                                  const std::uint8_t* in = src.row(ys[y]);
                                  std::uint8_t* out = dst.row(y);
                                  for (std::uint32_t x = 0; x < dst.width(); ++x)
                                      std::memcpy(out + std::size_t(x) * BPP, in + std::size_t(xs[x]) * BPP,
                                                  BPP);
                              }
                          });
    });
}

void nearest(const Image& src, Image& dst) {
    switch (src.pixel_bytes()) {
        case 1:
            return nearest_rows<1>(src, dst);
        case 2:
            return nearest_rows<2>(src, dst);
        case 3:
            return nearest_rows<3>(src, dst);
        case 4:
            return nearest_rows<4>(src, dst);
        case 6:
            return nearest_rows<6>(src, dst);
        case 8:
            return nearest_rows<8>(src, dst);
        case 12:
            return nearest_rows<12>(src, dst);
        default:
            return nearest_rows<16>(src, dst);
    }
}

void filtered(const Image& src, Image& dst, Filter filter) {
    switch (src.layout()) {
        case Layout::L8:
            return resample<U8Plain, 1>(src, dst, filter);
        case Layout::La8:
            return resample<U8Alpha, 2>(src, dst, filter);
        case Layout::Rgb8:
            return resample<U8Plain, 3>(src, dst, filter);
        case Layout::Rgba8:
            return resample<U8Alpha, 4>(src, dst, filter);
        case Layout::L16:
            return resample<FloatPlain<std::uint16_t>, 1>(src, dst, filter);
        case Layout::La16:
            return resample<FloatAlpha<std::uint16_t>, 2>(src, dst, filter);
        case Layout::Rgb16:
            return resample<FloatPlain<std::uint16_t>, 3>(src, dst, filter);
        case Layout::Rgba16:
            return resample<FloatAlpha<std::uint16_t>, 4>(src, dst, filter);
        case Layout::Rgb32F:
            return resample<FloatPlain<float>, 3>(src, dst, filter);
        case Layout::Rgba32F:
            return resample<FloatAlpha<float>, 4>(src, dst, filter);
    }
}

Status filtered_streamed(RowSource& source, std::uint32_t src_w, std::uint32_t src_h, Image& dst,
                         Filter filter) {
    switch (dst.layout()) {
        case Layout::L8:
            return resample_streamed<U8Plain, 1>(source, src_w, src_h, dst, filter);
        case Layout::La8:
            return resample_streamed<U8Alpha, 2>(source, src_w, src_h, dst, filter);
        case Layout::Rgb8:
            return resample_streamed<U8Plain, 3>(source, src_w, src_h, dst, filter);
        case Layout::Rgba8:
            return resample_streamed<U8Alpha, 4>(source, src_w, src_h, dst, filter);
        case Layout::L16:
            return resample_streamed<FloatPlain<std::uint16_t>, 1>(source, src_w, src_h, dst, filter);
        case Layout::La16:
            return resample_streamed<FloatAlpha<std::uint16_t>, 2>(source, src_w, src_h, dst, filter);
        case Layout::Rgb16:
            return resample_streamed<FloatPlain<std::uint16_t>, 3>(source, src_w, src_h, dst, filter);
        case Layout::Rgba16:
            return resample_streamed<FloatAlpha<std::uint16_t>, 4>(source, src_w, src_h, dst, filter);
        case Layout::Rgb32F:
            return resample_streamed<FloatPlain<float>, 3>(source, src_w, src_h, dst, filter);
        case Layout::Rgba32F:
            return resample_streamed<FloatAlpha<float>, 4>(source, src_w, src_h, dst, filter);
    }
    return fail("Unknown layout");
}

std::string size_text(std::uint32_t w, std::uint32_t h) {
    return std::to_string(w) + " × " + std::to_string(h);
}

}  // namespace

std::uint64_t resize_working_bytes(std::uint32_t src_w, std::uint32_t src_h, std::uint32_t width,
                                   std::uint32_t height, Filter filter) {
    if (width == 0 || height == 0 || src_w == 0 || src_h == 0) return 0;
    // Nearest keeps one source index per output column and row.
    if (filter == Filter::Nearest) return (std::uint64_t{width} + height) * sizeof(std::uint32_t);
    // Taps per output index (make_axis): the kernel's support, widened by the reduction factor when
    // shrinking.
    const double radius = filter == Filter::Lanczos3 ? 3.0 : 1.0;
    auto taps = [radius](std::uint32_t src, std::uint32_t dst) {
        const double stretch = std::max(1.0, double(src) / double(dst));
        return std::min<std::uint64_t>(src, std::uint64_t(std::ceil(2.0 * radius * stretch)) + 2);
    };
    const std::uint64_t tx = taps(src_w, width), ty = taps(src_h, height);
    // Weights: doubles while an axis is built, then the kernel's 4-byte weights, the horizontal ones widened
    // to four lanes.
    const std::uint64_t weights = (std::uint64_t{width} * tx + std::uint64_t{height} * ty) * sizeof(double) +
                                  std::uint64_t{width} * tx * 4 * 4 + std::uint64_t{height} * ty * 4;
    // Scratch per worker: the source rows one block of output rows reads (blocks are at least 32 rows, or as
    // tall as choose_order makes them), each as wide as the wider side at four 4-byte channels, plus a few
    // single rows.
    const std::uint64_t block = std::min<std::uint64_t>(
        height, std::max<std::uint64_t>(32, std::uint64_t(std::ceil(4.0 * double(ty) * height / src_h))));
    const std::uint64_t rows =
        std::min<std::uint64_t>(src_h, std::uint64_t(std::ceil(double(block) * src_h / height)) + ty + 1) + 4;
    const std::uint64_t scratch = rows * std::max(src_w, width) * 4 * 4;
    const auto workers = static_cast<std::uint64_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
    return weights + workers * scratch;
}

Result<Image> resize(const Image& src, std::uint32_t width, std::uint32_t height, Filter filter) {
    if (width == 0 || height == 0) return Image::create(width, height, src.layout());
    if (src.empty())
        return fail("Cannot resize an empty image (" + size_text(src.width(), src.height()) + ") to " +
                    size_text(width, height));
    if (width == src.width() && height == src.height()) return src.clone();
    auto dst = Image::create(width, height, src.layout());
    if (!dst) return dst;
    try {
        if (filter == Filter::Nearest)
            nearest(src, *dst);
        else
            filtered(src, *dst, filter);
    } catch (const std::bad_alloc&) {
        return fail("Not enough memory to resize to " + size_text(width, height));
    } catch (const std::exception& e) {
        return fail(std::string("Resize failed: ") + e.what());
    }
    return dst;
}

Result<Image> resize_streamed(RowSource& source, std::uint32_t width, std::uint32_t height, Filter filter) {
    const std::uint32_t src_w = source.width(), src_h = source.height();
    const Layout layout = source.layout();
    if (width == 0 || height == 0 || src_w == 0 || src_h == 0 || filter == Filter::Nearest ||
        (width == src_w && height == src_h)) {
        // Cases without a band to slide: read the whole image and take the ordinary path.
        auto whole = read_rows(source);
        if (!whole) return whole;
        return resize(*whole, width, height, filter);
    }
    auto dst = Image::create(width, height, layout);
    if (!dst) return dst;
    try {
        if (auto done = filtered_streamed(source, src_w, src_h, *dst, filter); !done)
            return std::unexpected(done.error());
    } catch (const std::bad_alloc&) {
        return fail("Not enough memory to resize to " + size_text(width, height));
    } catch (const std::exception& e) {
        return fail(std::string("Resize failed: ") + e.what());
    }
    return dst;
}

Result<Image> read_rows(RowSource& source) {
    const std::uint32_t height = source.height();
    auto img = Image::create(source.width(), height, source.layout());
    if (!img) return img;
    constexpr std::uint32_t kReadRows = 16;
    std::uint8_t* targets[kReadRows];
    for (std::uint32_t y = 0; y < height;) {
        const std::uint32_t n = std::min(kReadRows, height - y);
        for (std::uint32_t i = 0; i < n; ++i) targets[i] = img->row(y + i);
        if (!source.read(targets, n)) return fail(source.error());
        y += n;
    }
    return img;
}

std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t w, std::uint32_t h, std::uint32_t max_w,
                                                   std::uint32_t max_h) {
    // A zero side gives an infinite (or NaN) ratio, which never wins the minimum.
    double s = 1.0;
    const double rw = static_cast<double>(max_w) / w;
    const double rh = static_cast<double>(max_h) / h;
    if (rw < s) s = rw;
    if (rh < s) s = rh;
    auto side = [s](std::uint32_t v) {
        // s * v is not negative, so rounding half away from zero sends halves up.
        return std::max<std::uint32_t>(1, saturate_u32(std::round(s * v)));
    };
    return {side(w), side(h)};
}

Result<Image> shrink_to_fit(Image&& img, std::uint32_t max_w, std::uint32_t max_h, Filter filter) {
    const auto [w, h] = fit_within(img.width(), img.height(), max_w, max_h);
    if (w == img.width() && h == img.height()) return std::move(img);
    return resize(img, w, h, filter);
}

}  // namespace vellumo
