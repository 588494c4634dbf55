/*
 * Picks a format and quality for each result and writes it through write_file_atomic. saved_as
 * decides between the source format's own quality and the writer that the destination extension
 * names, and save_image encodes accordingly. The block-edit savers reuse that choice, read the
 * source's coded bytes and keep them only when their signature matches the chosen format,
 * returning nullopt so the caller falls back to pixels.
 */
#include "imaging/save.hpp"

#include "imaging/codecs/registry.hpp"
#include "imaging/load.hpp"
#include "imaging/metadata.hpp"
#include "imaging/paths.hpp"

namespace vellumo {

Result<std::vector<std::uint8_t>> encode_for_path(const Image& img, const std::string& dest) {
    const auto ext = path_extension(dest);
    const codecs::Format* f = ext ? codecs::format_for_extension(*ext) : nullptr;
    if (!f || !f->encode) {
        // Without an extension there is nothing to name; otherwise the extension is shown through
        // utf8_lossy, since it need not be valid UTF-8.
        if (!ext) return fail("The image format could not be determined");
        return fail("The file extension ." + utf8_lossy(*ext) + " was not recognized as an image format");
    }
    // The writer receives the extension in lower case, so "photo.JPG" and "photo.jpg" encode
    // alike.
    return f->encode(img, ascii_lower(*ext));
}

SavedAs saved_as(const std::string& source_path, const std::string& dest) {
    // A source without an extension, or with one that is not text, counts as a PNG, which keeps no format.
    const auto ext = path_extension(source_path);
    const codecs::Format* source =
        codecs::format_for_listed_extension(ext && is_valid_utf8(*ext) ? *ext : std::string("png"));
    // A source_quality on the source's format wins over whatever `dest` names.
    if (source && source->quality.source_quality) return {source, source->quality.source_quality};
    const auto dest_ext = path_extension(dest);
    const codecs::Format* f = dest_ext ? codecs::format_for_extension(*dest_ext) : nullptr;
    // An empty SavedAs (no format, quality 0) sends save_image to the generic writer path.
    if (!f || !f->encode) return {};
    // A default_quality of 0 also selects the generic writer in save_image.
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

namespace {

// The source's bytes and its format, when a block edit of kind `edit` can write it as `dest`.
struct BlockSource {
    codecs::Buffer data;
    const codecs::Format* format;
};
template <class Edit>
std::optional<BlockSource> block_source(const std::string& source_path, const std::string& dest, Edit edit) {
    const SavedAs how = saved_as(source_path, dest);
    if (!how.format || !(how.format->blocks.*edit)) return std::nullopt;
    auto data = read_image_bytes(source_path);
    if (!data) return std::nullopt;
    const codecs::Format* f = codecs::format_for_signature(*data);
    // A file whose bytes belong to another format than the one chosen, such as a misnamed file,
    // returns nullopt and takes the pixel path.
    if (f != how.format) return std::nullopt;
    return BlockSource{std::move(*data), f};
}

SavedBlocks write_blocks(const std::optional<codecs::Buffer>& coded, const std::string& dest,
                         Existing existing) {
    // An edit that yields no data creates no directory and writes nothing, leaving the pixel path
    // to the caller.
    if (!coded) return std::nullopt;
    if (auto p = ensure_parent(dest); !p) return std::unexpected(p.error());
    return write_file_atomic(dest, *coded, existing);
}

}  // namespace

SavedBlocks save_crop_blocks(const std::string& source_path, const codecs::Window& win,
                             const std::string& dest, Existing existing, const ResultMetadata& meta) {
    auto src = block_source(source_path, dest, &codecs::BlockEdits::crop);
    if (!src) return std::nullopt;
    const codecs::MetadataOut out = meta.out();
    return write_blocks(src->format->blocks.crop(src->data, win, meta.empty() ? nullptr : &out), dest,
                        existing);
}

SavedBlocks save_repainted_blocks(const std::string& source_path, const codecs::Window& area,
                                  const std::function<void(Image&, std::uint32_t, std::uint32_t)>& paint,
                                  const std::string& dest, Existing existing, const ResultMetadata& meta) {
    auto src = block_source(source_path, dest, &codecs::BlockEdits::repaint);
    if (!src) return std::nullopt;
    const codecs::MetadataOut out = meta.out();
    return write_blocks(src->format->blocks.repaint(src->data, area, paint, meta.empty() ? nullptr : &out),
                        dest, existing);
}

}  // namespace vellumo
