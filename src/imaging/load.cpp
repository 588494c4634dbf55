#include "imaging/load.hpp"

#include <algorithm>

#include "imaging/codecs/registry.hpp"
#include "imaging/io.hpp"
#include "imaging/paths.hpp"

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

}  // namespace

Result<Image> open_image(const std::string& path) {
    auto data = read_file(path);
    if (!data) return std::unexpected(data.error());
    const codecs::Bytes bytes(*data);
    const Format* f = choose_format(path, bytes);
    if (!f) return fail("The image format could not be determined");
    if (!f->header || !f->decode) return fail(not_readable(*f));
    auto header = f->header(bytes);
    if (!header) return std::unexpected(header.error());
    std::uint64_t need = 0;
    if (!image_byte_size(header->width, header->height, header->layout, need) || need > kDecodeLimitBytes)
        return fail("Memory limit exceeded");
    codecs::DecodeOptions options;
    options.max_bytes = kDecodeLimitBytes;
    return f->decode(bytes, options);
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
