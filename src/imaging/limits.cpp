/*
 * Decides whether an image of a given size and layout, plus its working memory, fits the single
 * per-image limit, and otherwise fails with a text giving both sizes in whole MiB.
 */
#include "imaging/limits.hpp"

#include <limits>
#include <string>

namespace vellumo {

Status check_image_limit(std::string_view what, std::uint32_t w, std::uint32_t h, Layout layout,
                         std::uint64_t working) {
    std::uint64_t bytes = 0;
    // An overflowing size is treated as the largest value, so the check below fails instead of
    // wrapping.
    if (!image_byte_size(w, h, layout, bytes)) bytes = std::numeric_limits<std::uint64_t>::max();
    // The sum saturates too: bytes of max − 10 plus 20 working bytes gives max, not 9.
    const std::uint64_t need = bytes > std::numeric_limits<std::uint64_t>::max() - working
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : bytes + working;
    // A need exactly equal to the limit still passes.
    if (need <= kImageLimitBytes) return {};
    const auto mib = [](std::uint64_t b) { return std::to_string(mib_rounded_up(b)); };
    return fail(std::string(what) + " is too large: " + std::to_string(w) + " × " + std::to_string(h) +
                " pixels need " + mib(need) + " MiB, more than the " + mib(kImageLimitBytes) +
                " MiB one image may use");
}

}  // namespace vellumo
