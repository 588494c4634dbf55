// Reading image files: format chosen by extension, then by signature; decoded pixels bounded by the one
// per-image limit (kImageLimitBytes).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "imaging/image.hpp"
#include "imaging/limits.hpp"
#include "imaging/resize.hpp"
#include "imaging/row_source.hpp"

namespace vellumo {

Result<Image> open_image(const std::string& path);

// The bytes of an image file, read whole once its size has passed its format's bound (the same refusal as
// open_image's).
Result<std::vector<std::uint8_t>> read_image_bytes(const std::string& path);

// The bytes of an image file decoded as open_image decodes the file at `path` (format by the name, then by
// the signature; the same limit), for a caller that has read the file itself.
Result<Image> decode_image(const std::string& path, std::span<const std::uint8_t> data);

// The w × h window at (x, y) of the image: the pixels crop_window(open_image(path), x, y, w, h) gives.
// Formats that can decode part of a file (JPEG) decode only what the window needs; the others decode
// everything.
Result<Image> open_image_region(const std::string& path, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                std::uint32_t h);

// The image scaled to fit max_w × max_h (fit_within of its size) with `filter`: made from the file's embedded
// thumbnail when it keeps one at least that large (a folder of phone photos is previewed without decoding
// each photo whole), else from the whole image.
Result<Image> open_image_fitted(const std::string& path, std::uint32_t max_w, std::uint32_t max_h,
                                Filter filter);
// The same for a file's bytes that the caller has read (format by the name, then by the signature).
Result<Image> decode_image_fitted(const std::string& path, std::span<const std::uint8_t> data,
                                  std::uint32_t max_w, std::uint32_t max_h, Filter filter);
// The stored size of the image in a file's bytes, from its header alone; nullopt when the format cannot say.
std::optional<std::pair<std::uint32_t, std::uint32_t>> header_dimensions(const std::string& path,
                                                                         std::span<const std::uint8_t> data);

// The w × h window at (x, y), which lies inside the image, fitted to max_w × max_h (fit_within of w × h) with
// `filter`, cut from the format's cheaper small picture of the whole image (the thumbnail slot: a JPEG's
// reduced-scale decode) when it has one that keeps the window at least that large. nullopt otherwise, or when
// the file does not open: the caller then cuts from a full decode, which also says what went wrong. The cut
// is widened to whole pixels of the small picture, so it may show up to one of them more at an edge.
std::optional<Image> open_region_reduced(const std::string& path, std::uint32_t x, std::uint32_t y,
                                         std::uint32_t w, std::uint32_t h, std::uint32_t max_w,
                                         std::uint32_t max_h, Filter filter);

// An opened image file: a row source when its format decodes row by row (JPEG), else the decoded image.
struct OpenedImage {
    std::unique_ptr<RowSource> rows;  // set for formats read row by row
    Image image;                      // otherwise the whole image

    std::uint32_t width() const { return rows ? rows->width() : image.width(); }
    std::uint32_t height() const { return rows ? rows->height() : image.height(); }
    Layout layout() const { return rows ? rows->layout() : image.layout(); }
};

// Opens `path` like open_image (same format choice, limits and failures for a bad header), leaving the pixels
// of a JPEG to be read row by row.
Result<OpenedImage> open_image_rows(const std::string& path);

// Fails with a text when a file of `size` bytes at `path` (whose first bytes are `head`) is larger than any
// image of its format within the decode limit can be (for a format nobody claims: than any image at all).
// Such a file is refused before it is read.
Status check_image_file_size(const std::string& path, std::span<const std::uint8_t> head, std::uint64_t size);

// What a file's header tells: size and the layout the decoder would produce.
struct ImageShape {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Layout layout = Layout::Rgba8;
};

// The header alone: never decodes pixels, never reads more of the file than the header needs, and answers
// nothing for a file too large for any image of its format.
std::optional<ImageShape> read_shape(const std::string& path);

// Width and height from the header alone (read_shape).
std::optional<std::pair<std::uint32_t, std::uint32_t>> read_dimensions(const std::string& path);

}  // namespace vellumo
