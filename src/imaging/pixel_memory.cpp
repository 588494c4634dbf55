#include "imaging/pixel_memory.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace vellumo::pixel_memory {
namespace {

constexpr std::size_t kHuge = std::size_t{2} << 20;

struct Idle {
    std::uint8_t* p;
    std::size_t capacity;
};

struct Cache {
    std::mutex lock;
    std::vector<Idle> idle;      // oldest first
    std::size_t bytes = 0;       // idle
    std::size_t in_use = 0;      // mapped buffers handed out
    std::size_t high_water = 0;  // the most in_use has been since the last trim

    // Idle buffers are kept only while the process holds no more mapped memory than it has already needed
    // at once (and never more than kCacheBytes of them): the cache saves work without raising the peak.
    void evict_beyond_high_water() noexcept {
        std::size_t drop = 0;
        while (drop < idle.size() && (in_use + bytes > high_water || bytes > kCacheBytes))
            bytes -= idle[drop++].capacity;
        for (std::size_t i = 0; i < drop; ++i) munmap(idle[i].p, idle[i].capacity);
        idle.erase(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(drop));
    }
};

Cache& cache() {
    static Cache* c = new Cache;  // never destroyed: buffers may be released during static destruction
    return *c;
}

// A new mapping of `size` bytes (a multiple of 2 MiB) starting on a 2 MiB boundary, so the kernel can back it
// with huge pages; its pages read as zero.
std::uint8_t* map_aligned(std::size_t size) noexcept {
    if (size > SIZE_MAX - kHuge) return nullptr;
    void* raw = mmap(nullptr, size + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHuge - 1) & ~(std::uintptr_t{kHuge} - 1);
    const std::size_t head = aligned - start;
    const std::size_t tail = kHuge - head;
    if (head) munmap(raw, head);
    if (tail) munmap(reinterpret_cast<void*>(aligned + size), tail);
    // Only a request; without huge pages the buffer works the same.
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<std::uint8_t*>(aligned);
}

// Whether an idle buffer of `capacity` bytes should serve a request of `bytes`: large enough, and not so much
// larger that a small image would tie up a big buffer the next photo needs.
bool suits(std::size_t capacity, std::size_t bytes) {
    if (capacity < bytes) return false;
    const std::size_t slack = bytes / 2 > kHuge ? bytes / 2 : kHuge;
    return capacity - bytes <= slack;
}

// Under AddressSanitizer every buffer comes from malloc, so reads and writes past an image's end are caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooling = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPooling = false;
#else
constexpr bool kPooling = true;
#endif
#else
constexpr bool kPooling = true;
#endif

}  // namespace

bool pooling() noexcept {
    return kPooling;
}

std::uint8_t* acquire(std::size_t bytes, bool zeroed, std::size_t& capacity) noexcept {
    if (bytes < kLargeBytes || !kPooling) {
        capacity = 0;
        void* p = zeroed ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
        return static_cast<std::uint8_t*>(p);
    }
    Idle found{nullptr, 0};
    {
        Cache& c = cache();
        std::lock_guard guard(c.lock);
        std::size_t best = c.idle.size();
        for (std::size_t i = 0; i < c.idle.size(); ++i)
            if (suits(c.idle[i].capacity, bytes) &&
                (best == c.idle.size() || c.idle[i].capacity < c.idle[best].capacity))
                best = i;
        if (best != c.idle.size()) {
            found = c.idle[best];
            c.idle.erase(c.idle.begin() + static_cast<std::ptrdiff_t>(best));
            c.bytes -= found.capacity;
            c.in_use += found.capacity;
        }
    }
    if (found.p) {
        capacity = found.capacity;
        if (zeroed) std::memset(found.p, 0, bytes);  // outside the lock: other workers need not wait for it
        return found.p;
    }
    if (bytes > SIZE_MAX - kHuge) return nullptr;
    const std::size_t size = (bytes + kHuge - 1) / kHuge * kHuge;
    std::uint8_t* p = map_aligned(size);
    if (!p) return nullptr;
    capacity = size;
    Cache& c = cache();
    std::lock_guard guard(c.lock);
    c.in_use += size;
    if (c.in_use > c.high_water) c.high_water = c.in_use;
    c.evict_beyond_high_water();
    return p;
}

void release(std::uint8_t* p, std::size_t capacity) noexcept {
    if (!p) return;
    if (capacity == 0) {
        std::free(p);
        return;
    }
    Cache& c = cache();
    std::lock_guard guard(c.lock);
    c.in_use -= capacity;
    if (capacity > kCacheBytes) {
        munmap(p, capacity);
        return;
    }
    try {
        c.idle.push_back({p, capacity});
    } catch (...) {
        munmap(p, capacity);  // no room to remember it: give it back at once
        return;
    }
    c.bytes += capacity;
    c.evict_beyond_high_water();
}

void tune_malloc() noexcept {
    // Fixed values also switch off glibc's own threshold adjustment, which trimmed the heap after each photo.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

void trim() noexcept {
    {
        Cache& c = cache();
        std::lock_guard guard(c.lock);
        for (const Idle& b : c.idle) munmap(b.p, b.capacity);
        c.idle.clear();
        c.bytes = 0;
        c.high_water = c.in_use;
    }
    malloc_trim(0);  // and the free heap memory tune_malloc lets malloc keep
}

std::size_t cached_bytes() noexcept {
    Cache& c = cache();
    std::lock_guard guard(c.lock);
    return c.bytes;
}

}  // namespace vellumo::pixel_memory
