#include "imaging/load.hpp"

#include <algorithm>

#include "imaging/codecs/registry.hpp"
#include "imaging/io.hpp"
#include "imaging/paths.hpp"
#include "imaging/pixel_ops.hpp"

namespace vellumo {
namespace {

using codecs::Format;

// Extension first, then a recognised signature wins.
const Format* choose_format(const std::string& path, codecs::Bytes head) {
    const Format* by_ext = nullptr;
    if (auto ext = path_extension(path)) by_ext = codecs::format_for_extension(*ext);
    const Format* by_sig = codecs::format_for_signature(head.first(std::min(head.size(), codecs::kSignatureBytes)));
    return by_sig ? by_sig : by_ext;
}

std::string not_readable(const Format& f) { return "The decoder for " + std::string(f.name) + " is not available"; }

// Header parsers get this much of the file first; most headers sit in the first few KiB, and a parser that
// needs more (metadata before a JPEG frame, a TIFF directory at the end) gets the whole file on a second try.
constexpr std::size_t kHeaderPrefix = 256 * 1024;

// Decodes the file `path` whose bytes are `bytes`: the whole image, or only `window` (clipped as crop_window
// clips) when given.
Result<Image> decode(const std::string& path, codecs::Bytes bytes, const codecs::Window* window) {
    const Format* f = choose_format(path, bytes);
    if (!f) return fail("The image format could not be determined");
    if (!f->header || !f->decode) return fail(not_readable(*f));
    auto header = f->header(bytes);
    if (!header) return std::unexpected(header.error());
    // The same limit for a window as for the whole image: which files open must not depend on the window.
    std::uint64_t need = 0;
    if (!image_byte_size(header->width, header->height, header->layout, need) || need > kDecodeLimitBytes)
        return fail("Memory limit exceeded");
    codecs::DecodeOptions options;
    options.max_bytes = kDecodeLimitBytes;
    if (!window) return f->decode(bytes, options);

    const std::uint32_t x = std::min(window->x, header->width), y = std::min(window->y, header->height);
    const codecs::Window clipped{x, y, std::min(window->w, header->width - x), std::min(window->h, header->height - y)};
    if (f->decode_region && clipped.w > 0 && clipped.h > 0) return f->decode_region(bytes, clipped, options);
    auto whole = f->decode(bytes, options);
    if (!whole) return whole;
    return crop_window(*whole, clipped.x, clipped.y, clipped.w, clipped.h);
}

Result<Image> load(const std::string& path, const codecs::Window* window) {
    auto data = read_file(path);
    if (!data) return std::unexpected(data.error());
    return decode(path, *data, window);
}

}  // namespace

Result<Image> open_image(const std::string& path) { return load(path, nullptr); }

Result<OpenedImage> open_image_rows(const std::string& path) {
    auto data = read_file(path);
    if (!data) return std::unexpected(data.error());
    const Format* f = choose_format(path, *data);
    if (f && f->name == "JPEG") {
        codecs::DecodeOptions options;
        options.max_bytes = kDecodeLimitBytes;
        auto rows = codecs::jpeg_rows(std::move(*data), options);
        if (!rows) return std::unexpected(rows.error());
        return OpenedImage{std::move(*rows), Image{}};
    }
    auto img = decode(path, *data, nullptr);
    if (!img) return std::unexpected(img.error());
    return OpenedImage{nullptr, std::move(*img)};
}

Result<Image> open_image_region(const std::string& path, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                std::uint32_t h) {
    const codecs::Window window{x, y, w, h};
    return load(path, &window);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> read_dimensions(const std::string& path) {
    bool whole = false;
    auto data = read_file_prefix(path, kHeaderPrefix, whole);
    if (!data) return std::nullopt;
    const Format* f = choose_format(path, *data);
    if (!f || !f->header) return std::nullopt;
    auto header = f->header(*data);
    if (!header && !whole) {
        data = read_file(path);
        if (!data) return std::nullopt;
        f = choose_format(path, *data);
        if (!f || !f->header) return std::nullopt;
        header = f->header(*data);
    }
    if (!header) return std::nullopt;
    return std::pair{header->width, header->height};
}

}  // namespace vellumo
