// Exact resampling to a given size, for every layout. Separable; weights computed once per axis; 8-bit
// samples go through a fixed-point path; rows are spread over the worker pool.
#pragma once

#include <cstdint>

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

// resize() of the image `source` delivers: the same pixels, while only a band of source rows (a few hundred) is
// held instead of the whole image. Reads the source at most once, in order.
Result<Image> resize_streamed(RowSource& source, std::uint32_t width, std::uint32_t height, Filter filter);

// All rows of the source as one image.
Result<Image> read_rows(RowSource& source);

}  // namespace vellumo
