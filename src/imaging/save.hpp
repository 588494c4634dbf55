// Writing image files. Every write goes through a temporary file and a rename, so a destination is never left
// truncated or partial.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/image.hpp"
#include "imaging/io.hpp"

namespace vellumo {

// Encodes with the writer that the extension of `dest` names, at its default settings.
Result<std::vector<std::uint8_t>> encode_for_path(const Image& img, const std::string& dest);

// Writes `img` to `dest`. A source path ending in jpg/jpeg writes a JPEG at quality 90 (4:4:4) whatever
// `dest` says; any other source uses the writer that the extension of `dest` names. Answers the path written.
// The JPEG quality save_image(img, source_path, dest) writes at, when it writes a JPEG (which keeps no
// alpha): 90 for a JPEG source, the generic writer's 75 when only `dest` names JPEG.
std::optional<int> saved_jpeg_quality(const std::string& source_path, const std::string& dest);

Result<std::string> save_image(const Image& img, const std::string& source_path, const std::string& dest,
                               Existing existing = Existing::Replace);

struct ResultMetadata;  // metadata.hpp
// The same with `meta` (ICC profile, EXIF) written into JPEG, PNG, WebP and TIFF files.
Result<std::string> save_image(const Image& img, const std::string& source_path, const std::string& dest,
                               Existing existing, const ResultMetadata& meta);

}  // namespace vellumo
