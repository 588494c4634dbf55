#include "imaging/load.hpp"

#include <algorithm>
#include <cerrno>
#include <new>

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
    const Format* by_sig =
        codecs::format_for_signature(head.first(std::min(head.size(), codecs::kSignatureBytes)));
    return by_sig ? by_sig : by_ext;
}

std::string not_readable(const Format& f) {
    return "The decoder for " + std::string(f.name) + " is not available";
}

// Header parsers get this much of the file first; most headers sit in the first few KiB.
constexpr std::size_t kHeaderPrefix = 256 * 1024;
// A file that starts like an image but whose header needs more (metadata in front of a JPEG frame, large
// chunks before a PNG's palette) gets at most this much on a second try; such metadata stays far below it.
// Formats whose header may lie anywhere (a TIFF directory at the end) read it through their own positioned
// reads.
constexpr std::size_t kHeaderReach = 16u << 20;

// An opened image file: its format and first bytes, checked against the largest file an image within the
// decode limit can need before anything else is read.
struct ImageFile {
    ReadFile file;
    const Format* format = nullptr;
    codecs::Buffer prefix;  // the first kHeaderPrefix bytes (all of a smaller file)
    bool whole() const { return prefix.size() >= file.size(); }
    bool signature_matches() const { return !format->signature || format->signature(prefix); }
};

Result<ImageFile> open_image_file(const std::string& path) {
    auto file = ReadFile::open(path);
    if (!file) return std::unexpected(file.error());
    auto prefix =
        file->read_at(0, static_cast<std::size_t>(std::min<std::uint64_t>(file->size(), kHeaderPrefix)));
    if (!prefix) return std::unexpected(prefix.error());
    const Format* f = choose_format(path, *prefix);
    if (!f) return fail("The image format could not be determined");
    if (auto ok = check_image_file_size(path, *prefix, file->size()); !ok) return std::unexpected(ok.error());
    return ImageFile{std::move(*file), f, std::move(*prefix)};
}

// The whole file, for decoding. A file whose first bytes already show it is not in the format its name claims
// fails with the header reader's text without the rest being read.
Result<codecs::Buffer> read_whole(ImageFile& f) {
    if (f.whole()) return std::move(f.prefix);
    if (f.format->header && !f.signature_matches())
        if (auto h = f.format->header(f.prefix); !h) return std::unexpected(h.error());
    codecs::Buffer data;
    try {
        data.resize(f.file.size());
    } catch (const std::bad_alloc&) {
        return fail(os_error_text(ENOMEM));
    }
    std::copy(f.prefix.begin(), f.prefix.end(), data.begin());
    const std::size_t start = f.prefix.size();
    auto got = f.file.read_into(start, data.data() + start, data.size() - start);
    if (!got) return std::unexpected(got.error());
    data.resize(start + *got);  // the file may have shrunk meanwhile; what was read is what we decode
    return data;
}

// Decodes the file `path` whose bytes are `bytes`: the whole image, or only `window` (clipped as crop_window
// clips) when given.
Result<Image> decode(const std::string& path, codecs::Bytes bytes, const codecs::Window* window) {
    const Format* f = choose_format(path, bytes);
    if (!f) return fail("The image format could not be determined");
    if (!f->readable()) return fail(not_readable(*f));
    auto header = f->header(bytes);
    if (!header) return std::unexpected(header.error());
    // The same limit for a window as for the whole image: which files open must not depend on the window.
    const codecs::DecodeOptions options;  // bounded by the one per-image limit
    std::uint64_t need = 0;
    if (!image_byte_size(header->width, header->height, header->layout, need) || need > options.max_bytes)
        return fail(codecs::memory_limit_text());
    if (!window) return f->decode(bytes, options);

    const std::uint32_t x = std::min(window->x, header->width), y = std::min(window->y, header->height);
    const codecs::Window clipped{x, y, std::min(window->w, header->width - x),
                                 std::min(window->h, header->height - y)};
    if (f->decode_region && clipped.w > 0 && clipped.h > 0) return f->decode_region(bytes, clipped, options);
    auto whole = f->decode(bytes, options);
    if (!whole) return whole;
    return crop_window(*whole, clipped.x, clipped.y, clipped.w, clipped.h);
}

Result<Image> load(const std::string& path, const codecs::Window* window) {
    auto data = read_image_bytes(path);
    if (!data) return std::unexpected(data.error());
    return decode(path, *data, window);
}

}  // namespace

Status check_image_file_size(const std::string& path, std::span<const std::uint8_t> head,
                             std::uint64_t size) {
    const Format* f = choose_format(path, head);
    std::uint64_t limit = 0;
    if (f) {
        limit = codecs::max_file_bytes(*f, kImageLimitBytes);
    } else {
        for (const Format& any : codecs::formats())
            limit = std::max(limit, codecs::max_file_bytes(any, kImageLimitBytes));
    }
    if (size <= limit) return {};
    return fail("The file is too large for " + (f ? "a " + std::string(f->name) : std::string("an")) +
                " image: " + std::to_string(mib_rounded_up(size)) + " MiB, while an image within the " +
                std::to_string(mib_rounded_up(kImageLimitBytes)) + " MiB decoding limit takes at most " +
                std::to_string(mib_rounded_up(limit)) + " MiB");
}

Result<codecs::Buffer> read_image_bytes(const std::string& path) {
    auto f = open_image_file(path);
    if (!f) return std::unexpected(f.error());
    return read_whole(*f);
}

Result<Image> open_image(const std::string& path) {
    return load(path, nullptr);
}

Result<Image> decode_image(const std::string& path, std::span<const std::uint8_t> data) {
    return decode(path, data, nullptr);
}

Result<OpenedImage> open_image_rows(const std::string& path) {
    auto data = read_image_bytes(path);
    if (!data) return std::unexpected(data.error());
    const Format* f = choose_format(path, *data);
    if (f && f->decode_rows) {
        auto rows = f->decode_rows(std::move(*data), codecs::DecodeOptions{});
        if (!rows) return std::unexpected(rows.error());
        return OpenedImage{std::move(*rows), Image{}};
    }
    auto img = decode(path, *data, nullptr);
    if (!img) return std::unexpected(img.error());
    return OpenedImage{nullptr, std::move(*img)};
}

Result<Image> open_image_fitted(const std::string& path, std::uint32_t max_w, std::uint32_t max_h,
                                Filter filter) {
    auto data = read_image_bytes(path);
    if (!data) return std::unexpected(data.error());
    return decode_image_fitted(path, *data, max_w, max_h, filter);
}

Result<Image> decode_image_fitted(const std::string& path, std::span<const std::uint8_t> data,
                                  std::uint32_t max_w, std::uint32_t max_h, Filter filter) {
    const Format* f = choose_format(path, data);
    if (f && f->readable() && f->thumbnail)
        if (auto header = f->header(data)) {
            const auto [w, h] = fit_within(header->width, header->height, max_w, max_h);
            // Scaled to exactly the size the whole image would give, whatever the thumbnail's rounding.
            if (auto thumb = f->thumbnail(data, w, h, codecs::DecodeOptions{}))
                return resize(*thumb, w, h, filter);
        }
    auto img = decode(path, data, nullptr);
    if (!img) return img;
    return shrink_to_fit(std::move(*img), max_w, max_h, filter);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> header_dimensions(const std::string& path,
                                                                         std::span<const std::uint8_t> data) {
    const Format* f = choose_format(path, data);
    if (!f || !f->readable()) return std::nullopt;
    auto header = f->header(data);
    if (!header) return std::nullopt;
    return std::pair{header->width, header->height};
}

namespace {

// ceil(a × b / c) for sides within 32 bits.
std::uint64_t scaled_up(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    return (a * b + c - 1) / c;
}

}  // namespace

std::optional<Image> open_region_reduced(const std::string& path, std::uint32_t x, std::uint32_t y,
                                         std::uint32_t w, std::uint32_t h, std::uint32_t max_w,
                                         std::uint32_t max_h, Filter filter) {
    // Format and header from the file's first bytes: a format without a cheaper picture, or a window that
    // is not inside, gives way to the caller's full decode before the rest of the file is read.
    auto file = open_image_file(path);
    if (!file) return std::nullopt;
    const Format* f = file->format;
    if (!f->readable() || !f->thumbnail) return std::nullopt;
    const auto header = f->header(file->prefix);
    if (!header || w == 0 || h == 0 || x > header->width || w > header->width - x || y > header->height ||
        h > header->height - y)
        return std::nullopt;
    auto data = read_whole(*file);
    if (!data) return std::nullopt;
    const std::uint64_t W = header->width, H = header->height;
    const auto [fw, fh] = fit_within(w, h, max_w, max_h);
    // The whole picture at a size whose cut of the window is at least fw × fh: W × fw / w across, H × fh / h
    // down, rounded up (at most W × H, as fw ≤ w and fh ≤ h).
    auto small = f->thumbnail(*data, static_cast<std::uint32_t>(scaled_up(W, fw, w)),
                              static_cast<std::uint32_t>(scaled_up(H, fh, h)), codecs::DecodeOptions{});
    if (!small) return std::nullopt;
    // The window in the small picture's pixels, widened outwards to whole ones.
    const std::uint64_t sw = small->width(), sh = small->height();
    const auto x0 = x * sw / W, y0 = y * sh / H;
    const auto x1 = std::min(sw, scaled_up(x + std::uint64_t{w}, sw, W));
    const auto y1 = std::min(sh, scaled_up(y + std::uint64_t{h}, sh, H));
    if (x1 - x0 < fw || y1 - y0 < fh) return std::nullopt;
    auto cut = crop_window(*small, static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0),
                           static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0));
    if (!cut) return std::nullopt;
    auto fitted = resize(*cut, fw, fh, filter);
    if (!fitted) return std::nullopt;
    return std::move(*fitted);
}

Result<Image> open_image_region(const std::string& path, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                std::uint32_t h) {
    const codecs::Window window{x, y, w, h};
    return load(path, &window);
}

std::optional<ImageShape> read_shape(const std::string& path) {
    auto f = open_image_file(path);
    if (!f || !f->format->header) return std::nullopt;
    auto header = f->format->header(f->prefix);
    if (!header && !f->whole() && f->signature_matches()) {
        if (f->format->header_file) {
            header = f->format->header_file(f->file.fd(), f->file.size());
        } else if (auto more = f->file.read_at(0, kHeaderReach)) {
            header = f->format->header(*more);
        }
    }
    if (!header) return std::nullopt;
    return ImageShape{header->width, header->height, header->layout};
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> read_dimensions(const std::string& path) {
    auto shape = read_shape(path);
    if (!shape) return std::nullopt;
    return std::pair{shape->width, shape->height};
}

}  // namespace vellumo
