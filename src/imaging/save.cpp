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

SavedAs saved_as(const std::string& source_path, const std::string& dest) {
    // A source without an extension, or with one that is not text, counts as a PNG, which keeps no format.
    const auto ext = path_extension(source_path);
    const codecs::Format* source =
        codecs::format_for_listed_extension(ext && is_valid_utf8(*ext) ? *ext : std::string("png"));
    if (source && source->quality.source_quality) return {source, source->quality.source_quality};
    const auto dest_ext = path_extension(dest);
    const codecs::Format* f = dest_ext ? codecs::format_for_extension(*dest_ext) : nullptr;
    if (!f || !f->encode) return {};
    return {f, f->quality.default_quality};
}

Result<std::string> save_image(Image img, const std::string& source_path, const std::string& dest,
                               Existing existing) {
    return save_image(std::move(img), source_path, dest, existing, ResultMetadata{});
}

Result<std::string> save_image(Image img, const std::string& source_path, const std::string& dest,
                               Existing existing, const ResultMetadata& meta) {
    if (auto p = ensure_parent(dest); !p) return std::unexpected(p.error());
    const SavedAs how = saved_as(source_path, dest);
    const codecs::MetadataOut out = meta.out();
    auto encoded =
        how.quality ? how.format->quality.encode(std::move(img), how.quality, meta.empty() ? nullptr : &out)
                    : encode_for_path_with(img, dest, meta);
    if (!encoded) return std::unexpected(encoded.error());
    return write_file_atomic(dest, *encoded, existing);
}

}  // namespace vellumo
