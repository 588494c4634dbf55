// TIFF through libtiff over memory. The first directory is decoded natively wherever the samples map onto one
// of our layouts (8/16-bit integer, 32-bit float, palette, 1/2/4-bit grey); everything else libtiff can turn
// into RGBA (YCbCr, JPEG-in-TIFF, CMYK, Lab, odd depths) goes through its RGBA reader.
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

#include "imaging/codecs/codec.hpp"
#include "imaging/convert.hpp"
#include "imaging/pixel_ops.hpp"

namespace vellumo::codecs {
namespace {

// Decodes and encodes TIFF through libtiff, reading either from an in-memory buffer or, for header
// and metadata, through positioned reads on an open descriptor. libtiff's messages land in a
// Messages value: a per-handle handler catches most, and a thread-local sink that CurrentSink
// installs for the call catches those sent through the process-wide handlers. The first error
// becomes the user's text. make_plan reads the open directory's tags and chooses either a native
// path, where strips or tiles are unpacked sample by sample into a chosen layout, or libtiff's
// RGBA reader; associated alpha is divided out afterwards. The encoder writes Deflate-compressed
// strips with a predictor, as BigTIFF when the image is large.
constexpr std::string_view kName = "TIFF";

// ---------------------------------------------------------------- messages

struct Messages {
    // Only the first error is kept; warnings are never recorded.
    std::string first_error;
};

// A null sink, or one that already holds an error, ignores the message. vsnprintf cuts the text at
// 511 characters.
void keep(Messages* m, const char* fmt, va_list ap) {
    if (!m || !m->first_error.empty()) return;
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    m->first_error = text;
}

int on_error(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    keep(static_cast<Messages*>(user), fmt, ap);
    return 1;  // handled: libtiff must not go on to its stderr handler
}
// Warnings are dropped.
int on_warning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// A few libtiff paths still report through the process-wide handlers; those land in the calling thread's
// current message sink instead of stderr.
thread_local Messages* t_current = nullptr;
// Forwards to t_current; with no sink installed on this thread, the message is dropped.
void global_error(thandle_t, const char*, const char* fmt, va_list ap) {
    keep(t_current, fmt, ap);
}

// Runs once per process. It clears the plain handlers so nothing reaches stderr, routes global
// errors to global_error, and drops global warnings. Both open functions call it before any
// libtiff open.
void silence_global_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandlerExt(global_error);
        TIFFSetWarningHandlerExt(nullptr);
    });
}

// Installs a sink for the current thread for its lifetime and restores the previous one
// afterwards, so nested calls on one thread each collect their own messages.
struct CurrentSink {
    explicit CurrentSink(Messages* m) : saved(t_current) { t_current = m; }
    ~CurrentSink() { t_current = saved; }
    Messages* saved;
};

// ---------------------------------------------------------------- memory streams

struct MemoryFile {
    Bytes input;    // reading
    Buffer output;  // writing
    std::uint64_t pos = 0;
    // Chooses which buffer size() and base() refer to; pos is the libtiff file position in that
    // buffer.
    bool writing = false;
    std::uint64_t size() const { return writing ? output.size() : input.size(); }
    const std::uint8_t* base() const { return writing ? output.data() : input.data(); }
};

// Copies from pos up to the end of the input, or of what has been written so far. At or past the
// end it returns 0.
tmsize_t mem_read(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    if (n <= 0 || f->pos >= f->size()) return 0;
    const std::uint64_t take = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), f->size() - f->pos);
    std::memcpy(buf, f->base() + f->pos, take);
    f->pos += take;
    return static_cast<tmsize_t>(take);
}

// A write past the current end grows output to pos + n, so seeking beyond the end and then writing
// leaves a gap inside the buffer. If growth fails, the function returns -1 to libtiff instead of
// letting the exception pass through libtiff's C code.
tmsize_t mem_write(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    if (!f->writing || n < 0) return -1;
    const std::uint64_t end = f->pos + static_cast<std::uint64_t>(n);
    try {
        if (end > f->output.size()) f->output.resize(end);
    } catch (const std::exception&) {
        return -1;
    }
    std::memcpy(f->output.data() + f->pos, buf, static_cast<std::size_t>(n));
    f->pos = end;
    return n;
}

// Moves `pos` as libtiff's seek asks: `off` (a signed offset in an unsigned type) from the start, the current
// position or the end of `size` bytes. A place before the start, or beyond what any TIFF can address, leaves
// `pos` and answers -1.
toff_t seek_in(std::uint64_t& pos, std::uint64_t size, toff_t off, int whence) {
    // For example, pos 10 with SEEK_CUR and off holding -4 gives 6, while -20 would land before
    // the start and answers -1. Targets above 2^62 are refused as well.
    std::uint64_t from = 0;
    if (whence == SEEK_CUR)
        from = pos;
    else if (whence == SEEK_END)
        from = size;
    const std::int64_t delta = static_cast<std::int64_t>(off);
    if (delta < 0 && static_cast<std::uint64_t>(-delta) > from) return static_cast<toff_t>(-1);
    const std::uint64_t to = from + static_cast<std::uint64_t>(delta);
    if (to > (std::uint64_t{1} << 62)) return static_cast<toff_t>(-1);
    pos = to;
    return to;
}

toff_t mem_seek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    return seek_in(f->pos, f->size(), off, whence);
}

// Shared by both stream kinds. The stream objects belong to their callers, so closing has nothing
// to free.
int mem_close(thandle_t) {
    return 0;
}
toff_t mem_size(thandle_t h) {
    return static_cast<MemoryFile*>(h)->size();
}

// Reading maps the caller's bytes directly; libtiff treats a mapped file as read-only.
int mem_map(thandle_t h, void** base, toff_t* size) {
    // Returns 0 for writing streams and empty input, so libtiff reads those through mem_read
    // instead.
    auto* f = static_cast<MemoryFile*>(h);
    if (f->writing || f->input.empty()) return 0;
    *base = const_cast<std::uint8_t*>(f->input.data());
    *size = f->input.size();
    return 1;
}
// Nothing to release, since the mapped bytes belong to the caller.
void mem_unmap(thandle_t, void*, toff_t) {}

// TIFFClose also flushes pending output on a writing handle.
struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

struct OptionsFree {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

// Both file and messages must outlive the returned handle, which the caller owns. Returns nullptr
// when the options cannot be allocated or libtiff refuses the data. A max_alloc of 0 leaves
// libtiff's own allocation limit in place.
TIFF* open_memory(MemoryFile& file, Messages& messages, const char* mode, std::uint64_t max_alloc) {
    silence_global_handlers();
    std::unique_ptr<TIFFOpenOptions, OptionsFree> opts(TIFFOpenOptionsAlloc());
    if (!opts) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), on_error, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), on_warning, nullptr);
    if (max_alloc) {
        // Codec state of fixed size (LZW tables, directory arrays) needs a little even for a tiny image, so a
        // very small limit is raised to a floor; everything that grows with the image stays under the limit.
        constexpr std::uint64_t kFloor = 16u << 20;
        // For example, a 1 MiB limit becomes 16 MiB and a 100 MiB limit stays as it is. The upper
        // bound keeps the value within tmsize_t.
        const auto cap = static_cast<tmsize_t>(
            std::min<std::uint64_t>(std::max(max_alloc, kFloor), std::uint64_t{1} << 62));
        TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), cap);
    }
    // Mode "r" leaves memory mapping on, so when reading, libtiff takes strip data straight from
    // the caller's bytes through mem_map.
    return TIFFClientOpenExt("memory", mode, &file, mem_read, mem_write, mem_seek, mem_close, mem_size,
                             mem_map, mem_unmap, opts.get());
}

// A file read through positioned reads: libtiff fetches only the directory and the tag data it points at, so
// a header read never touches the image data, wherever the directory lies.
struct PositionedFile {
    int fd = -1;
    std::uint64_t size = 0;
    // The offset the next read starts at. pread never moves the descriptor's own offset.
    std::uint64_t pos = 0;
};

// Retries reads interrupted by a signal and stops at end of file or an error, returning the number
// of bytes read so far.
tmsize_t file_read(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<PositionedFile*>(h);
    if (n <= 0 || f->pos >= f->size) return 0;
    const std::uint64_t want = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), f->size - f->pos);
    std::uint64_t got = 0;
    while (got < want) {
        const ssize_t r = ::pread(f->fd, static_cast<std::uint8_t*>(buf) + got, want - got,
                                  static_cast<off_t>(f->pos + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::uint64_t>(r);
    }
    f->pos += got;
    return static_cast<tmsize_t>(got);
}

// The positioned stream only reads; every write fails.
tmsize_t file_write(thandle_t, void*, tmsize_t) {
    return -1;
}

toff_t file_seek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<PositionedFile*>(h);
    return seek_in(f->pos, f->size, off, whence);
}

toff_t file_size(thandle_t h) {
    return static_cast<PositionedFile*>(h)->size;
}
// Never maps, so libtiff fetches tag data through file_read.
int file_map(thandle_t, void**, toff_t*) {
    return 0;
}

// Prefers libtiff's first message over the generic fallback.
std::string error_detail(const Messages& m, std::string_view fallback) {
    return m.first_error.empty() ? std::string(fallback) : m.first_error;
}

// ---------------------------------------------------------------- decoding plan

enum class Path { Native, Rgba };

// Holds make_plan's result: the path, the output layout, and what unpack needs to place samples.
struct Plan {
    Path path = Path::Native;
    Layout layout = Layout::Rgba8;
    std::uint32_t width = 0, height = 0;
    std::uint16_t bps = 8, spp = 1, planar = PLANARCONFIG_CONTIG;
    bool is_float = false;
    bool invert = false;      // min-is-white
    bool associated = false;  // alpha premultiplied in the file: divided out after reading
    bool palette = false;
    bool palette_legacy = false;  // colour map written with 8-bit values
    int src[4] = {0, 0, 0, 0};    // source sample of each output channel
    // Pointers into libtiff's own colour map, valid while the handle stays open.
    std::uint16_t* cmap[3] = {nullptr, nullptr, nullptr};
};

bool is_alpha_extra(std::uint16_t type) {
    return type == EXTRASAMPLE_ASSOCALPHA || type == EXTRASAMPLE_UNASSALPHA;
}

// Fails when the width or height is missing or zero. Otherwise it picks a native layout when the
// samples fit one; if not, it accepts the RGBA path only when TIFFRGBAImageOK does. Tags the file
// lacks take libtiff's defaults.
Result<Plan> make_plan(TIFF* tif, Messages& messages) {
    Plan p;
    std::uint32_t w = 0, h = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h))
        return fail(format_error(kName, error_detail(messages, "The image size is missing")));
    if (w == 0 || h == 0) return fail(format_error(kName, "The image is empty"));
    p.width = w, p.height = h;

    std::uint16_t format = SAMPLEFORMAT_UINT, photometric = PHOTOMETRIC_MINISBLACK;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &p.bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &p.spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &p.planar);
    // Without a photometric tag, three or more samples are read as RGB and fewer as grey.
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        photometric = p.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    std::uint16_t extra_count = 0;
    std::uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
    // Only the first extra sample decides whether the image has alpha.
    const bool extra_alpha = extra_count > 0 && extra && is_alpha_extra(extra[0]);

    // These are the sample kinds the native grey and RGB paths accept: unsigned 8- or 16-bit
    // integers and 32-bit floats.
    const bool ints = format == SAMPLEFORMAT_UINT && (p.bps == 8 || p.bps == 16);
    p.is_float = format == SAMPLEFORMAT_IEEEFP && p.bps == 32;
    const unsigned colour = photometric == PHOTOMETRIC_RGB ? 3u : 1u;
    // A sample beyond the colour ones is taken as alpha unless the file says it is something else.
    const bool alpha =
        p.spp > colour && (extra_alpha || extra_count == 0 || !extra || extra[0] == EXTRASAMPLE_UNSPECIFIED);
    // For example, RGB with four samples and no ExtraSamples tag counts as unassociated alpha. If
    // ExtraSamples marks the alpha as associated, the colour is divided by alpha after reading.
    p.associated = alpha && extra_count > 0 && extra && extra[0] == EXTRASAMPLE_ASSOCALPHA;

    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    bool native = false;
    if (grey && (ints || p.is_float)) {
        native = true;
        p.invert = photometric == PHOTOMETRIC_MINISWHITE;
        if (p.is_float) {
            // Float grey is decoded as RGB: src[0..2] stay 0, so the grey sample goes to all three
            // colour channels, and the second sample, when there is one, goes to alpha.
            p.layout = alpha ? Layout::Rgba32F : Layout::Rgb32F;
            p.src[3] = 1;
        } else {
            p.layout = p.bps == 8 ? (alpha ? Layout::La8 : Layout::L8) : (alpha ? Layout::La16 : Layout::L16);
            // For the La layouts, the alpha output channel reads sample 1.
            p.src[1] = 1;
        }
    } else if (grey && format == SAMPLEFORMAT_UINT && p.spp == 1 &&
               (p.bps == 1 || p.bps == 2 || p.bps == 4)) {
        native = true;
        p.invert = photometric == PHOTOMETRIC_MINISWHITE;
        // 1-, 2- and 4-bit grey are widened to 8 bits in unpack.
        p.layout = Layout::L8;
    } else if (photometric == PHOTOMETRIC_RGB && p.spp >= 3 && (ints || p.is_float)) {
        native = true;
        p.src[0] = 0, p.src[1] = 1, p.src[2] = 2, p.src[3] = 3;
        Layout l{};
        // Float, 8-bit or 16-bit RGB with three or four channels; samples after the fourth are
        // never read.
        make_layout(p.is_float   ? SampleType::F32
                    : p.bps == 8 ? SampleType::U8
                                 : SampleType::U16,
                    alpha ? 4 : 3, l);
        p.layout = l;
    } else if (photometric == PHOTOMETRIC_PALETTE && p.spp == 1 && format == SAMPLEFORMAT_UINT &&
               (p.bps == 1 || p.bps == 2 || p.bps == 4 || p.bps == 8) &&
               TIFFGetField(tif, TIFFTAG_COLORMAP, &p.cmap[0], &p.cmap[1], &p.cmap[2])) {
        native = true;
        p.palette = true;
        // The colour map holds 16-bit values. Writers of 8-bit palettes store v·256 or v·257, and a few old
        // ones the bare 8-bit value; only a map that is none of those is 16-bit.
        const std::size_t n = std::size_t{1} << p.bps;
        // Every one of the 2^bps entries in each channel is checked. For example, 0x8080 and
        // 0x8000 count as scaled 8-bit values, 0x00c8 counts as a bare 8-bit value, and 0x1234
        // makes the map 16-bit.
        bool legacy = true, eight = true;
        for (int c = 0; c < 3; ++c)
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint16_t v = p.cmap[c][i];
                if (v > 255) legacy = false;
                const std::uint8_t lo = v & 0xff, hi = v >> 8;
                if (lo != 0 && lo != hi) eight = false;
            }
        p.palette_legacy = legacy;
        // A legacy map is used as stored and a scaled map through its high byte (see unpack), both
        // into 8 bits. Only a true 16-bit map keeps Rgb16.
        p.layout = legacy || eight ? Layout::Rgb8 : Layout::Rgb16;
    }
    if (native) {
        p.path = Path::Native;
        return p;
    }

    char why[1024] = {};
    // why receives libtiff's reason when the directory cannot be read as RGBA. 1024 bytes is the
    // message buffer size that call works with.
    if (!TIFFRGBAImageOK(tif, why))
        return fail(format_error(
            kName, why[0] ? std::string(why) : error_detail(messages, "Unsupported image layout")));
    p.path = Path::Rgba;
    p.associated = true;  // libtiff's RGBA reader always premultiplies
    // Alpha is kept only when the file names its first extra sample as alpha; otherwise the
    // reader's alpha byte is dropped during the copy.
    p.layout = extra_alpha ? Layout::Rgba8 : Layout::Rgb8;
    return p;
}

// ---------------------------------------------------------------- native decoding

// Writes `count` pixels of one block row into the image, starting at (x0, y). `plane` is the sample stored in
// this row for separate planes, or -1 for interleaved samples.
void unpack(const Plan& p, Image& img, const std::uint8_t* raw, std::uint32_t x0, std::uint32_t count,
            std::uint32_t y, int plane) {
    // Each output position is (y × width + x0 + i) × channels + d, so a tile's row lands at its
    // own column offset.
    const unsigned out_ch = img.channels();
    const unsigned step = plane < 0 ? p.spp : 1;  // samples per pixel in this row

    // k counts samples within the row: pixel i, sample s. For sub-byte depths, take bps 2 and k 5:
    // bit 10 lies in byte 1, is shifted right by 4, and is masked to 0..3.
    auto sample_u = [&](std::uint32_t i, unsigned s) -> std::uint32_t {  // i: pixel within the row
        const std::size_t k = std::size_t{i} * step + s;
        switch (p.bps) {
            case 8:
                return raw[k];
            case 16: {
                std::uint16_t v;
                std::memcpy(&v, raw + k * 2, 2);
                return v;
            }
            default: {  // 1, 2, 4 bits, most significant first
                const std::size_t bit = k * p.bps;
                return (raw[bit / 8] >> (8 - p.bps - bit % 8)) & ((1u << p.bps) - 1);
            }
        }
    };

    if (p.palette) {
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t index = sample_u(i, 0);
            // Palette output always has three channels, Rgb8 or Rgb16 as make_plan chose.
            const std::size_t o = (std::size_t{y} * img.width() + x0 + i) * 3;
            for (int c = 0; c < 3; ++c) {
                const std::uint16_t v = p.cmap[c][index];
                if (img.layout() == Layout::Rgb16)
                    img.samples<std::uint16_t>()[o + c] = v;
                else
                    img.samples<std::uint8_t>()[o + c] =
                        static_cast<std::uint8_t>(p.palette_legacy ? v : v >> 8);
            }
        }
        return;
    }

    // Output channel d takes source sample src[d]. With separate planes, only the channels fed by
    // this plane are written, and the row then holds just that sample, at offset 0.
    for (unsigned d = 0; d < out_ch; ++d) {
        unsigned s = static_cast<unsigned>(p.src[d]);
        if (plane >= 0) {
            if (static_cast<int>(s) != plane) continue;
            s = 0;
        }
        // Min-is-white inversion applies to colour channels only; alpha is kept as stored.
        const bool colour = !(has_alpha(img.layout()) && d == out_ch - 1);
        const std::size_t base = (std::size_t{y} * img.width() + x0) * out_ch + d;
        if (p.is_float) {
            float* out = img.samples<float>() + base;
            for (std::uint32_t i = 0; i < count; ++i, out += out_ch) {
                float v;
                std::memcpy(&v, raw + (std::size_t{i} * step + s) * 4, 4);
                *out = p.invert && colour ? 1.0f - v : v;
            }
        } else if (p.bps == 16) {
            std::uint16_t* out = img.samples<std::uint16_t>() + base;
            for (std::uint32_t i = 0; i < count; ++i, out += out_ch) {
                const auto v = static_cast<std::uint16_t>(sample_u(i, s));
                *out = p.invert && colour ? static_cast<std::uint16_t>(65535 - v) : v;
            }
        } else {
            // For example, the 4-bit value 7 becomes 7 × 255 / 15 = 119 and 15 becomes 255. 8-bit
            // values pass through unchanged.
            const std::uint32_t max = (1u << p.bps) - 1;
            std::uint8_t* out = img.samples<std::uint8_t>() + base;
            for (std::uint32_t i = 0; i < count; ++i, out += out_ch) {
                std::uint32_t v = sample_u(i, s);
                if (p.invert && colour) v = max - v;
                *out = static_cast<std::uint8_t>(p.bps == 8 ? v : v * 255 / max);
            }
        }
    }
}

// Output channels fed by each plane; planes nobody reads are skipped.
bool plane_used(const Plan& p, unsigned out_ch, int plane) {
    // A palette image has a single sample, so only plane 0 is read.
    if (p.palette) return plane == 0;
    for (unsigned d = 0; d < out_ch; ++d)
        if (p.src[d] == plane) return true;
    return false;
}

// Reads rows top to bottom within each plane, plane after plane, the order in which
// TIFFReadScanline steps through compressed strips. The scanline size is checked against the
// decode limit before the buffer is allocated.
Status read_strips(TIFF* tif, const Plan& p, Image& img, const DecodeOptions& options, Messages& messages) {
    const std::uint64_t line = TIFFScanlineSize64(tif);
    if (line == 0 || line > options.max_bytes)
        return fail(format_error(kName, error_detail(messages, "Invalid scanline size")));
    std::vector<std::uint8_t> buf(line);
    const int planes = p.planar == PLANARCONFIG_SEPARATE ? p.spp : 1;
    for (int plane = 0; plane < planes; ++plane) {
        if (planes > 1 && !plane_used(p, img.channels(), plane)) continue;
        for (std::uint32_t y = 0; y < p.height; ++y) {
            if (TIFFReadScanline(tif, buf.data(), y, static_cast<std::uint16_t>(plane)) < 0)
                return fail(format_error(kName, error_detail(messages, "Read error")));
            unpack(p, img, buf.data(), 0, p.width, y, planes > 1 ? plane : -1);
        }
    }
    return {};
}

Status read_tiles(TIFF* tif, const Plan& p, Image& img, const DecodeOptions& options, Messages& messages) {
    std::uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    // Requiring th rows to fit in a tile's bytes keeps every r × row_bytes offset below inside
    // buf.
    const std::uint64_t tile_bytes = TIFFTileSize64(tif), row_bytes = TIFFTileRowSize64(tif);
    if (tw == 0 || th == 0 || tile_bytes == 0 || row_bytes == 0 || tile_bytes > options.max_bytes ||
        row_bytes * th > tile_bytes)
        return fail(format_error(kName, error_detail(messages, "Invalid tile size")));
    std::vector<std::uint8_t> buf(tile_bytes);
    const int planes = p.planar == PLANARCONFIG_SEPARATE ? p.spp : 1;
    for (int plane = 0; plane < planes; ++plane) {
        if (planes > 1 && !plane_used(p, img.channels(), plane)) continue;
        // Steps by a tile height, or by what is left at the edge, so the loop ends exactly at the
        // image size. Edge tiles are decoded whole, but only their rows and columns inside the
        // image are unpacked.
        for (std::uint32_t ty = 0; ty < p.height; ty += std::min(th, p.height - ty)) {
            for (std::uint32_t tx = 0; tx < p.width; tx += std::min(tw, p.width - tx)) {
                const std::uint32_t tile = TIFFComputeTile(tif, tx, ty, 0, static_cast<std::uint16_t>(plane));
                if (TIFFReadEncodedTile(tif, tile, buf.data(), static_cast<tmsize_t>(tile_bytes)) < 0)
                    return fail(format_error(kName, error_detail(messages, "Read error")));
                const std::uint32_t rows = std::min(th, p.height - ty), cols = std::min(tw, p.width - tx);
                for (std::uint32_t r = 0; r < rows; ++r)
                    unpack(p, img, buf.data() + r * row_bytes, tx, cols, ty + r, planes > 1 ? plane : -1);
            }
        }
    }
    return {};
}

Result<Image> read_rgba(TIFF* tif, const Plan& p, const DecodeOptions& options, Messages& messages) {
    std::uint64_t raster_bytes = 0;
    // The raster holds one 32-bit word per pixel, the same size as Rgba8, so that size is checked
    // against the limit before allocating.
    if (!image_byte_size(p.width, p.height, Layout::Rgba8, raster_bytes) || raster_bytes > options.max_bytes)
        return fail(memory_limit_text());
    auto img = new_decoded_image(p.width, p.height, p.layout, options);
    if (!img) return fail(img.error());
    std::unique_ptr<std::uint32_t[]> raster(new (std::nothrow)
                                                std::uint32_t[std::size_t{p.width} * p.height]);
    if (!raster) return fail(memory_limit_text());
    // Asks libtiff for rows in top-left order and for the read to stop at the first error.
    if (!TIFFReadRGBAImageOriented(tif, p.width, p.height, raster.get(), ORIENTATION_TOPLEFT, 1))
        return fail(format_error(kName, error_detail(messages, "Read error")));
    const std::size_t n = std::size_t{p.width} * p.height;
    const unsigned ch = img->channels();
    std::uint8_t* out = img->data();
    for (std::size_t i = 0; i < n; ++i, out += ch) {
        const std::uint32_t v = raster[i];
        out[0] = static_cast<std::uint8_t>(TIFFGetR(v));
        out[1] = static_cast<std::uint8_t>(TIFFGetG(v));
        out[2] = static_cast<std::uint8_t>(TIFFGetB(v));
        // A three-channel layout drops the raster's alpha byte.
        if (ch == 4) out[3] = static_cast<std::uint8_t>(TIFFGetA(v));
    }
    return std::move(*img);
}

// Native images are read as tiles or strips, matching how the file stores them. Either path then
// goes through divide_alpha when the plan marks alpha as associated.
Result<Image> decode_image(TIFF* tif, const DecodeOptions& options, Messages& messages) {
    auto plan = make_plan(tif, messages);
    if (!plan) return fail(plan.error());
    const Plan& p = *plan;
    Result<Image> img = fail("");
    if (p.path == Path::Rgba) {
        img = read_rgba(tif, p, options, messages);
    } else {
        img = new_decoded_image(p.width, p.height, p.layout, options);
        if (!img) return img;
        const Status st = TIFFIsTiled(tif) ? read_tiles(tif, p, *img, options, messages)
                                           : read_strips(tif, p, *img, options, messages);
        if (!st) return fail(st.error());
    }
    if (img && p.associated) divide_alpha(*img);
    return img;
}

}  // namespace

// A byte order mark, then the version in that byte order: 42 for classic TIFF, 43 for BigTIFF.
bool tiff_signature(Bytes head) {
    if (head.size() < 4) return false;
    const std::uint8_t* b = head.data();
    return (b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0) ||
           (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43));
}

// Opens the whole buffer under the default decode limit and runs make_plan, so the reported layout
// is the one tiff_decode would choose.
Result<Header> tiff_header(Bytes data) {
    Messages messages;
    CurrentSink sink(&messages);
    MemoryFile file{data, {}, 0, false};
    TiffHandle tif(open_memory(file, messages, "r", DecodeOptions{}.max_bytes));
    if (!tif) return fail(format_error(kName, error_detail(messages, "Not a TIFF file")));
    auto plan = make_plan(tif.get(), messages);
    if (!plan) return fail(plan.error());
    return Header{plan->width, plan->height, plan->layout};
}

namespace {

// Opens an open file for reading its directory and tags through positioned reads (`file` must outlive the
// handle). The error is the user's text.
Result<TiffHandle> open_positioned(PositionedFile& file, Messages& messages) {
    // Unlike open_memory, this sets the default decode limit without a floor, and mode "rm" turns
    // memory mapping off so every read goes through file_read.
    silence_global_handlers();
    std::unique_ptr<TIFFOpenOptions, OptionsFree> opts(TIFFOpenOptionsAlloc());
    if (!opts) return fail(format_error(kName, "cannot open the file"));
    TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), on_error, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), on_warning, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), static_cast<tmsize_t>(DecodeOptions{}.max_bytes));
    TiffHandle tif(TIFFClientOpenExt("file", "rm", &file, file_read, file_write, file_seek, mem_close,
                                     file_size, file_map, mem_unmap, opts.get()));
    if (!tif) return fail(format_error(kName, error_detail(messages, "Not a TIFF file")));
    return tif;
}

}  // namespace

Result<Header> tiff_header_file(int fd, std::uint64_t size) {
    Messages messages;
    CurrentSink sink(&messages);
    // Declared after messages and before the handle, so both are destroyed after the handle, as
    // open_positioned requires.
    PositionedFile file{fd, size, 0};
    auto tif = open_positioned(file, messages);
    if (!tif) return fail(tif.error());
    auto plan = make_plan(tif->get(), messages);
    if (!plan) return fail(plan.error());
    return Header{plan->width, plan->height, plan->layout};
}

Result<FileMetadata> tiff_metadata_file(int fd, std::uint64_t size) {
    Messages messages;
    CurrentSink sink(&messages);
    PositionedFile file{fd, size, 0};
    auto tif = open_positioned(file, messages);
    if (!tif) return fail(tif.error());
    FileMetadata out;
    std::uint16_t orientation = 0;
    // Only the orientation and the ICC profile are read here; the orientation is set only when the
    // tag is present.
    if (TIFFGetField(tif->get(), TIFFTAG_ORIENTATION, &orientation) == 1) out.orientation = orientation;
    std::uint32_t icc_len = 0;
    void* icc = nullptr;
    // The profile bytes belong to libtiff, so they are copied before the handle closes.
    if (TIFFGetField(tif->get(), TIFFTAG_ICCPROFILE, &icc_len, &icc) == 1 && icc) {
        const auto* b = static_cast<const std::uint8_t*>(icc);
        out.icc.assign(b, b + icc_len);
    }
    return out;
}

Result<Image> tiff_decode(Bytes data, const DecodeOptions& options) {
    Messages messages;
    CurrentSink sink(&messages);
    // An allocation failure thrown inside the decode becomes the memory-limit text. messages and
    // sink sit outside the try block, so the sink is restored on every exit.
    try {
        MemoryFile file{data, {}, 0, false};
        TiffHandle tif(open_memory(file, messages, "r", options.max_bytes));
        if (!tif) return fail(format_error(kName, error_detail(messages, "Not a TIFF file")));
        return decode_image(tif.get(), options, messages);
    } catch (const std::bad_alloc&) {
        return fail(memory_limit_text());
    }
}

Result<Buffer> tiff_encode(const Image& img) {
    // The generic writer, which writes no profile.
    return tiff_encode_with(img, nullptr);
}

Result<Buffer> tiff_encode_with(const Image& img, const MetadataOut* meta) {
    if (img.empty()) return fail("TIFF cannot hold an empty image");
    const Layout layout = img.layout();
    const unsigned ch = img.channels();
    const bool is_float = sample_type(layout) == SampleType::F32;

    Messages messages;
    CurrentSink sink(&messages);
    MemoryFile file;
    file.writing = true;
    // Classic TIFF addresses 4 GiB; anything near that goes out as BigTIFF.
    const char* mode = img.byte_size() > (std::uint64_t{3} << 30) ? "w8" : "w";
    // A max_alloc of 0 leaves libtiff's allocation limit unset while writing.
    TiffHandle tif(open_memory(file, messages, mode, 0));
    if (!tif) return fail("TIFF encoding failed: " + error_detail(messages, "cannot create the file"));

    const std::size_t row_bytes = img.row_bytes();
    // Aims at strips of about 256 KiB. A 3000-pixel Rgb8 row of 9000 bytes gives 29 rows, a row
    // over 256 KiB gives 1, and a small image gets one strip of its full height.
    const std::uint32_t rows_per_strip =
        static_cast<std::uint32_t>(std::clamp<std::size_t>((256 * 1024) / row_bytes, 1, img.height()));
    TIFF* t = tif.get();
    // All tags are set before the first scanline is written; the chain stops at the first failure.
    bool ok =
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, img.width()) &&
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, img.height()) &&
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, int(bytes_per_sample(layout) * 8)) &&
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, int(ch)) &&
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, is_float ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT) &&
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, is_grey(layout) ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB) &&
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
        TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
    // Deflate rather than LZW: it compresses better at similar speed and every libtiff-based reader has it.
    // The predictor turns smooth gradients into small differences (horizontal for integers, the byte-plane
    // floating-point predictor for floats), which is most of the gain on photographs.
    ok = ok && TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
         TIFFSetField(t, TIFFTAG_PREDICTOR, is_float ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL);
    if (ok && has_alpha(layout)) {
        // Alpha is written as unassociated, matching the straight alpha this decoder returns.
        std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        ok = TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (ok && meta && !meta->icc.empty())
        ok = TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(meta->icc.size()),
                          meta->icc.data());
    // libtiff may difference the row in place, so it gets a copy.
    std::vector<std::uint8_t> row(row_bytes);
    // Writes rows in order and stops at the first failure.
    for (std::uint32_t y = 0; ok && y < img.height(); ++y) {
        std::memcpy(row.data(), img.row(y), row_bytes);
        ok = TIFFWriteScanline(t, row.data(), y, 0) >= 0;
    }
    // Flushes and closes before reading the result. Any error libtiff reported along the way fails
    // the encode, even when every call returned success.
    ok = ok && TIFFFlush(t);
    tif.reset();
    if (!ok || !messages.first_error.empty())
        return fail("TIFF encoding failed: " + error_detail(messages, "write error"));
    // The handle is already closed, so output holds everything libtiff wrote.
    return std::move(file.output);
}

}  // namespace vellumo::codecs
