// JPEG and PNG codecs on a 12 MP (4000 × 3000) photo, 8-bit RGB. "MP/s" counts image megapixels per second of
// wall time; each call runs on the calling thread.
//
// VELLUMO_BENCH_JPEG may name a JPEG photo (any size; its decoded pixels are used for every case, so the
// figures reflect real content). Without it a photo-like image is generated here: smooth colour fields,
// edges, fine texture and per-pixel noise, because flat or purely periodic pixels make entropy coding and PNG
// filtering look far faster than they are on photographs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "imaging/codecs/codec.hpp"
#include "imaging/convert.hpp"
#include "imaging/image.hpp"
#include "imaging/io.hpp"

namespace {

namespace codecs = vellumo::codecs;
using vellumo::Image;
using vellumo::Layout;

constexpr std::uint32_t kW = 4000, kH = 3000;

Image generated_photo() {
    Image img = *Image::create(kW, kH, Layout::Rgb8);
    std::uint32_t seed = 987654321;
    for (std::uint32_t y = 0; y < kH; ++y) {
        std::uint8_t* p = img.row(y);
        for (std::uint32_t x = 0; x < kW; ++x) {
            // A few hard-edged regions (like objects against a sky), so not everything is smooth.
            const bool region = std::sin(x * 0.0031) * 500 + 1500 < y || (x / 613 + y / 411) % 4 == 0;
            for (int c = 0; c < 3; ++c) {
                seed = seed * 1664525u + 1013904223u;
                const double noise = double(seed >> 24) / 255.0 - 0.5;
                double v =
                    110 + 60 * std::sin(x * (0.0017 + 0.0005 * c) + y * 0.0011 * (c + 1)) +
                    25 * std::sin(x * 0.07 + std::sin(y * 0.043) * 4) * std::cos(y * 0.031 + x * 0.004) +
                    18 * noise;
                if (region) v = v * 0.6 + 40 * c;
                p[x * 3 + c] = std::uint8_t(std::clamp(v, 0.0, 255.0));
            }
        }
    }
    return img;
}

const Image& photo() {
    static const Image img = [] {
        if (const char* path = std::getenv("VELLUMO_BENCH_JPEG")) {
            auto bytes = vellumo::read_file(path);
            if (bytes) {
                auto decoded = codecs::jpeg_decode(*bytes, {});
                if (decoded) {
                    auto rgb = vellumo::convert(*decoded, Layout::Rgb8);
                    if (rgb) return std::move(*rgb);
                }
            }
            std::fprintf(stderr, "VELLUMO_BENCH_JPEG: cannot use %s; using a generated image\n", path);
        }
        return generated_photo();
    }();
    return img;
}

void set_rate(benchmark::State& state, const Image& img, std::size_t encoded_bytes) {
    state.counters["MP/s"] = benchmark::Counter(double(img.width()) * img.height() / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
    state.counters["file_MB"] = double(encoded_bytes) / 1e6;
}

void jpeg_encode_q90(benchmark::State& state) {
    const Image& img = photo();
    std::size_t size = 0;
    for (auto _ : state) {
        auto out = codecs::jpeg_encode_quality(img, 90);
        if (!out) {
            state.SkipWithError(out.error().c_str());
            return;
        }
        size = out->size();
        benchmark::DoNotOptimize(out->data());
    }
    set_rate(state, img, size);
}

void jpeg_decode_q90(benchmark::State& state) {
    const Image& img = photo();
    const auto file = codecs::jpeg_encode_quality(img, 90);
    if (!file) {
        state.SkipWithError(file.error().c_str());
        return;
    }
    for (auto _ : state) {
        auto out = codecs::jpeg_decode(*file, {});
        if (!out) {
            state.SkipWithError(out.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(out->data());
    }
    set_rate(state, img, file->size());
}

void png_encode_rgb8(benchmark::State& state) {
    const Image& img = photo();
    std::size_t size = 0;
    for (auto _ : state) {
        auto out = codecs::png_encode(img);
        if (!out) {
            state.SkipWithError(out.error().c_str());
            return;
        }
        size = out->size();
        benchmark::DoNotOptimize(out->data());
    }
    set_rate(state, img, size);
}

void png_decode_rgb8(benchmark::State& state) {
    const Image& img = photo();
    const auto file = codecs::png_encode(img);
    if (!file) {
        state.SkipWithError(file.error().c_str());
        return;
    }
    for (auto _ : state) {
        auto out = codecs::png_decode(*file, {});
        if (!out) {
            state.SkipWithError(out.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(out->data());
    }
    set_rate(state, img, file->size());
}

void timed(benchmark::internal::Benchmark* b) {
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(jpeg_decode_q90)->Apply(timed);
BENCHMARK(jpeg_encode_q90)->Apply(timed);
BENCHMARK(png_decode_rgb8)->Apply(timed);
BENCHMARK(png_encode_rgb8)->Apply(timed);

}  // namespace
