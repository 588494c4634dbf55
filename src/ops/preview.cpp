#include "ops/preview.hpp"

#include "imaging/data_url.hpp"
#include "imaging/resize.hpp"

namespace vellumo {

Result<std::string> fit_preview_data_url(Image&& img, std::uint32_t max_w, std::uint32_t max_h) {
    auto small = shrink_to_fit(std::move(img), max_w, max_h, Filter::Triangle);
    if (!small) return std::unexpected(small.error());
    return to_data_url(*small);
}

}  // namespace vellumo
