// Where pixel buffers come from. A batch decodes one camera photo after another, each needing the same few
// tens of megabytes; allocating them afresh makes the kernel map and zero every page again for every photo
// (a third of the CPU time went there). Large buffers are therefore mapped on 2 MiB boundaries with
// transparent huge pages requested, and a buffer that is given back waits in a small process-wide cache for
// the next image of a similar size. Small buffers use malloc.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vellumo::pixel_memory {

// Buffers from this size on are mapped and cached; smaller ones come from malloc.
inline constexpr std::size_t kLargeBytes = std::size_t{1} << 20;
// The cache never holds more than this many bytes of idle buffers (the oldest go first): about one
// 12-megapixel RGB photo. Larger caches bought nothing measurable in the batch benchmarks and only raised the
// peak.
inline constexpr std::size_t kCacheBytes = std::size_t{40} << 20;

// A buffer of at least `bytes` bytes (all zero when `zeroed`), or nullptr when memory runs out. `capacity`
// receives what must be passed back to release(): 0 for a malloc'd buffer, the mapped size otherwise.
std::uint8_t* acquire(std::size_t bytes, bool zeroed, std::size_t& capacity) noexcept;

// Gives back a buffer from acquire() with the capacity it reported.
void release(std::uint8_t* p, std::size_t capacity) noexcept;

// Process-wide malloc settings for batch work, called once at start-up: blocks up to 32 MiB (file contents,
// encoder output, library buffers) come from the heap, and freed heap memory (up to 64 MiB) is kept for the
// next photo instead of being given back and faulted in again page by page.
void tune_malloc() noexcept;

// Returns every idle cached buffer, and malloc's free heap memory, to the system (at the end of a command, so
// an idle program holds none).
void trim() noexcept;

// False in sanitizer builds, where every buffer comes from malloc so that overruns are caught.
bool pooling() noexcept;

// Bytes of idle buffers in the cache.
std::size_t cached_bytes() noexcept;

}  // namespace vellumo::pixel_memory
