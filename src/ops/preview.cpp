#include "ops/preview.hpp"

#include "imaging/data_url.hpp"
#include "imaging/orientation.hpp"
#include "imaging/resize.hpp"

namespace vellumo {

Result<std::string> fit_preview_data_url(Image&& img, std::uint32_t max_w, std::uint32_t max_h,
                                         int orientation) {
    // A quarter-turned picture fits max_w × max_h exactly when its stored form fits max_h × max_w.
    if (swaps_sides(orientation)) std::swap(max_w, max_h);
    auto small = shrink_to_fit(std::move(img), max_w, max_h, Filter::Triangle);
    if (!small) return std::unexpected(small.error());
    auto turned = orient(std::move(*small), orientation);
    if (!turned) return std::unexpected(turned.error());
    return to_data_url(*turned);
}

}  // namespace vellumo
