// Radiance HDR (RGBE): text header, resolution line, then scanlines that are flat RGBE, old-style RLE (repeat
// markers 1 1 1 n) or new-style RLE (02 02 hi lo, then one run-length coded plane per channel).
//
// All eight orientations of the resolution line are read; the image is returned top row first, left to right.
// Samples become floats as mantissa × 2^(exponent − 136), 0 when the exponent is 0.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "imaging/codecs/codec.hpp"
#include "imaging/convert.hpp"

namespace vellumo::codecs {
namespace {

constexpr std::string_view kName = "HDR";

std::unexpected<std::string> hdr_fail(std::string_view detail) {
    return fail(format_error(kName, detail));
}

struct Parsed {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool x_major = false;        // scanlines are columns ("+X M -Y N" and the like)
    bool major_reverse = false;  // scanlines run bottom to top (rows) or right to left (columns)
    bool minor_reverse =
        false;             // pixels within a scanline run right to left (rows) or bottom to top (columns)
    std::size_t data = 0;  // offset of the first scanline
};

std::string_view trimmed(Bytes d, std::size_t b, std::size_t e) {
    while (e > b && (d[e - 1] == '\r' || d[e - 1] == ' ' || d[e - 1] == '\t')) --e;
    while (b < e && (d[b] == ' ' || d[b] == '\t')) ++b;
    return {reinterpret_cast<const char*>(d.data() + b), e - b};
}

// One axis of the resolution line: a sign, X or Y, blanks, a positive number.
bool read_axis(std::string_view& s, char& sign, char& axis, std::uint32_t& n) {
    while (!s.empty() && (s[0] == ' ' || s[0] == '\t')) s.remove_prefix(1);
    if (s.size() < 2 || (s[0] != '+' && s[0] != '-') || (s[1] != 'X' && s[1] != 'Y')) return false;
    sign = s[0];
    axis = s[1];
    s.remove_prefix(2);
    while (!s.empty() && (s[0] == ' ' || s[0] == '\t')) s.remove_prefix(1);
    if (s.empty() || s[0] < '0' || s[0] > '9') return false;
    std::uint64_t v = 0;
    while (!s.empty() && s[0] >= '0' && s[0] <= '9') {
        v = v * 10 + static_cast<unsigned>(s[0] - '0');
        if (v > 0xFFFFFFFFu) return false;
        s.remove_prefix(1);
    }
    n = static_cast<std::uint32_t>(v);
    return true;
}

Result<Parsed> parse(Bytes d) {
    if (!hdr_signature(d)) return hdr_fail("missing the #?RADIANCE magic");
    std::size_t pos = 0;
    bool first = true;
    // Header lines up to the empty line; the magic line is the first.
    for (;;) {
        const auto* nl = static_cast<const std::uint8_t*>(std::memchr(d.data() + pos, '\n', d.size() - pos));
        if (!nl) return hdr_fail("file ends in the header");
        const std::size_t end = static_cast<std::size_t>(nl - d.data());
        const std::string_view line = trimmed(d, pos, end);
        pos = end + 1;
        if (first) {
            first = false;
            continue;
        }
        if (line.empty()) break;
        if (line.starts_with("FORMAT=")) {
            const std::string_view f = line.substr(7);
            if (f == "32-bit_rle_xyze")
                return hdr_fail("XYZE colour (FORMAT=32-bit_rle_xyze) is not supported");
            if (f != "32-bit_rle_rgbe") return hdr_fail("unsupported FORMAT");
        }
        // EXPOSURE, GAMMA, comments and the rest do not change the stored values.
    }
    const auto* nl = static_cast<const std::uint8_t*>(std::memchr(d.data() + pos, '\n', d.size() - pos));
    if (!nl) return hdr_fail("file ends in the resolution line");
    const std::size_t end = static_cast<std::size_t>(nl - d.data());
    std::string_view res = trimmed(d, pos, end);
    char s1, a1, s2, a2;
    std::uint32_t n1, n2;
    if (!read_axis(res, s1, a1, n1) || !read_axis(res, s2, a2, n2) || a1 == a2)
        return hdr_fail("invalid resolution line");
    while (!res.empty() && (res[0] == ' ' || res[0] == '\t')) res.remove_prefix(1);
    if (!res.empty()) return hdr_fail("invalid resolution line");
    if (n1 == 0 || n2 == 0) return hdr_fail("the image has no pixels");
    Parsed p;
    p.x_major = a1 == 'X';
    if (p.x_major) {
        p.width = n1, p.height = n2;
        p.major_reverse = s1 == '-';  // "-X": first column is the rightmost
        p.minor_reverse = s2 == '+';  // "+Y": pixels go upwards
    } else {
        p.height = n1, p.width = n2;
        p.major_reverse = s1 == '+';  // "+Y": first row is the bottom one
        p.minor_reverse = s2 == '-';  // "-X": pixels go leftwards
    }
    p.data = end + 1;
    return p;
}

// One scanline of `len` pixels into `line` (RGBE, 4 bytes a pixel). Every run is checked against the line.
Result<void> read_scanline(Reader& r, std::uint8_t* line, std::uint32_t len) {
    const Bytes& d = r.data;
    const std::size_t pos = r.pos;
    if (len >= 8 && len <= 0x7fff && r.remaining() >= 4 && d[pos] == 2 && d[pos + 1] == 2 &&
        !(d[pos + 2] & 0x80)) {
        const std::uint32_t stated = std::uint32_t{d[pos + 2]} << 8 | d[pos + 3];
        if (stated != len) return hdr_fail("scanline length does not match the width");
        r.skip(4);
        for (unsigned c = 0; c < 4; ++c) {
            std::uint32_t i = 0;
            while (i < len) {
                std::uint8_t count = 0;
                if (!r.u8(count)) return hdr_fail("file ends in a scanline");
                if (count > 128) {
                    const std::uint32_t run = count - 128u;
                    std::uint8_t v = 0;
                    if (run > len - i) return hdr_fail("a run goes past the end of the scanline");
                    if (!r.u8(v)) return hdr_fail("file ends in a scanline");
                    for (std::uint32_t k = 0; k < run; ++k) line[4 * (i + k) + c] = v;
                    i += run;
                } else {
                    if (count == 0) return hdr_fail("a run of length zero");
                    if (count > len - i) return hdr_fail("a run goes past the end of the scanline");
                    Bytes lit;
                    if (!r.bytes(count, lit)) return hdr_fail("file ends in a scanline");
                    for (std::uint32_t k = 0; k < count; ++k) line[4 * (i + k) + c] = lit[k];
                    i += count;
                }
            }
        }
        return {};
    }
    // Flat pixels, where 1 1 1 n repeats the previous pixel n times (n shifted by 8 more for each marker in a
    // row).
    std::uint32_t i = 0;
    unsigned shift = 0;
    while (i < len) {
        Bytes px;
        if (!r.bytes(4, px)) return hdr_fail("file ends in a scanline");
        if (px[0] == 1 && px[1] == 1 && px[2] == 1) {
            if (i == 0) return hdr_fail("a repeat marker with no pixel before it");
            if (shift > 24) return hdr_fail("a repeat count is too large");
            const std::uint64_t count = std::uint64_t{px[3]} << shift;
            if (count > len - i) return hdr_fail("a run goes past the end of the scanline");
            for (std::uint64_t k = 0; k < count; ++k, ++i) std::memcpy(line + 4 * i, line + 4 * (i - 1), 4);
            shift += 8;
        } else {
            std::memcpy(line + 4 * i, px.data(), 4);
            ++i;
            shift = 0;
        }
    }
    return {};
}

Result<Image> decode(Bytes data, const DecodeOptions& options) {
    auto p = parse(data);
    if (!p) return std::unexpected(p.error());
    const std::uint32_t lines = p->x_major ? p->width : p->height;
    const std::uint32_t len = p->x_major ? p->height : p->width;
    std::uint64_t out_bytes = 0;
    if (!image_byte_size(p->width, p->height, Layout::Rgb32F, out_bytes) || out_bytes > options.max_bytes)
        return fail(memory_limit_text());
    // Every scanline takes at least four bytes.
    if ((data.size() - p->data) / 4 < lines) return hdr_fail("file is too short for its dimensions");
    auto img = new_decoded_image(p->width, p->height, Layout::Rgb32F, options);
    if (!img) return std::unexpected(img.error());

    float scale[256];
    scale[0] = 0.0f;
    for (int e = 1; e < 256; ++e) scale[e] = std::ldexp(1.0f, e - 136);

    std::vector<std::uint8_t> line(std::size_t{len} * 4);  // no larger than the image itself
    Reader r{data, p->data};
    float* out = img->samples<float>();
    const std::size_t w = p->width;
    for (std::uint32_t s = 0; s < lines; ++s) {
        if (auto ok = read_scanline(r, line.data(), len); !ok) return std::unexpected(ok.error());
        const std::uint32_t major = p->major_reverse ? lines - 1 - s : s;
        for (std::uint32_t i = 0; i < len; ++i) {
            const std::uint32_t minor = p->minor_reverse ? len - 1 - i : i;
            const std::size_t x = p->x_major ? major : minor;
            const std::size_t y = p->x_major ? minor : major;
            const std::uint8_t* px = &line[4 * std::size_t{i}];
            float* o = out + 3 * (y * w + x);
            const float f = scale[px[3]];
            o[0] = px[0] * f;
            o[1] = px[1] * f;
            o[2] = px[2] * f;
        }
    }
    return img;
}

// The largest value RGBE holds: mantissa 255 with exponent byte 255.
constexpr double kMaxValue = 255.0 * 0x1p119;

void to_rgbe(const float* rgb, std::uint8_t* out) {
    double v[3];
    for (int c = 0; c < 3; ++c) {
        const double x = rgb[c];
        v[c] = x > 0.0 ? std::min(x, kMaxValue) : 0.0;  // negatives and NaN become 0
    }
    const double m = std::max({v[0], v[1], v[2]});
    if (m < 1e-32) {
        std::memset(out, 0, 4);
        return;
    }
    int e = 0;
    const double f = std::frexp(m, &e);
    const double k = f * 256.0 / m;
    for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>(std::min(255.0, std::floor(v[c] * k)));
    out[3] = static_cast<std::uint8_t>(e + 128);
}

// One channel plane of a scanline: runs of four or more equal bytes as run codes, the rest as literals.
void put_plane(Buffer& out, const std::uint8_t* line, std::size_t len, unsigned c) {
    auto at = [&](std::size_t i) { return line[4 * i + c]; };
    std::size_t i = 0;
    while (i < len) {
        std::size_t beg = i, run = 0;
        for (; beg < len; ++beg) {
            run = 1;
            while (run < 127 && beg + run < len && at(beg + run) == at(beg)) ++run;
            if (run >= 4) break;
        }
        while (i < beg) {
            const std::size_t n = std::min<std::size_t>(128, beg - i);
            out.push_back(static_cast<std::uint8_t>(n));
            for (std::size_t k = 0; k < n; ++k) out.push_back(at(i + k));
            i += n;
        }
        if (beg < len) {
            out.push_back(static_cast<std::uint8_t>(128 + run));
            out.push_back(at(beg));
            i = beg + run;
        }
    }
}

}  // namespace

bool hdr_signature(Bytes head) {
    auto has = [&](std::string_view s) {
        return head.size() >= s.size() && std::memcmp(head.data(), s.data(), s.size()) == 0;
    };
    return has("#?RADIANCE") || has("#?RGBE");
}

Result<Header> hdr_header(Bytes data) {
    auto p = parse(data);
    if (!p) return std::unexpected(p.error());
    return Header{p->width, p->height, Layout::Rgb32F};
}

Result<Image> hdr_decode(Bytes data, const DecodeOptions& options) {
    try {
        return decode(data, options);
    } catch (const std::bad_alloc&) {
        return fail(memory_limit_text());
    }
}

Result<Buffer> hdr_encode(const Image& img) {
    if (img.empty()) return fail("Cannot encode an empty image as HDR");
    try {
        auto converted = InLayout::of(img, Layout::Rgb32F);
        if (!converted) return std::unexpected(converted.error());
        const Image* conv = &**converted;
        const std::uint32_t w = conv->width(), h = conv->height();
        Buffer out;
        put_text(out, "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(h) + " +X " +
                          std::to_string(w) + "\n");
        std::vector<std::uint8_t> line(std::size_t{w} * 4);
        const bool rle = w >= 8 && w <= 0x7fff;  // the new RLE form only exists for these widths
        for (std::uint32_t y = 0; y < h; ++y) {
            const float* row = conv->samples<float>() + std::size_t{y} * w * 3;
            for (std::uint32_t x = 0; x < w; ++x)
                to_rgbe(row + 3 * std::size_t{x}, &line[4 * std::size_t{x}]);
            if (!rle) {
                out.insert(out.end(), line.begin(), line.end());
                continue;
            }
            out.push_back(2);
            out.push_back(2);
            out.push_back(static_cast<std::uint8_t>(w >> 8));
            out.push_back(static_cast<std::uint8_t>(w & 0xff));
            for (unsigned c = 0; c < 4; ++c) put_plane(out, line.data(), w, c);
        }
        return out;
    } catch (const std::bad_alloc&) {
        return fail("Out of memory while encoding HDR");
    }
}

}  // namespace vellumo::codecs
