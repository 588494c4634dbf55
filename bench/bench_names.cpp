// Choosing output names: many tasks that want one name, in a folder that already holds thousands of files.
// Each command reads a folder once and counts on from the last number given, so the cost grows with the
// number of tasks, not with its square.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ops/output_names.hpp"

namespace {

// A folder with `files` results of one name already in it (same.png, same_1.png, ...), as after many runs.
std::string folder_with(int files) {
    std::string dir = (std::filesystem::temp_directory_path() / "vellumo-names-XXXXXX").string();
    if (!::mkdtemp(dir.data())) return "";
    for (int i = 0; i < files; ++i) {
        const std::string name = i == 0 ? "same.png" : "same_" + std::to_string(i) + ".png";
        ::close(::open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT, 0644));
    }
    return dir;
}

void plan_one_name(benchmark::State& state) {
    const int tasks = static_cast<int>(state.range(0));
    const std::string dir = folder_with(static_cast<int>(state.range(1)));
    const std::vector<vellumo::WantedOutput> wanted(tasks, {dir + "/src.png", dir + "/same.png"});
    for (auto _ : state) benchmark::DoNotOptimize(vellumo::plan_destinations(wanted, true));
    state.counters["tasks/s"] =
        benchmark::Counter(double(tasks), benchmark::Counter::kIsIterationInvariantRate);
    std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(plan_one_name)
    ->Args({4000, 0})
    ->Args({4000, 4000})
    ->Args({20000, 1000})
    ->Unit(benchmark::kMillisecond);
