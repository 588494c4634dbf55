// Exact resampling to a given size, for every layout. Separable; weights computed once per axis; 8-bit
// samples go through a fixed-point path; rows are spread over the worker pool.
#pragma once

#include <cstdint>
#include <utility>

#include "imaging/image.hpp"
#include "imaging/row_source.hpp"

namespace vellumo {

enum class Filter { Nearest, Triangle, Lanczos3 };

// A new image of exactly width × height in the source's layout. Enlarging and shrinking are both exact
// (the filter support widens by the reduction factor when shrinking). A target equal to the source size
// gives an identical copy.
Result<Image> resize(const Image& src, std::uint32_t width, std::uint32_t height, Filter filter);

// An upper bound of the working memory resize() takes besides the source and the target: the weight tables
// and every worker's scratch rows. For callers that must stay within a memory limit before they start.
std::uint64_t resize_working_bytes(std::uint32_t src_w, std::uint32_t src_h, std::uint32_t width,
                                   std::uint32_t height, Filter filter);

// resize() of the image `source` delivers: the same pixels, while only a band of source rows (a few hundred)
// is held instead of the whole image. Reads the source at most once, in order.
Result<Image> resize_streamed(RowSource& source, std::uint32_t width, std::uint32_t height, Filter filter);

// All rows of the source as one image.
Result<Image> read_rows(RowSource& source);

// The size of a w × h image scaled to fit max_w × max_h: by s = min(max_w / w, max_h / h, 1) in 64-bit
// floating point, so never enlarged (a zero side never wins the minimum), each side rounded half away from
// zero and at least 1. Previews and thumbnails are fitted this way.
std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t w, std::uint32_t h, std::uint32_t max_w,
                                                   std::uint32_t max_h);

// The image resized with `filter` to its fit_within size; moved through when that is its own size.
Result<Image> shrink_to_fit(Image&& img, std::uint32_t max_w, std::uint32_t max_h, Filter filter);

}  // namespace vellumo
