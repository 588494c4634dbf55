// Writing image files. Every write goes through a temporary file and a rename, so a destination is never left
// truncated or partial.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "imaging/image.hpp"
#include "imaging/io.hpp"

namespace vellumo {

namespace codecs {
struct Format;  // registry.hpp
}

// Encodes with the writer that the extension of `dest` names, at its default settings.
Result<std::vector<std::uint8_t>> encode_for_path(const Image& img, const std::string& dest);

// How save_image writes a result of `source_path` to `dest`: in the format whose row says a source of it is
// written back at its source quality (a JPEG photo, named by a listed extension, becomes a JPEG at quality 90
// whatever `dest` says), otherwise by the writer the extension of `dest` names. `quality` is set when that
// format's quality encoder writes the file (a JPEG destination: the generic writer's quality); 0: its generic
// writer does. No format when `dest` names none that writes.
struct SavedAs {
    const codecs::Format* format = nullptr;
    int quality = 0;
};
SavedAs saved_as(const std::string& source_path, const std::string& dest);

// Writes `img` to `dest` as saved_as says. Answers the path written.
Result<std::string> save_image(Image img, const std::string& source_path, const std::string& dest,
                               Existing existing = Existing::Replace);

struct ResultMetadata;  // metadata.hpp
// The same with `meta` (ICC profile, EXIF) written into the formats whose row has a metadata writer.
Result<std::string> save_image(Image img, const std::string& source_path, const std::string& dest,
                               Existing existing, const ResultMetadata& meta);

}  // namespace vellumo
