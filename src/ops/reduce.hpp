// Reduce: resize, then encode once in the chosen format at the chosen quality. The encoders are the codecs'
// (imaging/codecs); reduce only chooses one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "imaging/image.hpp"
#include "imaging/io.hpp"
#include "ops/progress.hpp"
#include "ops/tasks.hpp"

namespace vellumo {

// The target size for a W × H source, or nullopt for no resize.
std::optional<std::pair<std::uint32_t, std::uint32_t>> reduce_target_size(const ReduceTask& task,
                                                                          std::uint32_t w, std::uint32_t h);
// 95 - quality_pct, at least 1.
int reduce_quality(std::uint32_t quality_pct);
// "original" (exactly) takes the source's extension ("jpg" when it has none); then full Unicode lower case.
std::string effective_format(const ReduceTask& task);

// The job routine. Answers the path written, and whether it holds the source's own bytes (skip_if_larger).
Result<Written> reduce_task(const ReduceTask& task, Existing existing);
// The same, the path alone.
Result<std::string> reduce_job(const ReduceTask& task, Existing existing);
bool reduce_one(const ReduceTask& task);

// What a task would write, encoded into memory with nothing written: the result's size and its bytes (the
// source's own when skip_if_larger keeps them, `kept` then). Runs under the view budget, like a preview.
struct ReduceEstimate {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t bytes = 0;
    bool kept = false;
};
Result<ReduceEstimate> estimate_reduce(const ReduceTask& task);

// One PDF with a page per task, in task order, each page as reduce to "pdf" would make it (the tasks'
// save paths and output formats are not used). Pages are made one at a time while the document is written
// straight to a temporary file beside `save_path`, so only one decoded picture is held at once. A taken name
// gets the next free one; a page that cannot be made fails the whole document and nothing is written.
// Progress counts pages. Answers the path written.
Result<std::string> reduce_to_pdf(const std::vector<ReduceTask>& tasks, const std::string& save_path,
                                  const BatchHooks& hooks = {});

}  // namespace vellumo
