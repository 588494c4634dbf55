// Resampling kernels. The headline cases shrink a 4000 × 3000 photo to 2000 × 1500 with Lanczos3 on one and
// on two pool threads; "MP/s" counts source megapixels per second of wall time.
//
// The source is read from VELLUMO_BENCH_RGB (raw 8-bit RGB, 4000 × 3000, as bench/resize_vs_vips.sh makes it)
// so that the comparison with libvips runs on the very same pixels; without it a textured, noisy image is
// generated here.
#include <benchmark/benchmark.h>
#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "imaging/convert.hpp"
#include "imaging/image.hpp"
#include "imaging/resize.hpp"

namespace {

using vellumo::Filter;
using vellumo::Image;
using vellumo::Layout;

constexpr std::uint32_t kW = 4000, kH = 3000;

// Smooth colour fields plus fine texture plus per-pixel noise: no flat areas for the kernel to coast over.
Image generated_photo() {
    Image img = *Image::create(kW, kH, Layout::Rgb8);
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < kH; ++y) {
        std::uint8_t* p = img.row(y);
        for (std::uint32_t x = 0; x < kW; ++x) {
            for (int c = 0; c < 3; ++c) {
                seed = seed * 1664525u + 1013904223u;
                const double noise = double(seed >> 24) / 255.0 - 0.5;
                const double v = 128 + 70 * std::sin(x * (0.0021 + 0.0007 * c) + y * 0.0013 * (c + 1)) +
                                 30 * std::sin(x * 0.09 + std::sin(y * 0.05) * 3) + 24 * noise;
                p[x * 3 + c] = std::uint8_t(std::clamp(v, 0.0, 255.0));
            }
        }
    }
    return img;
}

Image load_or_generate_rgb() {
    if (const char* path = std::getenv("VELLUMO_BENCH_RGB")) {
        Image img = *Image::create(kW, kH, Layout::Rgb8);
        if (std::FILE* f = std::fopen(path, "rb")) {
            const std::size_t got = std::fread(img.data(), 1, img.byte_size(), f);
            std::fclose(f);
            if (got == img.byte_size()) return img;
        }
        std::fprintf(stderr, "VELLUMO_BENCH_RGB: cannot read %u x %u RGB from %s; using a generated image\n",
                     kW, kH, path);
    }
    return generated_photo();
}

// The RGBA source carries a soft alpha ramp with transparent holes, so the alpha weighting does real work.
Image with_alpha(const Image& rgb) {
    Image img = *vellumo::convert(rgb, Layout::Rgba8);
    for (std::uint32_t y = 0; y < kH; ++y) {
        std::uint8_t* p = img.row(y);
        for (std::uint32_t x = 0; x < kW; ++x) {
            const bool hole = ((x / 97) + (y / 89)) % 5 == 0;
            p[x * 4 + 3] = hole ? 0 : std::uint8_t(128 + 127 * std::sin(x * 0.003 + y * 0.002));
        }
    }
    return img;
}

const Image& photo(Layout layout) {
    static std::map<Layout, Image> cache;
    auto it = cache.find(layout);
    if (it != cache.end()) return it->second;
    if (layout == Layout::Rgb8) return cache.emplace(layout, load_or_generate_rgb()).first->second;
    const Image& rgb = photo(Layout::Rgb8);
    if (layout == Layout::Rgba8) return cache.emplace(layout, with_alpha(rgb)).first->second;
    return cache.emplace(layout, *vellumo::convert(rgb, layout)).first->second;
}

void run(benchmark::State& state, Layout layout, Filter filter, double factor) {
    const auto threads = static_cast<std::size_t>(state.range(0));
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    const Image& src = photo(layout);
    const auto w = static_cast<std::uint32_t>(std::lround(src.width() * factor));
    const auto h = static_cast<std::uint32_t>(std::lround(src.height() * factor));
    for (auto _ : state) {
        auto out = vellumo::resize(src, w, h, filter);
        if (!out) {
            state.SkipWithError(out.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(out->data());
    }
    state.counters["MP/s"] = benchmark::Counter(double(src.width()) * src.height() / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void threads_1_2(benchmark::internal::Benchmark* b) {
    b->ArgName("threads")->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);
}

// The comparison with libvips.
BENCHMARK_CAPTURE(run, lanczos3_half_rgb8, Layout::Rgb8, Filter::Lanczos3, 0.5)->Apply(threads_1_2);
BENCHMARK_CAPTURE(run, lanczos3_half_rgba8, Layout::Rgba8, Filter::Lanczos3, 0.5)->Apply(threads_1_2);
// The other paths, for scale.
BENCHMARK_CAPTURE(run, lanczos3_half_rgb16, Layout::Rgb16, Filter::Lanczos3, 0.5)->Apply(threads_1_2);
BENCHMARK_CAPTURE(run, lanczos3_half_rgb32f, Layout::Rgb32F, Filter::Lanczos3, 0.5)->Apply(threads_1_2);
BENCHMARK_CAPTURE(run, lanczos3_fifth_rgb8, Layout::Rgb8, Filter::Lanczos3, 0.2)->Apply(threads_1_2);
BENCHMARK_CAPTURE(run, lanczos3_double_rgb8, Layout::Rgb8, Filter::Lanczos3, 2.0)->Apply(threads_1_2);
BENCHMARK_CAPTURE(run, triangle_preview_rgba8, Layout::Rgba8, Filter::Triangle, 0.4)->Apply(threads_1_2);
BENCHMARK_CAPTURE(run, nearest_thumbnail_rgb8, Layout::Rgb8, Filter::Nearest, 0.05)->Apply(threads_1_2);

}  // namespace

// Weak, so that the bench executable links whether or not another bench file brings its own main.
__attribute__((weak)) int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
