// PBM, PGM, PPM (ASCII P1–P3 and binary P4–P6) and PAM (P7).
//
// Layouts: bitmaps give L8 (0 or 255); maxval ≤ 255 gives 8-bit samples, larger maxvals 16-bit; samples are
// scaled to the full range of the sample type. Every count in a header is checked against the data that is
// actually there before a pixel buffer is allocated, so a short file with a large header costs nothing.
#include <algorithm>
#include <cstring>
#include <string>

#include "imaging/codecs/codec.hpp"
#include "imaging/convert.hpp"
#include "imaging/paths.hpp"

namespace vellumo::codecs {
namespace {

// Reads and writes the Netpbm family. parse looks at the digit after 'P' and hands off to
// parse_classic for P1–P6 or parse_pam for P7; each fills a Parsed with size, samples per pixel,
// maxval, layout and the offset where pixel data starts. pnm_header returns only those fields.
// pnm_decode works out the fewest raster bytes the header implies, checks that product for
// overflow, against options.max_bytes and against the bytes left in the file, then allocates and
// fills the image through decode_ascii or decode_binary. pnm_encode_as picks a variant from the
// extension and the image's layout, converts the image to match, and writes a header followed by
// the raster.
constexpr std::string_view kName = "PNM";

// Every parse and decode error goes through here, so each message is built by format_error with
// the format's name.
std::unexpected<std::string> pnm_fail(std::string_view detail) {
    return fail(format_error(kName, detail));
}

// The six characters C's isspace accepts in the "C" locale, tested directly so the current locale
// has no effect.
bool is_space(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool is_digit(std::uint8_t c) {
    return c >= '0' && c <= '9';
}

// parse_classic or parse_pam fills this and both decoders read it. The defaults describe a
// one-sample, maxval 1, L8 image until the header overrides them.
struct Parsed {
    int kind = 0;  // 1..7 from "P1".."P7"
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    unsigned depth = 1;  // samples per pixel in the file
    std::uint32_t maxval = 1;
    Layout layout = Layout::L8;
    // For binary files this is the first raster byte. For plain files it is where
    // skip_space_and_comments starts before the first sample.
    std::size_t raster = 0;  // offset of the first pixel byte (or ASCII sample)
};

// Skips whitespace and comments; a comment runs from '#' to the end of its line.
void skip_space_and_comments(Bytes d, std::size_t& pos) {
    // A comment stops at its '\r' or '\n' without consuming it; the next pass eats that as
    // whitespace. So "# c\n12" leaves pos on the '1'.
    while (pos < d.size()) {
        if (is_space(d[pos])) {
            ++pos;
        } else if (d[pos] == '#') {
            while (pos < d.size() && d[pos] != '\n' && d[pos] != '\r') ++pos;
        } else {
            break;
        }
    }
}

// An unsigned decimal no larger than `limit`; stops at the first non-digit, which it leaves unread.
Result<std::uint32_t> read_number(Bytes d, std::size_t& pos, std::uint32_t limit, std::string_view what) {
    // The caller's pos is left where reading stopped, and callers rely on this both on success and
    // on failure.
    if (pos >= d.size()) return pnm_fail(std::string("file ends before the ") + std::string(what));
    if (!is_digit(d[pos])) return pnm_fail(std::string("expected a number for the ") + std::string(what));
    // The value is checked after each digit, so it never exceeds limit × 10 + 9 and a long run of
    // digits fails as soon as it passes the limit. With limit 255, "300" fails with pos still on
    // the final '0'.
    std::uint64_t v = 0;
    while (pos < d.size() && is_digit(d[pos])) {
        v = v * 10 + (d[pos] - '0');
        if (v > limit) return pnm_fail(std::string("the ") + std::string(what) + " is too large");
        ++pos;
    }
    // The value is at most limit, which is at most 0xFFFFFFFF, so it fits in 32 bits.
    return static_cast<std::uint32_t>(v);
}

Layout layout_for(unsigned depth, std::uint32_t maxval) {
    Layout l = Layout::L8;
    // A maxval above 255 selects 16-bit samples; depth becomes the channel count.
    make_layout(maxval > 255 ? SampleType::U16 : SampleType::U8, depth, l);
    return l;
}

// The header of P1–P6: width, height and (except for bitmaps) maxval, separated by whitespace and comments,
// then exactly one whitespace character before the raster.
Result<Parsed> parse_classic(Bytes d, Parsed p) {
    // Skips the two-byte magic "Pn".
    std::size_t pos = 2;
    const bool bitmap = p.kind == 1 || p.kind == 4;
    const int fields = bitmap ? 2 : 3;
    // Bitmaps (P1, P4) carry no maxval, so p.maxval keeps its default of 1.
    for (int i = 0; i < fields; ++i) {
        skip_space_and_comments(d, pos);
        static constexpr std::string_view names[] = {"width", "height", "maxval"};
        // Width and height may take any 32-bit value. maxval stops at 65535, the largest 16-bit
        // sample.
        auto v = read_number(d, pos, i < 2 ? 0xFFFFFFFFu : 65535u, names[i]);
        if (!v) return std::unexpected(v.error());
        // Rejecting zero keeps the image non-empty and keeps Scaler from dividing by zero.
        if (*v == 0) return pnm_fail(std::string("the ") + std::string(names[i]) + " is zero");
        (i == 0 ? p.width : i == 1 ? p.height : p.maxval) = *v;
    }
    // pos sits on the character just after the last number, which must be the single separator.
    if (pos >= d.size()) return pnm_fail("file ends in the header");
    if (d[pos] == '#') {
        // A comment straight after the last number: its line end is the separator.
        while (pos < d.size() && d[pos] != '\n' && d[pos] != '\r') ++pos;
        if (pos >= d.size()) return pnm_fail("file ends in the header");
    } else if (!is_space(d[pos])) {
        return pnm_fail("expected whitespace after the header");
    }
    // Only one separator character is skipped, because a binary raster may begin with a byte that
    // looks like whitespace. In "P5 1 1 255\n\x20" the pixel is 0x20.
    p.raster = pos + 1;
    // P3 and P6 are RGB; every other classic kind has one sample per pixel.
    p.depth = (p.kind == 3 || p.kind == 6) ? 3 : 1;
    p.layout = layout_for(p.depth, p.maxval);
    return p;
}

// Comparing lengths first means memcmp never reads past the end of the token.
bool token_is(Bytes d, std::size_t b, std::size_t e, std::string_view s) {
    return e - b == s.size() && std::memcmp(d.data() + b, s.data(), s.size()) == 0;
}

// PAM: "KEY value" lines up to ENDHDR; '#' lines are comments.
Result<Parsed> parse_pam(Bytes d, Parsed p) {
    std::size_t pos = 2;
    // "P7" must be followed by whitespace or a line end before the first key.
    if (pos >= d.size() || (d[pos] != '\n' && d[pos] != '\r' && !is_space(d[pos])))
        return pnm_fail("expected a line end after P7");
    // A repeated key overwrites its earlier value, so the last one wins; the flags only record
    // that each required key appeared.
    bool have_w = false, have_h = false, have_d = false, have_m = false;
    std::string tupltype;
    bool ended = false;
    while (pos < d.size()) {
        // Start of a line (or leftover spaces): skip blanks and comment lines.
        skip_space_and_comments(d, pos);
        if (pos >= d.size()) break;
        // A key runs up to the next whitespace character.
        std::size_t kb = pos;
        while (pos < d.size() && !is_space(d[pos])) ++pos;
        const std::size_t ke = pos;
        if (token_is(d, kb, ke, "ENDHDR")) {
            // The raster starts after the end of this line.
            while (pos < d.size() && d[pos] != '\n') ++pos;
            if (pos >= d.size()) return pnm_fail("file ends after ENDHDR");
            p.raster = pos + 1;
            ended = true;
            break;
        }
        // Value: rest of the line, without surrounding blanks.
        while (pos < d.size() && (d[pos] == ' ' || d[pos] == '\t')) ++pos;
        // vb..ve is the value with leading and trailing spaces and tabs removed.
        const std::size_t vb = pos;
        while (pos < d.size() && d[pos] != '\n' && d[pos] != '\r') ++pos;
        std::size_t ve = pos;
        while (ve > vb && (d[ve - 1] == ' ' || d[ve - 1] == '\t')) --ve;
        // read_number is given only the bytes up to ve, so it cannot run into the next line. The q
        // != ve test then requires the whole value to be digits: "12 x" is an error.
        auto number = [&](std::uint32_t limit, std::string_view what) -> Result<std::uint32_t> {
            std::size_t q = vb;
            auto v = read_number(d.first(ve), q, limit, what);
            if (!v) return v;
            if (q != ve) return pnm_fail(std::string("the ") + std::string(what) + " is not a number");
            if (*v == 0) return pnm_fail(std::string("the ") + std::string(what) + " is zero");
            return v;
        };
        if (token_is(d, kb, ke, "WIDTH")) {
            auto v = number(0xFFFFFFFFu, "width");
            if (!v) return std::unexpected(v.error());
            p.width = *v, have_w = true;
        } else if (token_is(d, kb, ke, "HEIGHT")) {
            auto v = number(0xFFFFFFFFu, "height");
            if (!v) return std::unexpected(v.error());
            p.height = *v, have_h = true;
        } else if (token_is(d, kb, ke, "DEPTH")) {
            auto v = number(0xFFFFFFFFu, "depth");
            if (!v) return std::unexpected(v.error());
            p.depth = *v, have_d = true;
        } else if (token_is(d, kb, ke, "MAXVAL")) {
            auto v = number(65535u, "maxval");
            if (!v) return std::unexpected(v.error());
            p.maxval = *v, have_m = true;
        } else if (token_is(d, kb, ke, "TUPLTYPE")) {
            // Repeated TUPLTYPE lines join with a space; keep the text short whatever the file says.
            if (!tupltype.empty()) tupltype += ' ';
            // Each line adds at most 64 bytes and a total above 64 fails, so the string stays
            // small. Two 40-character lines give 81 and fail.
            tupltype.append(reinterpret_cast<const char*>(d.data() + vb), std::min<std::size_t>(ve - vb, 64));
            if (tupltype.size() > 64) return pnm_fail("TUPLTYPE is too long");
        }
        // Other keys are ignored.
    }
    if (!ended) return pnm_fail("file ends before ENDHDR");
    if (!have_w) return pnm_fail("missing WIDTH");
    if (!have_h) return pnm_fail("missing HEIGHT");
    if (!have_d) return pnm_fail("missing DEPTH");
    if (!have_m) return pnm_fail("missing MAXVAL");
    // want is the sample count the TUPLTYPE implies. Without a TUPLTYPE, DEPTH is taken as it
    // stands and only the 1..4 range below applies.
    unsigned want = 0;
    if (tupltype.empty()) {
        want = p.depth;
    } else if (tupltype == "BLACKANDWHITE" || tupltype == "GRAYSCALE") {
        want = 1;
    } else if (tupltype == "BLACKANDWHITE_ALPHA" || tupltype == "GRAYSCALE_ALPHA") {
        want = 2;
    } else if (tupltype == "RGB") {
        want = 3;
    } else if (tupltype == "RGB_ALPHA") {
        want = 4;
    } else {
        return pnm_fail("unsupported TUPLTYPE " + tupltype);
    }
    // This runs after the TUPLTYPE lookup, so an unknown TUPLTYPE is reported before a bad DEPTH.
    if (p.depth < 1 || p.depth > 4) return pnm_fail("unsupported DEPTH " + std::to_string(p.depth));
    if (want != p.depth)
        return pnm_fail("DEPTH " + std::to_string(p.depth) + " does not match TUPLTYPE " + tupltype);
    // With MAXVAL 1 the Scaler turns 0 into 0 (black) and 1 into 255. This is the opposite of P1
    // and P4, where 1 means black.
    if (tupltype.starts_with("BLACKANDWHITE") && p.maxval != 1)
        return pnm_fail("BLACKANDWHITE needs MAXVAL 1");
    p.layout = layout_for(p.depth, p.maxval);
    return p;
}

Result<Parsed> parse(Bytes d) {
    // At least three bytes are required, and kind becomes the digit's value, 1 to 7.
    if (d.size() < 3 || d[0] != 'P' || d[1] < '1' || d[1] > '7') return pnm_fail("not a PNM file");
    Parsed p;
    p.kind = d[1] - '0';
    return p.kind == 7 ? parse_pam(d, p) : parse_classic(d, p);
}

// Maps file samples 0..maxval to the layout's full range (v ≤ maxval has been checked).
struct Scaler {
    // maxval is at least 1, because parsing rejects zero.
    std::uint32_t maxval;
    std::uint32_t top;  // 255 or 65535
    std::uint32_t operator()(std::uint32_t v) const {
        if (maxval == top) return v;
        // Rounds to the nearest value. With maxval 15, top 255 and v 7: (1785 + 7) / 15 = 119.
        return static_cast<std::uint32_t>((std::uint64_t{v} * top + maxval / 2) / maxval);
    }
};

// Returns false instead of wrapping around. When a is 0 the product is 0 and always succeeds.
bool checked_mul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
    if (a != 0 && b > UINT64_MAX / a) return false;
    out = a * b;
    return true;
}

template <class S>
void store(Image& img, std::size_t i, std::uint32_t v) {
    img.samples<S>()[i] = static_cast<S>(v);
}

Result<Image> decode_binary(Bytes d, const Parsed& p, Image img) {
    const std::size_t n = std::size_t{p.width} * p.height * p.depth;  // fits: the image was allocated
    // P4 packs pixels eight to a byte, most significant bit first, and pads every row to a whole
    // byte. For x = 10 the decoder reads byte 1 and shifts it by 5. A set bit is black (0).
    if (p.kind == 4) {
        const std::size_t row = (std::size_t{p.width} + 7) / 8;
        std::uint8_t* out = img.data();
        for (std::uint32_t y = 0; y < p.height; ++y) {
            const std::uint8_t* in = d.data() + p.raster + row * y;
            for (std::uint32_t x = 0; x < p.width; ++x) *out++ = (in[x >> 3] >> (7 - (x & 7)) & 1) ? 0 : 255;
        }
        return img;
    }
    // top is the full range of the sample type that layout_for chose from the same maxval test.
    const Scaler scale{p.maxval, p.maxval > 255 ? 65535u : 255u};
    const std::uint8_t* in = d.data() + p.raster;
    if (p.maxval > 255) {
        auto* out = img.samples<std::uint16_t>();
        for (std::size_t i = 0; i < n; ++i) {
            // Each 16-bit sample is two big-endian bytes. The length check in pnm_decode
            // guarantees 2n bytes after the raster offset.
            const std::uint32_t v = load_u16be(in + 2 * i);
            // Rejecting samples above maxval keeps every scaled value within 0..top.
            if (v > p.maxval) return pnm_fail("a sample is larger than maxval");
            out[i] = static_cast<std::uint16_t>(scale(v));
        }
    } else {
        auto* out = img.samples<std::uint8_t>();
        for (std::size_t i = 0; i < n; ++i) {
            if (in[i] > p.maxval) return pnm_fail("a sample is larger than maxval");
            out[i] = static_cast<std::uint8_t>(scale(in[i]));
        }
    }
    return img;
}

Result<Image> decode_ascii(Bytes d, const Parsed& p, Image img) {
    const std::size_t n = std::size_t{p.width} * p.height * p.depth;
    std::size_t pos = p.raster;
    // In P1, '1' is black, as in P4.
    if (p.kind == 1) {
        // Digits may touch: each '0' or '1' is one pixel.
        std::uint8_t* out = img.data();
        for (std::size_t i = 0; i < n; ++i) {
            skip_space_and_comments(d, pos);
            if (pos >= d.size()) return pnm_fail("file ends in the pixel data");
            const std::uint8_t c = d[pos++];
            if (c != '0' && c != '1') return pnm_fail("a bitmap sample is not 0 or 1");
            out[i] = c == '1' ? 0 : 255;
        }
        return img;
    }
    // Samples are separated by whitespace or comments and each one is read as a decimal number.
    const Scaler scale{p.maxval, p.maxval > 255 ? 65535u : 255u};
    for (std::size_t i = 0; i < n; ++i) {
        skip_space_and_comments(d, pos);
        if (pos >= d.size()) return pnm_fail("file ends in the pixel data");
        // Read up to maxval; anything larger (however many digits) is an error, so the loop stays bounded.
        auto v = read_number(d, pos, p.maxval, "sample");
        if (!v) {
            // On failure, read_number leaves pos on the digit that pushed the value past maxval. A
            // digit at pos therefore means "too large" rather than "missing". With maxval 255,
            // "300" stops on its last '0'.
            if (pos < d.size() && is_digit(d[pos])) return pnm_fail("a sample is larger than maxval");
            return std::unexpected(v.error());
        }
        // A number must end at whitespace, a '#' or the end of the file, so "12a" fails.
        if (pos < d.size() && !is_space(d[pos]) && d[pos] != '#') return pnm_fail("a sample is not a number");
        // The sample width follows maxval, matching the layout that layout_for gave the image.
        if (p.maxval > 255)
            store<std::uint16_t>(img, i, scale(*v));
        else
            store<std::uint8_t>(img, i, scale(*v));
    }
    return img;
}

}  // namespace

bool pnm_signature(Bytes head) {
    // This is stricter than parse, which accepts any third byte and lets the sub-parser judge it.
    return head.size() >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7' && is_space(head[2]);
}

Result<Header> pnm_header(Bytes data) {
    // The header is parsed only; no size or length checks run here.
    auto p = parse(data);
    if (!p) return std::unexpected(p.error());
    return Header{p->width, p->height, p->layout};
}

Result<Image> pnm_decode(Bytes data, const DecodeOptions& options) {
    auto p = parse(data);
    if (!p) return std::unexpected(p.error());
    // The least number of bytes the raster can take, checked before anything is allocated.
    std::uint64_t samples = 0, need = 0;
    // Overflow of width × height × depth is reported as the memory-limit error.
    if (!checked_mul(p->width, p->height, samples) || !checked_mul(samples, p->depth, samples))
        return fail(memory_limit_text());
    const bool ascii = p->kind <= 3;
    if (p->kind == 4) {
        if (!checked_mul((std::uint64_t{p->width} + 7) / 8, p->height, need))
            return pnm_fail("image too large");
    } else if (ascii) {
        // Plain files need at least one character per pixel in P1, where digits may touch. The
        // others need one digit per sample and a separator between numbers: 6 samples need at
        // least 11 bytes, as in "0 0 0 0 0 0".
        need = p->kind == 1 ? samples : 2 * samples - 1;  // a digit per sample, separators between numbers
    } else if (!checked_mul(samples, p->maxval > 255 ? 2 : 1, need)) {
        return pnm_fail("image too large");
    }
    std::uint64_t out_bytes = 0;
    // The decoded size is compared with options.max_bytes before the file length is considered.
    if (!image_byte_size(p->width, p->height, p->layout, out_bytes) || out_bytes > options.max_bytes)
        return fail(memory_limit_text());
    // The bytes from the raster offset to the end of the file, clamped to zero if the offset is at
    // or beyond the end.
    const std::uint64_t have = data.size() - std::min<std::size_t>(p->raster, data.size());
    if (need > have) return pnm_fail("file is too short for its dimensions");
    auto img = new_decoded_image(p->width, p->height, p->layout, options);
    if (!img) return std::unexpected(img.error());
    // Kinds 1–3 are plain text; kinds 4–7 are binary.
    return ascii ? decode_ascii(data, *p, std::move(*img)) : decode_binary(data, *p, std::move(*img));
}

Result<Buffer> pnm_encode_as(const Image& img, std::string_view extension) {
    const std::string ext = ascii_lower(extension);
    if (img.empty()) return fail("Cannot encode an empty image as PNM");
    const Layout in = img.layout();
    // Any sample type other than U8 is written as 16-bit.
    const SampleType wide = sample_type(in) == SampleType::U8 ? SampleType::U8 : SampleType::U16;

    int kind = 0;
    unsigned ch = 0;
    if (ext == "pbm")
        kind = 4, ch = 1;
    else if (ext == "pgm")
        kind = 5, ch = 1;
    else if (ext == "ppm")
        kind = 6, ch = 3;
    else if (ext == "pam")
        kind = 7, ch = channels(in);
    else if (ext == "pnm") {
        // For "pnm", images with alpha become PAM, grey images PGM and everything else PPM.
        if (has_alpha(in))
            kind = 7, ch = channels(in);
        else if (is_grey(in))
            kind = 5, ch = 1;
        else
            kind = 6, ch = 3;
    } else {
        return fail("PNM cannot be written with the extension \"" + ext + "\"");
    }

    Layout target = Layout::L8;
    // P4 starts from 8-bit grey, which is then thresholded into bits below.
    make_layout(kind == 4 ? SampleType::U8 : wide, ch, target);
    auto conv = InLayout::of(img, target);
    if (!conv) return std::unexpected(conv.error());
    const Image& src = **conv;
    const std::uint32_t w = src.width(), h = src.height();
    const bool sixteen = sample_type(target) == SampleType::U16;
    // maxval is always the sample type's full range, so samples are written without rescaling and
    // a round trip through Scaler leaves them unchanged.
    const std::uint32_t maxval = sixteen ? 65535 : 255;

    const std::size_t payload =
        kind == 4 ? (std::size_t{w} + 7) / 8 * h : std::size_t{w} * h * ch * (sixteen ? 2 : 1);
    Buffer out;
    out.reserve(128 + payload);
    // Built piece by piece: GCC 12 warns falsely about chained string concatenation.
    auto num = [&out](std::uint32_t v) { put_text(out, std::to_string(v)); };
    if (kind == 7) {
        static constexpr std::string_view types[] = {"GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
        put_text(out, "P7\nWIDTH "), num(w);
        put_text(out, "\nHEIGHT "), num(h);
        put_text(out, "\nDEPTH "), num(ch);
        put_text(out, "\nMAXVAL "), num(maxval);
        // types[ch - 1] gives the TUPLTYPE for 1 to 4 channels, the same names parse_pam accepts.
        put_text(out, "\nTUPLTYPE "), put_text(out, types[ch - 1]);
        put_text(out, "\nENDHDR\n");
    } else {
        // Produces, for example, "P5\n640 480\n255\n": the single newline after the last number is
        // the one separator parse_classic expects.
        put_text(out, "P"), num(static_cast<std::uint32_t>(kind)), put_text(out, "\n");
        num(w), put_text(out, " "), num(h), put_text(out, "\n");
        if (kind != 4) num(maxval), put_text(out, "\n");
    }

    if (kind == 4) {
        const std::size_t row = (std::size_t{w} + 7) / 8;
        for (std::uint32_t y = 0; y < h; ++y) {
            const std::uint8_t* in_row = src.row(y);
            // Bits are packed most significant first and rows padded, the same order decode_binary
            // reads.
            for (std::size_t b = 0; b < row; ++b) {
                std::uint8_t bits = 0;
                for (unsigned k = 0; k < 8; ++k) {
                    const std::size_t x = b * 8 + k;
                    // Dark half becomes black (1); padding bits stay 0.
                    if (x < w && in_row[x] < 128) bits |= static_cast<std::uint8_t>(0x80 >> k);
                }
                out.push_back(bits);
            }
        }
        return out;
    }
    const std::size_t n = std::size_t{w} * h * ch;
    if (sixteen) {
        const auto* s = src.samples<std::uint16_t>();
        // put_u16be writes each sample high byte first, as 16-bit binary PNM requires.
        for (std::size_t i = 0; i < n; ++i) put_u16be(out, s[i]);
    } else {
        out.insert(out.end(), src.data(), src.data() + n);
    }
    return out;
}

}  // namespace vellumo::codecs
