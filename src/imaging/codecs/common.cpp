/*
 * Shared codec helpers: the error texts decoders and encoders fail with, a decoded image allocated
 * only under the caller's byte limit, an EXIF block with any JPEG-style mark cut off, and the
 * thread count a codec library may take.
 */
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <string>

#include "imaging/codecs/codec.hpp"

namespace vellumo::codecs {

namespace {

// "Format error <doing> <format>: <detail>"
std::string format_error_text(std::string_view doing, std::string_view format, std::string_view detail) {
    std::string s = "Format error ";
    s += doing;
    s += ' ';
    s += format;
    s += ": ";
    s += detail;
    return s;
}

}  // namespace

std::string format_error(std::string_view format, std::string_view detail) {
    return format_error_text("decoding", format, detail);
}

std::string encode_error(std::string_view format, std::string_view detail) {
    return format_error_text("encoding", format, detail);
}

std::string unsupported_layout(std::string_view format, Layout layout) {
    std::string s = "The encoder or decoder for ";
    s += format;
    s += " does not support the color type `";
    s += layout_name(layout);
    s += "`";
    return s;
}

std::string memory_limit_text() {
    return "Memory limit exceeded";
}

Result<Image> new_decoded_image(std::uint32_t w, std::uint32_t h, Layout layout,
                                const DecodeOptions& options) {
    std::uint64_t bytes = 0;
    // A size that image_byte_size cannot compute is treated as over the limit too.
    if (!image_byte_size(w, h, layout, bytes) || bytes > options.max_bytes) return fail(memory_limit_text());
    return Image::create(w, h, layout);
}

Buffer exif_without_mark(Bytes block) {
    static constexpr std::uint8_t kMark[] = {'E', 'x', 'i', 'f', 0, 0};
    // A block that is only the six-byte mark is kept whole.
    if (block.size() > sizeof kMark && std::equal(kMark, kMark + sizeof kMark, block.begin()))
        block = block.subspan(sizeof kMark);
    return Buffer(block.begin(), block.end());
}

unsigned library_threads() {
    // Inside a task arena the calling thread has an index, so it gets one thread; std::max keeps
    // the pool's count at least 1.
    if (tbb::this_task_arena::current_thread_index() != tbb::task_arena::not_initialized) return 1;
    return static_cast<unsigned>(std::max(1, tbb::this_task_arena::max_concurrency()));
}

}  // namespace vellumo::codecs
