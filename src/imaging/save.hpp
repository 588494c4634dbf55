// Writing image files. Every write goes through a temporary file and a rename, so a destination is never left
// truncated or partial.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/image.hpp"
#include "imaging/io.hpp"

namespace vellumo {

namespace codecs {
struct Format;  // registry.hpp
struct Window;  // codec.hpp
}  // namespace codecs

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

// Results written from the source's coded data instead of its pixels, where the source and the result are of
// one format whose row has block edits (a JPEG written as a JPEG): what the edit does not change keeps its
// exact coded data. nullopt when this does not apply (other formats, a file the edit cannot take, a crop off
// the block grid, a file that does not read): the caller then takes the pixel path, which also reports what
// is wrong with the file. Otherwise the path written, or why writing failed.
using SavedBlocks = std::optional<Result<std::string>>;
// The window `win` of the picture (inside it).
SavedBlocks save_crop_blocks(const std::string& source_path, const codecs::Window& win,
                             const std::string& dest, Existing existing, const ResultMetadata& meta);
// The picture with the pixels of `area` painted by `paint` (see codecs::PaintFn).
SavedBlocks save_repainted_blocks(const std::string& source_path, const codecs::Window& area,
                                  const std::function<void(Image&, std::uint32_t, std::uint32_t)>& paint,
                                  const std::string& dest, Existing existing, const ResultMetadata& meta);

}  // namespace vellumo
