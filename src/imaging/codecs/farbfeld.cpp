// Farbfeld: "farbfeld", width and height as big-endian u32, then RGBA samples as big-endian u16, row by row.
#include <cstring>

#include "imaging/codecs/codec.hpp"
#include "imaging/convert.hpp"

namespace vellumo::codecs {
namespace {

constexpr std::string_view kName = "Farbfeld";
// Eight bytes of magic and two four-byte dimensions make up the header, so the samples always
// start at offset 16.
constexpr std::size_t kHeaderBytes = 16;

// Shared by farbfeld_header and farbfeld_decode. The layout is always Rgba16, and a zero width or
// height is refused here so that the decode never sizes an empty image.
Result<Header> parse(Bytes data) {
    if (!farbfeld_signature(data)) return fail(format_error(kName, "missing the \"farbfeld\" magic"));
    Reader r{data, 8};
    Header h;
    h.layout = Layout::Rgba16;
    if (!r.u32be(h.width) || !r.u32be(h.height)) return fail(format_error(kName, "file ends in the header"));
    if (h.width == 0 || h.height == 0) return fail(format_error(kName, "the image has no pixels"));
    return h;
}

}  // namespace

bool farbfeld_signature(Bytes head) {
    return head.size() >= 8 && std::memcmp(head.data(), "farbfeld", 8) == 0;
}

Result<Header> farbfeld_header(Bytes data) {
    return parse(data);
}

Result<Image> farbfeld_decode(Bytes data, const DecodeOptions& options) {
    auto h = parse(data);
    if (!h) return std::unexpected(h.error());
    std::uint64_t bytes = 0;
    // parse has already read 16 bytes, so the size subtraction below cannot wrap. A false return
    // from image_byte_size and a size over the caller's limit are both reported as the memory
    // limit.
    if (!image_byte_size(h->width, h->height, Layout::Rgba16, bytes) || bytes > options.max_bytes)
        return fail(memory_limit_text());
    // The file holds exactly the decoded bytes, so a short file is refused before anything is allocated.
    if (data.size() - kHeaderBytes < bytes)
        return fail(format_error(kName, "file is too short for its dimensions"));
    auto img = new_decoded_image(h->width, h->height, Layout::Rgba16, options);
    if (!img) return std::unexpected(img.error());
    const std::uint8_t* in = data.data() + kHeaderBytes;
    auto* out = img->samples<std::uint16_t>();
    // There are two bytes per sample, so a 2×1 image gives 16 bytes and 8 samples (two pixels of
    // four channels each).
    const std::size_t n = bytes / 2;
    // Each sample is stored big-endian and is turned into a native 16-bit value on its own.
    for (std::size_t i = 0; i < n; ++i) out[i] = load_u16be(in + 2 * i);
    return img;
}

Result<Buffer> farbfeld_encode(const Image& img) {
    if (img.empty()) return fail("Cannot encode an empty image as Farbfeld");
    auto converted = InLayout::of(img, Layout::Rgba16);
    if (!converted) return std::unexpected(converted.error());
    const Image* conv = &**converted;
    // This is a count of samples, four per pixel, not bytes.
    const std::size_t n = std::size_t{conv->width()} * conv->height() * 4;
    Buffer out;
    // The final size is known in advance: 16 header bytes plus two bytes per sample.
    out.reserve(kHeaderBytes + 2 * n);
    put_text(out, "farbfeld");
    put_u32be(out, conv->width());
    put_u32be(out, conv->height());
    const auto* s = conv->samples<std::uint16_t>();
    for (std::size_t i = 0; i < n; ++i) put_u16be(out, s[i]);
    return out;
}

}  // namespace vellumo::codecs
