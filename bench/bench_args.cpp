// Reading a bulk command's arguments: a reduce_bulk task list of 50 k to 1 M records, as the page or a
// script sends it. The reader does constant work per JSON event, so tasks/s stays flat as the list grows.
#include <benchmark/benchmark.h>

#include <string>

#include "app/args.hpp"

namespace {

std::string reduce_bulk_args(long tasks) {
    std::string s = R"({"tasks":[)";
    for (long i = 0; i < tasks; ++i) {
        if (i) s += ',';
        s += R"({"src_path":"/photos/IMG_)" + std::to_string(i) +
             R"(.jpg","save_path":"","resize_pct":50,"resize_w":0,"resize_h":0,"keep_ratio":true,)"
             R"("quality_pct":80,"output_format":"jpg"})";
    }
    s += R"(],"keepOriginal":true,"outputFolder":"/out"})";
    return s;
}

void parse_task_list(benchmark::State& state) {
    const long tasks = state.range(0);
    const std::string text = reduce_bulk_args(tasks);
    for (auto _ : state) {
        auto parsed = vellumo::app::parse_args(text);
        if (!parsed) state.SkipWithError(parsed.error().c_str());
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["tasks/s"] =
        benchmark::Counter(double(tasks), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB"] = double(text.size()) / 1e6;
}

}  // namespace

BENCHMARK(parse_task_list)->Arg(50'000)->Arg(200'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
