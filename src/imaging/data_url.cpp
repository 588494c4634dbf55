/*
 * Turns bytes into Base64 text and images into PNG data URLs. to_data_url encodes the image as PNG
 * through the codec layer, reserves room for the prefix and the encoded text, writes the prefix,
 * then appends the Base64 in place. base64_encode runs the same appender on an empty string.
 */
#include "imaging/data_url.hpp"

#include <string_view>

#include "imaging/codecs/codec.hpp"

namespace vellumo {
namespace {

// `bytes` in Base64 after what `out` holds already, written in place: a preview's text is megabytes, and one
// buffer sized once spares the copies and page faults of growing it.
void append_base64(std::string& out, std::span<const std::uint8_t> bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::size_t start = out.size();
    // Four characters are produced per started group of three bytes; for example, 10 bytes give
    // (12 / 3) × 4 = 16. The lambda fills every new character and returns n, so the whole size is
    // kept.
    out.resize_and_overwrite(start + (bytes.size() + 2) / 3 * 4, [&](char* p, std::size_t n) {
        char* o = p + start;
        std::size_t i = 0;
        for (; i + 3 <= bytes.size(); i += 3, o += 4) {
            // Three bytes are packed into 24 bits and split into four 6-bit alphabet indices.
            const std::uint32_t v =
                std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
            o[0] = kAlphabet[v >> 18];
            o[1] = kAlphabet[(v >> 12) & 63];
            o[2] = kAlphabet[(v >> 6) & 63];
            o[3] = kAlphabet[v & 63];
        }
        // Missing bytes count as zero. One leftover byte yields two characters and "==", two yield
        // three characters and "=".
        if (const std::size_t rest = bytes.size() - i) {
            std::uint32_t v = std::uint32_t{bytes[i]} << 16;
            if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
            o[0] = kAlphabet[v >> 18];
            o[1] = kAlphabet[(v >> 12) & 63];
            o[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
            o[3] = '=';
        }
        return n;
    });
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    append_base64(out, bytes);
    return out;
}

Result<std::string> to_data_url(const Image& img) {
    auto png = codecs::png_encode_for_screen(img);
    if (!png) return std::unexpected(png.error());
    constexpr std::string_view kPrefix = "data:image/png;base64,";
    std::string out;
    // Reserving before the prefix is assigned means the resize in append_base64 finds the room
    // already there and does not reallocate.
    out.reserve(kPrefix.size() + (png->size() + 2) / 3 * 4);
    out = kPrefix;
    append_base64(out, *png);
    return out;
}

}  // namespace vellumo
