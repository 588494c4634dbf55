// OpenEXR through the OpenEXR 3 C++ library over memory streams. Pixels come out as 32-bit float RGB(A).
// OpenEXR trusts the sizes in a file header and allocates from them before it reads any data, so the header
// is walked here first and every size that drives an allocation is checked against the bytes actually present
// and against the caller's memory limit. Every library exception is caught in this file.
#include <Iex.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfRgbaFile.h>
#include <ImfThreading.h>
#include <ImfTileDescription.h>
#include <ImfVersion.h>
#include <ImfXdr.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "imaging/codecs/codec.hpp"
#include "imaging/convert.hpp"

namespace vellumo::codecs {
namespace {

constexpr std::string_view kName = "OpenEXR";

void init_library() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Our own worker pool already runs one image per worker; a second pool inside the library would only
        // oversubscribe the machine.
        Imf::setGlobalThreadCount(0);
        // A backstop for code paths that parse headers on their own. The exact checks (chunk tables against
        // the file size, buffers against the memory limit) are made per file below; these per-side bounds
        // only stop absurd values and stay clear of anything a legal decode could need.
        Imf::Header::setMaxImageSize(1 << 28, 1 << 28);
        Imf::Header::setMaxTileSize(1 << 16, 1 << 16);
    });
}

class MemoryIn final : public Imf::IStream {
  public:
    explicit MemoryIn(Bytes data) : Imf::IStream("memory"), data_(data) {}
    bool read(char c[], int n) override {
        if (n < 0 || pos_ > data_.size() || data_.size() - pos_ < static_cast<std::uint64_t>(n))
            throw Iex::InputExc("Unexpected end of file");
        if (n > 0) std::memcpy(c, data_.data() + pos_, static_cast<std::size_t>(n));
        pos_ += static_cast<std::uint64_t>(n);
        return pos_ < data_.size();
    }
    std::uint64_t tellg() override { return pos_; }
    void seekg(std::uint64_t pos) override { pos_ = pos; }  // a read past the end throws

  private:
    Bytes data_;
    std::uint64_t pos_ = 0;
};

class MemoryOut final : public Imf::OStream {
  public:
    explicit MemoryOut(Buffer& out) : Imf::OStream("memory"), out_(out) {}
    void write(const char c[], int n) override {
        if (n < 0) throw Iex::ArgExc("Negative write size");
        const std::uint64_t end = pos_ + static_cast<std::uint64_t>(n);
        if (end > out_.size()) out_.resize(end);
        if (n > 0) std::memcpy(out_.data() + pos_, c, static_cast<std::size_t>(n));
        pos_ = end;
    }
    std::uint64_t tellp() override { return pos_; }
    void seekp(std::uint64_t pos) override { pos_ = pos; }

  private:
    Buffer& out_;
    std::uint64_t pos_ = 0;
};

// ---------------------------------------------------------------- header walk

// Value sizes of the attribute types whose readers ignore the size field; -1 for the others.
int fixed_value_size(std::string_view type) {
    struct Entry {
        std::string_view type;
        int size;
    };
    static constexpr Entry kSizes[] = {
        {"box2i", 16},      {"box2f", 16},
        {"compression", 1}, {"lineOrder", 1},
        {"envmap", 1},      {"deepImageState", 1},
        {"float", 4},       {"int", 4},
        {"double", 8},      {"v2i", 8},
        {"v2f", 8},         {"v2d", 16},
        {"v3i", 12},        {"v3f", 12},
        {"v3d", 24},        {"m33f", 36},
        {"m33d", 72},       {"m44f", 64},
        {"m44d", 128},      {"chromaticities", 32},
        {"keycode", 28},    {"timecode", 8},
        {"rational", 8},    {"tiledesc", 9},
    };
    for (const Entry& e : kSizes)
        if (e.type == type) return e.size;
    return -1;
}

// A channel list is read up to its terminating empty name, whatever its size says: it must end exactly there.
bool channel_list_fits(Bytes value, std::size_t max_name) {
    Reader r{value};
    for (;;) {
        std::size_t len = 0;
        std::uint8_t c = 1;
        while (r.u8(c) && c != 0) ++len;
        if (c != 0 || len > max_name) return false;
        if (len == 0) return r.remaining() == 0;
        if (!r.skip(16)) return false;  // pixel type, linear flag, reserved, x and y sampling
    }
}

// Walks the raw attribute lists so that no attribute can make the library allocate more than the file holds.
// Returns the offset just past the headers (where the chunk offset tables begin).
Result<std::size_t> prescan(Bytes data) {
    Reader r{data};
    std::uint32_t magic = 0, version = 0;
    if (!r.u32le(magic) || !r.u32le(version)) return fail(format_error(kName, "The file is too short"));
    if (magic != static_cast<std::uint32_t>(Imf::MAGIC))
        return fail(format_error(kName, "Not an OpenEXR file"));
    if (Imf::getVersion(static_cast<int>(version)) != Imf::EXR_VERSION ||
        !Imf::supportsFlags(Imf::getFlags(static_cast<int>(version))))
        return fail(format_error(kName, "Unsupported file version " + std::to_string(version & 0xff)));
    const bool multipart = Imf::isMultiPart(static_cast<int>(version));
    // The library reads every name up to 255 bytes whatever the long-names flag says; so does this walk.
    constexpr std::size_t max_name = 255;

    auto read_name = [&](std::string& out) {
        out.clear();
        for (;;) {
            std::uint8_t c = 0;
            if (!r.u8(c)) return false;
            if (c == 0) return true;
            if (out.size() == max_name) return false;
            out.push_back(static_cast<char>(c));
        }
    };

    std::uint64_t chunks = 0;
    for (int part = 0;; ++part) {
        bool has_chunk_count = false;
        std::string name, type;
        if (!read_name(name)) return fail(format_error(kName, "Invalid attribute name"));
        if (name.empty()) {
            if (part == 0) return fail(format_error(kName, "The header is empty"));
            break;  // the empty header that ends a multi-part list
        }
        while (!name.empty()) {
            std::uint32_t size = 0;
            if (!read_name(type) || !r.u32le(size))
                return fail(format_error(kName, "Invalid attribute in header"));
            Bytes value;
            if (size > INT_MAX || !r.bytes(size, value))
                return fail(
                    format_error(kName, "Attribute \"" + name + "\" reaches past the end of the file"));
            // The library reads typed values by their own layout, not by the size field: a size that
            // disagrees would make it lose step with the attribute list and read a value as the next size.
            const int fixed = fixed_value_size(type);
            if (fixed >= 0 && size != static_cast<std::uint32_t>(fixed))
                return fail(format_error(kName, "Attribute \"" + name + "\" has the wrong size"));
            if (type == "chlist" && !channel_list_fits(value, max_name))
                return fail(format_error(kName, "Invalid channel list"));
            if (type == "preview") {
                // The preview's pixel count is read from its own fields, not from the attribute size.
                Reader v{value};
                std::uint32_t pw = 0, ph = 0;
                if (!v.u32le(pw) || !v.u32le(ph) || std::uint64_t{pw} * ph * 4 + 8 > size)
                    return fail(format_error(kName, "Invalid preview image"));
            }
            if (name == "chunkCount" && type == "int") {
                Reader v{value};
                std::uint32_t n = 0;
                if (!v.u32le(n) || n > INT_MAX) return fail(format_error(kName, "Invalid chunk count"));
                chunks += n;
                has_chunk_count = true;
            }
            if (!read_name(name)) return fail(format_error(kName, "Invalid attribute name"));
        }
        if (!multipart) break;
        if (!has_chunk_count) return fail(format_error(kName, "A part has no chunk count"));
    }
    if (chunks * 8 > r.remaining()) return fail(format_error(kName, "The chunk offset table is truncated"));
    return r.pos;
}

int lines_per_chunk(Imf::Compression c) {
    switch (c) {
        case Imf::ZIP_COMPRESSION:
        case Imf::PXR24_COMPRESSION:
            return 16;
        case Imf::PIZ_COMPRESSION:
        case Imf::B44_COMPRESSION:
        case Imf::B44A_COMPRESSION:
        case Imf::DWAA_COMPRESSION:
            return 32;
        case Imf::DWAB_COMPRESSION:
            return 256;
        default:
            return 1;
    }
}

struct Info {
    Imath::Box2i window;
    std::uint32_t width = 0, height = 0;
    bool rgb = false;    // at least one of R, G, B: read through the general frame buffer
    bool alpha = false;  // an A channel
    Layout layout = Layout::Rgb32F;
    std::uint64_t pixel_bytes = 0;  // all channels of one pixel, as stored
    std::uint64_t chunk_bytes = 0;  // the largest block of samples the library buffers at once
};

// Parses the first header with the library itself (after the walk above made that safe) and checks what the
// rest of the file must hold.
Result<Info> inspect(Bytes data) {
    auto end = prescan(data);
    if (!end) return fail(end.error());
    MemoryIn in(data);
    char magic[4];
    in.read(magic, 4);
    int version = 0;
    Imf::Xdr::read<Imf::StreamIO>(in, version);
    Imf::Header header;
    header.readFrom(in, version);
    header.sanityCheck(Imf::isTiled(version), Imf::isMultiPart(version));
    if (Imf::isNonImage(version) || (header.hasType() && header.type().rfind("deep", 0) == 0))
        return fail(format_error(kName, "Deep images are not supported"));

    Info info;
    info.window = header.dataWindow();
    const std::int64_t w = std::int64_t{info.window.max.x} - info.window.min.x + 1;
    const std::int64_t h = std::int64_t{info.window.max.y} - info.window.min.y + 1;
    if (w <= 0 || h <= 0 || w > INT_MAX || h > INT_MAX)
        return fail(format_error(kName, "Invalid data window"));
    info.width = static_cast<std::uint32_t>(w), info.height = static_cast<std::uint32_t>(h);

    const Imf::ChannelList& channels = header.channels();
    for (auto it = channels.begin(); it != channels.end(); ++it) {
        const std::string n = it.name();
        info.pixel_bytes += it.channel().type == Imf::HALF ? 2 : 4;
        if (n == "R" || n == "G" || n == "B") {
            info.rgb = true;
            if (it.channel().xSampling != 1 || it.channel().ySampling != 1)
                return fail(format_error(kName, "Subsampled colour channels are not supported"));
        }
        if (n == "A") info.alpha = true;
    }
    if (!info.rgb && !channels.findChannel("Y"))
        return fail(format_error(kName, "The image has no RGB or luminance channels"));
    info.layout = info.alpha ? Layout::Rgba32F : Layout::Rgb32F;

    // Every chunk has an eight-byte entry in the offset table, so a table larger than the file is a lie.
    const std::uint64_t table_room = data.size() - *end;
    if (header.hasTileDescription()) {
        const Imf::TileDescription& td = header.tileDescription();
        if (td.xSize == 0 || td.ySize == 0) return fail(format_error(kName, "Invalid tile size"));
        const std::uint64_t tiles = ((std::uint64_t{info.width} + td.xSize - 1) / td.xSize) *
                                    ((std::uint64_t{info.height} + td.ySize - 1) / td.ySize);
        if (!Imf::isMultiPart(version) && tiles * 8 > table_room)
            return fail(format_error(kName, "The tile offset table is truncated"));
        info.chunk_bytes = std::uint64_t{td.xSize} * td.ySize * info.pixel_bytes;
    } else {
        const std::uint64_t lines = static_cast<std::uint64_t>(lines_per_chunk(header.compression()));
        if (!Imf::isMultiPart(version) && (info.height + lines - 1) / lines * 8 > table_room)
            return fail(format_error(kName, "The line offset table is truncated"));
        info.chunk_bytes =
            std::uint64_t{info.width} * info.pixel_bytes * std::min<std::uint64_t>(lines, info.height);
    }
    return info;
}

template <class F>
auto guarded(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return fail(memory_limit_text());
    } catch (const std::exception& e) {
        return fail(format_error(kName, e.what()));
    } catch (...) {
        return fail(format_error(kName, "Unknown error"));
    }
}

// Luminance (and luminance-chroma) files: the RGBA interface turns them into RGB, a band of rows at a time.
void read_luminance(Bytes data, const Info& info, Image& img) {
    MemoryIn in(data);
    Imf::RgbaInputFile file(in, 0);
    constexpr std::uint32_t kBand = 64;
    const std::uint32_t w = info.width;
    std::vector<Imf::Rgba> band(std::size_t{w} * std::min(kBand, info.height));
    const unsigned ch = img.channels();
    for (std::uint32_t y0 = 0; y0 < info.height; y0 += kBand) {
        const std::uint32_t rows = std::min(kBand, info.height - y0);
        const std::int64_t file_y0 = std::int64_t{info.window.min.y} + y0;
        // Pixel (x, y) of the file lands at band[(y - file_y0) * w + (x - min.x)]; the base is computed in
        // integers because it may point outside the band.
        const std::int64_t shift = (file_y0 * w + info.window.min.x) * std::int64_t{sizeof(Imf::Rgba)};
        auto* base = reinterpret_cast<Imf::Rgba*>(reinterpret_cast<std::uintptr_t>(band.data()) -
                                                  static_cast<std::uintptr_t>(shift));
        file.setFrameBuffer(base, 1, w);
        file.readPixels(static_cast<int>(file_y0), static_cast<int>(file_y0 + rows - 1));
        for (std::uint32_t r = 0; r < rows; ++r) {
            float* out = img.samples<float>() + (std::size_t{y0 + r} * w) * ch;
            const Imf::Rgba* px = band.data() + std::size_t{r} * w;
            for (std::uint32_t x = 0; x < w; ++x, out += ch, ++px) {
                out[0] = px->r, out[1] = px->g, out[2] = px->b;
                if (ch == 4) out[3] = px->a;
            }
        }
    }
}

void read_rgb(Bytes data, const Info& info, Image& img) {
    MemoryIn in(data);
    Imf::InputFile file(in, 0);
    const unsigned ch = img.channels();
    const std::size_t xs = ch * sizeof(float), ys = xs * info.width;
    Imf::FrameBuffer fb;
    const char* names[] = {"R", "G", "B", "A"};
    for (unsigned c = 0; c < ch; ++c)
        fb.insert(names[c], Imf::Slice::Make(Imf::FLOAT, img.data() + c * sizeof(float), info.window, xs, ys,
                                             1, 1, c == 3 ? 1.0 : 0.0));
    file.setFrameBuffer(fb);
    file.readPixels(info.window.min.y, info.window.max.y);
}

}  // namespace

bool exr_signature(Bytes head) {
    return head.size() >= 4 && head[0] == 0x76 && head[1] == 0x2f && head[2] == 0x31 && head[3] == 0x01;
}

Result<Header> exr_header(Bytes data) {
    init_library();
    return guarded([&]() -> Result<Header> {
        auto info = inspect(data);
        if (!info) return fail(info.error());
        return Header{info->width, info->height, info->layout};
    });
}

Result<Image> exr_decode(Bytes data, const DecodeOptions& options) {
    init_library();
    return guarded([&]() -> Result<Image> {
        auto info = inspect(data);
        if (!info) return fail(info.error());
        if (info->chunk_bytes > options.max_bytes) return fail(memory_limit_text());
        auto img = new_decoded_image(info->width, info->height, info->layout, options);
        if (!img) return fail(img.error());
        if (info->rgb)
            read_rgb(data, *info, *img);
        else
            read_luminance(data, *info, *img);
        return std::move(*img);
    });
}

Result<Buffer> exr_encode(const Image& img) {
    init_library();
    if (img.empty()) return fail("OpenEXR cannot hold an empty image");
    if (img.width() > INT_MAX || img.height() > INT_MAX) return fail("The image is too large for OpenEXR");
    try {
        auto converted = InLayout::of(img, has_alpha(img.layout()) ? Layout::Rgba32F : Layout::Rgb32F);
        if (!converted) return fail(converted.error());
        const Image* src = &**converted;
        const unsigned ch = src->channels();
        const int w = static_cast<int>(img.width()), h = static_cast<int>(img.height());
        Imf::Header header(w, h);
        // ZIP is lossless and the best general choice for photographic float data. Channels are FLOAT, not
        // HALF: our samples are 32-bit floats, and HALF would round them and clip anything above 65504.
        header.compression() = Imf::ZIP_COMPRESSION;
        const char* names[] = {"R", "G", "B", "A"};
        for (unsigned c = 0; c < ch; ++c) header.channels().insert(names[c], Imf::Channel(Imf::FLOAT));
        Buffer out;
        {
            MemoryOut stream(out);
            Imf::OutputFile file(stream, header, 0);
            Imf::FrameBuffer fb;
            const std::size_t xs = ch * sizeof(float), ys = xs * img.width();
            // The library only reads the samples of a slice it writes out.
            char* base = const_cast<char*>(reinterpret_cast<const char*>(src->data()));
            for (unsigned c = 0; c < ch; ++c)
                fb.insert(names[c], Imf::Slice(Imf::FLOAT, base + c * sizeof(float), xs, ys));
            file.setFrameBuffer(fb);
            file.writePixels(h);
        }  // the offset table is written when the file closes
        return out;
    } catch (const std::bad_alloc&) {
        return fail("OpenEXR encoding failed: " + memory_limit_text());
    } catch (const std::exception& e) {
        return fail(std::string("OpenEXR encoding failed: ") + e.what());
    } catch (...) {
        return fail("OpenEXR encoding failed");
    }
}

}  // namespace vellumo::codecs
