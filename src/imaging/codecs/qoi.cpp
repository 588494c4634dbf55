// QOI through the reference single-header implementation. Decodes to Rgb8 or Rgba8 as the header's channel
// count says; writes Rgb8 and Rgba8 (anything else is converted to one of them first).
#define QOI_NO_STDIO
#define QOI_IMPLEMENTATION
#include <qoi.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "imaging/codecs/codec.hpp"
#include "imaging/convert.hpp"

namespace vellumo::codecs {
namespace {

// Reads and writes QOI through the reference single-header library. parse_header checks the
// 14-byte header, and qoi_header returns just its size and layout. qoi_decode checks the size
// limit first, then the library's pixel bound and an int-sized length, then walks the chunk stream
// with covers_all_pixels before letting qoi_decode decode it and copying the result into the
// image. qoi_encode converts to Rgb8 or Rgba8 and hands the pixels to the library's encoder.
constexpr std::string_view kName = "QOI";
// The 4-byte magic, 32-bit width and height, then one byte for channels and one for colorspace.
constexpr std::size_t kHeaderSize = 14;
// The stream ends with seven zero bytes and then a 1.
constexpr std::size_t kPaddingSize = 8;

struct Parsed {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Layout layout = Layout::Rgb8;
};

Result<Parsed> parse_header(Bytes data) {
    Reader r{data};
    std::uint32_t magic = 0;
    Parsed p;
    std::uint8_t ch = 0, colorspace = 0;
    // Fields are big-endian; any read that runs out of bytes fails the whole header.
    if (!r.u32be(magic) || !r.u32be(p.width) || !r.u32be(p.height) || !r.u8(ch) || !r.u8(colorspace))
        return fail(format_error(kName, "file too short for a header"));
    if (magic != QOI_MAGIC) return fail(format_error(kName, "invalid magic bytes"));
    if (p.width == 0 || p.height == 0) return fail(format_error(kName, "zero width or height"));
    if (ch != 3 && ch != 4) return fail(format_error(kName, "invalid channel count"));
    if (colorspace > 1) return fail(format_error(kName, "invalid colorspace"));
    // A channels byte of 4 means RGBA and 3 means RGB; other values were rejected above.
    p.layout = ch == 4 ? Layout::Rgba8 : Layout::Rgb8;
    return p;
}

// The reference decoder never reports a short stream: it repeats the last pixel to the end. Walking the
// chunk headers (cheap, no pixel work) tells whether the data really covers every pixel before the padding.
bool covers_all_pixels(Bytes data, std::uint64_t pixels) {
    if (data.size() < kHeaderSize + kPaddingSize) return false;
    static constexpr std::uint8_t kPadding[kPaddingSize] = {0, 0, 0, 0, 0, 0, 0, 1};
    if (std::memcmp(data.data() + data.size() - kPaddingSize, kPadding, kPaddingSize) != 0) return false;
    const std::size_t end = data.size() - kPaddingSize;
    std::size_t p = kHeaderSize;
    std::uint64_t n = 0;
    while (n < pixels) {
        if (p >= end) return false;
        const std::uint8_t op = data[p++];
        // QOI_OP_RGB and QOI_OP_RGBA are full 8-bit tags whose top two bits equal the RUN tag, so
        // they must be tested before the 2-bit masks. A run covers its low six bits plus one
        // pixels: op 0xC5 is a run of 6.
        if (op == QOI_OP_RGB)
            p += 3, n += 1;
        else if (op == QOI_OP_RGBA)
            p += 4, n += 1;
        else if ((op & QOI_MASK_2) == QOI_OP_LUMA)
            p += 1, n += 1;
        else if ((op & QOI_MASK_2) == QOI_OP_RUN)
            n += (op & 0x3f) + 1u;
        else
            n += 1;  // INDEX, DIFF
    }
    // A run may overshoot the pixel count, but the last chunk's payload must end before the
    // padding begins.
    return p <= end;
}

}  // namespace

bool qoi_signature(Bytes head) {
    return head.size() >= 4 && std::memcmp(head.data(), "qoif", 4) == 0;
}

Result<Header> qoi_header(Bytes data) {
    auto p = parse_header(data);
    if (!p) return std::unexpected(p.error());
    return Header{p->width, p->height, p->layout};
}

Result<Image> qoi_decode(Bytes data, const DecodeOptions& options) {
    auto p = parse_header(data);
    if (!p) return std::unexpected(p.error());
    // Our limit first: qoi_decode allocates the full pixel buffer itself.
    auto img = new_decoded_image(p->width, p->height, p->layout, options);
    if (!img) return img;
    // The same pixel bound the reference library uses. width is non-zero, because parse_header
    // rejected zero.
    if (p->height >= QOI_PIXELS_MAX / p->width) return fail(format_error(kName, "image too large"));
    // The library takes the length as an int.
    if (data.size() > INT_MAX) return fail(format_error(kName, "file too large"));
    if (!covers_all_pixels(data, std::uint64_t{p->width} * p->height))
        return fail(format_error(kName, "unexpected end of data"));

    qoi_desc desc{};
    // Passing 0 as channels keeps the file's own channel count. The buffer is released with
    // std::free.
    std::unique_ptr<void, decltype(&std::free)> pixels(
        qoi_decode(data.data(), static_cast<int>(data.size()), &desc, 0), &std::free);
    if (!pixels) return fail(format_error(kName, "invalid data"));
    // The library's own header read must agree with the image that was allocated, or the copy
    // below would use the wrong size.
    if (desc.width != img->width() || desc.height != img->height() || desc.channels != img->channels())
        return fail(format_error(kName, "inconsistent header"));
    std::memcpy(img->data(), pixels.get(), img->byte_size());
    return img;
}

Result<Buffer> qoi_encode(const Image& img) {
    if (img.empty()) return fail(encode_error(kName, "empty image"));
    // A non-empty image has a non-zero width, so the division is defined.
    if (img.height() >= QOI_PIXELS_MAX / img.width()) return fail(encode_error(kName, "image too large"));
    auto rgb = InLayout::of(img, has_alpha(img.layout()) ? Layout::Rgba8 : Layout::Rgb8);
    if (!rgb) return std::unexpected(rgb.error());
    const Image* converted = &**rgb;
    const qoi_desc desc{converted->width(), converted->height(),
                        static_cast<unsigned char>(converted->channels()), QOI_SRGB};
    int len = 0;
    std::unique_ptr<void, decltype(&std::free)> out(qoi_encode(converted->data(), &desc, &len), &std::free);
    // Failure is reported as out of memory, whether the pointer is null or the length is not
    // positive.
    if (!out || len <= 0) return fail(encode_error(kName, "out of memory"));
    const auto* bytes = static_cast<const std::uint8_t*>(out.get());
    return Buffer(bytes, bytes + len);
}

}  // namespace vellumo::codecs
