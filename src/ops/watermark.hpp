// The watermark: 3-D transform, composition onto a base image, and the job routine.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/image.hpp"
#include "imaging/io.hpp"
#include "ops/progress.hpp"
#include "ops/tasks.hpp"

namespace vellumo {

struct TransformedWatermark {
    Image image;          // 8-bit RGBA
    std::int32_t cx = 0;  // where the watermark's centre landed
    std::int32_t cy = 0;
};

// Renders an 8-bit RGBA watermark as a rotated, perspective-projected plane (angles in degrees; perspective
// clamped to 1..20). Fails only when the output cannot be allocated.
Result<TransformedWatermark> transform_watermark_3d(const Image& wm, float rotate_z, float rotate_x,
                                                    float rotate_y, float perspective);

// Multiplies every alpha byte of an 8-bit RGBA image by the opacity clamped to 0..1 (NaN counts as 0),
// rounded half away from zero; colour bytes are left alone.
void apply_opacity(Image& img, float opacity);

// The composition of two decoded images with the task's size, position, mirror, angles and opacity (the paths
// and save_path are not used). 8-bit RGBA result; with keep_alpha false and a base without alpha, 8-bit RGB
// with the same colours (for a writer that drops alpha).
Result<Image> compose_watermark_images(Image base, Image wm, const MergeTask& task, bool keep_alpha = true);

// Opens the base and the watermark, scales, mirrors, transforms, fades and blends; 8-bit RGBA result.
// Fails with the loader's text for the base (first) or the watermark.
Result<Image> compose_watermark(const MergeTask& task);

// The memory budget charge of composing the task (a job or a preview).
std::uint64_t merge_charge(const MergeTask& task);
// The job routine, composing and writing to task.save_path: what it wrote (with the metadata left out,
// noted) ...
Result<Written> merge_task(const MergeTask& task, Existing existing);
// ... and the path alone.
Result<std::string> merge_job(const MergeTask& task, Existing existing);
bool merge_one(const MergeTask& task);

// The composition scaled to fit maxW × maxH (triangle filter, never enlarged), as a PNG data URL.
Result<std::string> get_merge_preview(const MergeTask& task, std::uint32_t max_w, std::uint32_t max_h);

}  // namespace vellumo
