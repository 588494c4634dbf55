#include "ops/preview.hpp"

#include <algorithm>
#include <cmath>

#include "imaging/data_url.hpp"
#include "imaging/orientation.hpp"
#include "imaging/resize.hpp"

namespace vellumo {

Result<std::string> fit_preview_data_url(Image&& img, std::uint32_t max_w, std::uint32_t max_h,
                                         int orientation) {
    // A quarter-turned picture fits max_w × max_h exactly when its stored form fits max_h × max_w.
    if (swaps_sides(orientation)) std::swap(max_w, max_h);
    const double s = preview_scale(img.width(), img.height(), max_w, max_h);
    if (s < 1.0) {
        auto side = [s](std::uint32_t v) {
            const double r = std::round(s * v);  // halves away from zero
            return static_cast<std::uint32_t>(std::clamp(r, 1.0, 4294967295.0));
        };
        auto small = resize(img, side(img.width()), side(img.height()), Filter::Triangle);
        if (!small) return std::unexpected(small.error());
        img = std::move(*small);
    }
    auto turned = orient(std::move(img), orientation);
    if (!turned) return std::unexpected(turned.error());
    return to_data_url(*turned);
}

}  // namespace vellumo
