// The reduce tab's size estimate on a 12 MP photo (the goal: well within a second, so the figure follows the
// controls), and the memory of one PDF from 200 pictures (the goal: the peak stays near one page's picture,
// not 200 of them; the process's peak resident size is printed as a counter).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "imaging/image.hpp"
#include "imaging/save.hpp"
#include "ops/reduce.hpp"

namespace {

// A photo-like 4000 × 3000 JPEG (smooth gradients with fine detail), written once per run.
std::string twelve_mp_jpeg(const std::string& dir) {
    const std::string path = dir + "/photo.jpg";
    if (std::filesystem::exists(path)) return path;
    auto img = vellumo::Image::create_zeroed(4000, 3000, vellumo::Layout::Rgb8);
    for (std::uint32_t y = 0; y < img->height(); ++y) {
        std::uint8_t* row = img->row(y);
        for (std::uint32_t x = 0; x < img->width(); ++x) {
            row[3 * x] = static_cast<std::uint8_t>(x / 16 + ((x * y) & 7));
            row[3 * x + 1] = static_cast<std::uint8_t>(y / 12);
            row[3 * x + 2] = static_cast<std::uint8_t>((x + y) / 28);
        }
    }
    (void)vellumo::save_image(std::move(*img), path, path);
    return path;
}

std::string temp_dir() {
    std::string dir = (std::filesystem::temp_directory_path() / "vellumo-wf-XXXXXX").string();
    return ::mkdtemp(dir.data()) ? dir : "";
}

vellumo::ReduceTask task_for(const std::string& src, const char* format) {
    vellumo::ReduceTask t;
    t.src_path = src;
    t.output_format = format;
    t.long_edge = 2048;
    t.quality_pct = 15;
    return t;
}

void estimate_12mp(benchmark::State& state) {
    const std::string dir = temp_dir();
    const auto task = task_for(twelve_mp_jpeg(dir), "jpg");
    for (auto _ : state) benchmark::DoNotOptimize(vellumo::estimate_reduce(task));
    std::filesystem::remove_all(dir);
}

void pdf_of_200_pages(benchmark::State& state) {
    const std::string dir = temp_dir();
    auto page = task_for(twelve_mp_jpeg(dir), "pdf");
    page.long_edge = 1024;  // pages of 1024 × 768: the document stays a few hundred MB on disk
    const std::vector<vellumo::ReduceTask> tasks(200, page);
    for (auto _ : state) {
        auto written = vellumo::reduce_to_pdf(tasks, dir + "/book.pdf");
        if (!written)
            state.SkipWithError(written.error().c_str());
        else
            std::filesystem::remove(*written);
    }
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    state.counters["peak_rss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
    std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(estimate_12mp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(pdf_of_200_pages)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
