#include "imaging/data_url.hpp"

#include <cmath>
#include <limits>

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
        const std::uint32_t v = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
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

double preview_scale(std::uint32_t w, std::uint32_t h, std::uint32_t max_w, std::uint32_t max_h) {
    // A zero side gives an infinite (or NaN) ratio, which never wins the minimum.
    double s = 1.0;
    const double rw = static_cast<double>(max_w) / w;
    const double rh = static_cast<double>(max_h) / h;
    if (rw < s) s = rw;
    if (rh < s) s = rh;
    return s;
}

Result<std::string> get_image_data_url(const std::string& path, bool upright) {
    auto img = open_image(path);
    if (!img) return std::unexpected(img.error());
    if (!upright) return to_data_url(*img);
    auto turned = orient(std::move(*img), read_photo_metadata(path).orientation);
    if (!turned) return std::unexpected(turned.error());
    return to_data_url(*turned);
}

Result<std::string> get_image_thumbnail(const std::string& path, std::uint32_t max_w, std::uint32_t max_h,
                                        bool upright) {
    auto img = open_image(path);
    if (!img) return std::unexpected(img.error());
    // A picture turned a quarter fits max_w × max_h when its stored form fits max_h × max_w: the scale is the
    // same, so the stored form is scaled and only the small copy turned.
    const int o = upright ? read_photo_metadata(path).orientation : 1;
    if (swaps_sides(o)) std::swap(max_w, max_h);
    const double s = preview_scale(img->width(), img->height(), max_w, max_h);
    // Halves round up; the sides stay at least 1.
    auto side = [s](std::uint32_t v) {
        const double r = std::floor(s * v + 0.5);
        return static_cast<std::uint32_t>(std::max(1.0, std::min(r, 4294967295.0)));
    };
    const std::uint32_t w = side(img->width()), h = side(img->height());
    Result<Image> small =
        w == img->width() && h == img->height() ? std::move(*img) : resize(*img, w, h, Filter::Nearest);
    if (!small) return std::unexpected(small.error());
    auto turned = orient(std::move(*small), o);
    if (!turned) return std::unexpected(turned.error());
    return to_data_url(*turned);
}

}  // namespace vellumo
