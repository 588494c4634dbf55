#include "ops/preview.hpp"

#include "imaging/codecs/codec.hpp"
#include "imaging/codecs/registry.hpp"
#include "imaging/convert.hpp"
#include "imaging/data_url.hpp"
#include "imaging/load.hpp"
#include "imaging/metadata.hpp"
#include "imaging/orientation.hpp"
#include "imaging/paths.hpp"
#include "imaging/resize.hpp"

namespace vellumo {
namespace {

Result<std::string> fit_data_url(Image&& img, std::uint32_t max_w, std::uint32_t max_h, int orientation,
                                 Filter filter) {
    // A quarter-turned picture fits max_w × max_h exactly when its stored form fits max_h × max_w: the scale
    // is the same, so the stored form is scaled and only the small copy turned.
    if (swaps_sides(orientation)) std::swap(max_w, max_h);
    auto small = shrink_to_fit(std::move(img), max_w, max_h, filter);
    if (!small) return std::unexpected(small.error());
    auto turned = orient(std::move(*small), orientation);
    if (!turned) return std::unexpected(turned.error());
    return to_data_url(*turned);
}

// A quality at which the web view's JPEG shows nothing the decoded pixels do not.
constexpr int kRenditionQuality = 92;

}  // namespace

Result<std::string> fit_preview_data_url(Image&& img, std::uint32_t max_w, std::uint32_t max_h,
                                         int orientation) {
    return fit_data_url(std::move(img), max_w, max_h, orientation, Filter::Triangle);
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
    const int o = orientation_to_apply(path, upright);
    // The stored form is fitted first, from the file's embedded thumbnail where it keeps one large enough
    // (open_image_fitted); fit_data_url then only turns it.
    const bool swap = swaps_sides(o);
    auto small = open_image_fitted(path, swap ? max_h : max_w, swap ? max_w : max_h, Filter::Nearest);
    if (!small) return std::unexpected(small.error());
    return fit_data_url(std::move(*small), max_w, max_h, o, Filter::Nearest);
}

bool needs_rendition(std::string_view path) {
    const auto ext = path_extension(path);
    const codecs::Format* f = ext ? codecs::format_for_extension(*ext) : nullptr;
    return f && !f->web_view_draws;
}

Result<Rendition> web_rendition(const std::string& path, std::span<const std::uint8_t> file,
                                std::uint32_t max_side) {
    auto small = decode_image_fitted(path, file, max_side, max_side, Filter::Triangle);
    if (!small) return std::unexpected(small.error());
    const bool alpha = has_alpha(small->layout());
    auto eight = convert(std::move(*small), alpha ? Layout::Rgba8 : Layout::Rgb8);
    if (!eight) return std::unexpected(eight.error());
    auto bytes = alpha ? codecs::png_encode_for_screen(*eight)
                       : codecs::jpeg_encode_quality(*eight, kRenditionQuality);
    if (!bytes) return std::unexpected(bytes.error());
    return Rendition{std::move(*bytes), alpha ? "image/png" : "image/jpeg"};
}

bool picture_fits(const std::string& path, std::span<const std::uint8_t> file, std::uint32_t max_side) {
    if (needs_rendition(path)) return false;
    const auto size = header_dimensions(path, file);
    return size && size->first <= max_side && size->second <= max_side;
}

}  // namespace vellumo
