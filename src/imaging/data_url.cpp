#include "imaging/data_url.hpp"

#include "imaging/codecs/codec.hpp"
#include "imaging/load.hpp"
#include "imaging/metadata.hpp"
#include "imaging/orientation.hpp"
#include "imaging/resize.hpp"

namespace vellumo {

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v =
            std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (const std::size_t rest = bytes.size() - i) {
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

Result<std::string> to_data_url(const Image& img) {
    auto png = codecs::png_encode(img);
    if (!png) return std::unexpected(png.error());
    return "data:image/png;base64," + base64_encode(*png);
}

Result<std::string> get_image_data_url(const std::string& path, bool upright) {
    auto img = open_image(path);
    if (!img) return std::unexpected(img.error());
    if (!upright) return to_data_url(*img);
    auto turned = orient(std::move(*img), orientation_to_apply(path, upright));
    if (!turned) return std::unexpected(turned.error());
    return to_data_url(*turned);
}

Result<std::string> get_image_thumbnail(const std::string& path, std::uint32_t max_w, std::uint32_t max_h,
                                        bool upright) {
    // A picture turned a quarter fits max_w × max_h when its stored form fits max_h × max_w: the scale is the
    // same, so the stored form is scaled and only the small copy turned.
    const int o = orientation_to_apply(path, upright);
    if (swaps_sides(o)) std::swap(max_w, max_h);
    auto small = open_image_fitted(path, max_w, max_h, Filter::Nearest);
    if (!small) return std::unexpected(small.error());
    auto turned = orient(std::move(*small), o);
    if (!turned) return std::unexpected(turned.error());
    return to_data_url(*turned);
}

}  // namespace vellumo
