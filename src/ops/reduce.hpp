// Reduce: resize, then encode once in the chosen format at the chosen quality.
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
std::optional<std::pair<std::uint32_t, std::uint32_t>> reduce_target_size(const ReduceTask& task, std::uint32_t w,
                                                                          std::uint32_t h);
// 95 - quality_pct, at least 1.
int reduce_quality(std::uint32_t quality_pct);
// "original" (exactly) takes the source's extension ("jpg" when it has none); then full Unicode lower case.
std::string effective_format(const ReduceTask& task);

// One-page PDF, one point per pixel, holding the image (8-bit RGB) as one image object. An RGB ICC profile,
// when given, becomes the image's ICCBased colour space (others are left out: /N must match the samples).
Result<std::vector<std::uint8_t>> encode_pdf(const Image& rgb8, std::span<const std::uint8_t> icc = {});
// Lossy WebP at quality q through libwebp's advanced interface, from 8-bit RGBA. Takes the image, and lets it go
// as soon as the encoder holds its own copy of the samples.
Result<std::vector<std::uint8_t>> encode_webp_lossy(Image rgba8, int quality);

// The job routine. Answers the path written.
Result<std::string> reduce_job(const ReduceTask& task, Existing existing);
bool reduce_one(const ReduceTask& task);

}  // namespace vellumo
