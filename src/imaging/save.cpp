#include "imaging/save.hpp"

#include "imaging/codecs/registry.hpp"
#include "imaging/metadata.hpp"
#include "imaging/paths.hpp"

namespace vellumo {

Result<std::vector<std::uint8_t>> encode_for_path(const Image& img, const std::string& dest) {
    const auto ext = path_extension(dest);
    const codecs::Format* f = ext ? codecs::format_for_extension(*ext) : nullptr;
    if (!f || !f->encode) {
        if (!ext) return fail("The image format could not be determined");
        return fail("The file extension ." + utf8_lossy(*ext) + " was not recognized as an image format");
    }
    return f->encode(img, ascii_lower(*ext));
}

namespace {

bool jpeg_source(const std::string& source_path) {
    auto ext = path_extension(source_path);
    const std::string source_ext = ext && is_valid_utf8(*ext) ? ascii_lower(*ext) : "png";
    return source_ext == "jpg" || source_ext == "jpeg";
}

}  // namespace

std::optional<int> saved_jpeg_quality(const std::string& source_path, const std::string& dest) {
    if (jpeg_source(source_path)) return 90;
    const auto ext = path_extension(dest);
    const codecs::Format* f = ext ? codecs::format_for_extension(*ext) : nullptr;
    if (f && f->encode && f->name == "JPEG") return 75;
    return std::nullopt;
}

Result<std::string> save_image(const Image& img, const std::string& source_path, const std::string& dest,
                               Existing existing) {
    return save_image(img, source_path, dest, existing, ResultMetadata{});
}

Result<std::string> save_image(const Image& img, const std::string& source_path, const std::string& dest,
                               Existing existing, const ResultMetadata& meta) {
    if (auto p = ensure_parent(dest); !p) return std::unexpected(p.error());
    const codecs::MetadataOut out = meta.out();
    auto encoded = jpeg_source(source_path)
                       ? codecs::jpeg_encode_quality(img, 90, meta.empty() ? nullptr : &out)
                       : encode_for_path_with(img, dest, meta);
    if (!encoded) return std::unexpected(encoded.error());
    return write_file_atomic(dest, *encoded, existing);
}

}  // namespace vellumo
