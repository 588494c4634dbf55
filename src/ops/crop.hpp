// Crop: a rectangle that may reach outside the image; outside parts become transparent.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/image.hpp"
#include "imaging/io.hpp"
#include "ops/progress.hpp"
#include "ops/tasks.hpp"

namespace vellumo {

Result<Image> safe_crop(Image&& img, std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2);

// safe_crop of the image at `path`, decoding only the part the rectangle covers where the format allows.
Result<Image> open_cropped(const std::string& path, std::int64_t x1, std::int64_t y1, std::int64_t x2,
                           std::int64_t y2);

// The memory budget charge of cropping the image at `path` to the rectangle (a job or a preview).
std::uint64_t crop_charge(const std::string& path, std::int64_t x1, std::int64_t y1, std::int64_t x2,
                          std::int64_t y2);
// The job routine, cropping and writing to task.save_path: what it wrote (with the metadata left out,
// noted) ...
Result<Written> crop_task(const CropTask& task, Existing existing);
// ... and the path alone.
Result<std::string> crop_job(const CropTask& task, Existing existing);
bool crop_one(const CropTask& task);

// open_cropped with the rectangle in the coordinates of the picture turned by `orientation`: the matching
// rectangle of the stored pixels is cut (decoding only that part where the format allows), then turned.
Result<Image> open_cropped_upright(const std::string& path, std::int64_t x1, std::int64_t y1, std::int64_t x2,
                                   std::int64_t y2, int orientation);

// With `upright`, the rectangle is in the coordinates of the picture turned by its EXIF orientation.
Result<std::string> get_crop_preview(const std::string& path, std::int64_t x1, std::int64_t y1,
                                     std::int64_t x2, std::int64_t y2, std::uint32_t max_w,
                                     std::uint32_t max_h, bool upright = false);

}  // namespace vellumo
