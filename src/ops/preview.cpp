#include "ops/preview.hpp"

#include "imaging/data_url.hpp"
#include "imaging/load.hpp"
#include "imaging/metadata.hpp"
#include "imaging/orientation.hpp"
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
    auto img = open_image(path);
    if (!img) return std::unexpected(img.error());
    return fit_data_url(std::move(*img), max_w, max_h, orientation_to_apply(path, upright), Filter::Nearest);
}

}  // namespace vellumo
