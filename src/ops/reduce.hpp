// Reduce: resize, then encode once in the chosen format at the chosen quality. The encoders are the codecs'
// (imaging/codecs); reduce only chooses one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "imaging/image.hpp"
#include "imaging/io.hpp"
#include "ops/tasks.hpp"

namespace vellumo {

// The target size for a W × H source, or nullopt for no resize.
std::optional<std::pair<std::uint32_t, std::uint32_t>> reduce_target_size(const ReduceTask& task,
                                                                          std::uint32_t w, std::uint32_t h);
// 95 - quality_pct, at least 1.
int reduce_quality(std::uint32_t quality_pct);
// "original" (exactly) takes the source's extension ("jpg" when it has none); then full Unicode lower case.
std::string effective_format(const ReduceTask& task);

// The job routine. Answers the path written.
Result<std::string> reduce_job(const ReduceTask& task, Existing existing);
bool reduce_one(const ReduceTask& task);

}  // namespace vellumo
