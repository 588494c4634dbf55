// JPEG through libjpeg-turbo's libjpeg API. Grey files decode to L8, everything else to Rgb8 (CMYK and YCCK
// converted here). Encoding writes YCbCr 4:4:4 (or one grey component) with the IJG-scaled Annex K tables.
// Every libjpeg call runs inside jpeg_lib's guard (see jpeg_lib.hpp).
#include <cstring>

#include "imaging/codecs/jpeg_lib.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "imaging/codecs/codec.hpp"
#include "imaging/convert.hpp"

namespace vellumo::codecs {
namespace {

using jpeg_lib::Decoder;
using jpeg_lib::Encoder;
using jpeg_lib::guarded;
using jpeg_lib::kExifMark;
using jpeg_lib::kName;

// Files whose scans each cover part of the data (progressive, or one component per scan) keep every DCT
// coefficient until the end: 128 bytes per 8 x 8 block of each component. libjpeg-turbo 2.1 allocates that
// buffer whatever max_memory_to_use says, so it is checked here from the header.
bool coefficients_fit(const jpeg_decompress_struct& c, std::uint64_t max_bytes) {
    if (!c.progressive_mode && c.comps_in_scan >= c.num_components) return true;
    return jpeg_lib::coefficient_bytes(c) <= max_bytes;
}

bool is_cmyk(const jpeg_decompress_struct& c) {
    return c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
}

Result<Layout> layout_of(const jpeg_decompress_struct& c) {
    switch (c.jpeg_color_space) {
        case JCS_GRAYSCALE:
            return Layout::L8;
        case JCS_RGB:
        case JCS_YCbCr:
        case JCS_CMYK:
        case JCS_YCCK:
            return Layout::Rgb8;
        default:
            return fail(format_error(kName, "unsupported color space"));
    }
}

// What a decode produces: the layout, whether libjpeg hands out CMYK that is converted here, and the samples
// per pixel of libjpeg's output rows.
struct Output {
    Layout layout;
    bool cmyk;
    int components;
};

// The output for this header; also asks libjpeg for the matching colour space.
Result<Output> choose_output(jpeg_decompress_struct& c) {
    auto layout = layout_of(c);
    if (!layout) return std::unexpected(layout.error());
    const bool cmyk = is_cmyk(c);
    c.out_color_space = cmyk ? JCS_CMYK : *layout == Layout::L8 ? JCS_GRAYSCALE : JCS_RGB;
    return Output{*layout, cmyk, cmyk ? 4 : static_cast<int>(channels(*layout))};
}

// After jpeg_start_decompress: libjpeg will deliver whole-size rows of the expected shape.
bool started_as_expected(const jpeg_decompress_struct& c, const Output& o) {
    return c.output_width == c.image_width && c.output_height == c.image_height &&
           c.output_components == o.components;
}

// CMYK to RGB by the usual multiplicative rule. Adobe's writers (marked by an APP14 segment) store the inks
// inverted, 255 meaning none, so the stored values already are the "255 - ink" factors.
void cmyk_row_to_rgb(const std::uint8_t* in, std::uint8_t* out, std::uint32_t width, bool inverted) {
    for (std::uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
        const unsigned k = inverted ? in[3] : 255u - in[3];
        for (int c = 0; c < 3; ++c) {
            const unsigned v = inverted ? in[c] : 255u - in[c];
            out[c] = static_cast<std::uint8_t>((v * k + 127) / 255);
        }
    }
}

}  // namespace

bool jpeg_signature(Bytes head) {
    return head.size() >= 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff;
}

Result<Header> jpeg_header(Bytes data) {
    Decoder d;
    if (!d.read_header(data, DecodeOptions{}.max_bytes)) return fail(d.error());
    auto layout = layout_of(d.cinfo);
    if (!layout) return std::unexpected(layout.error());
    return Header{d.cinfo.image_width, d.cinfo.image_height, *layout};
}

namespace {

// The steps every decode takes before libjpeg starts: the header read, the output chosen, the image sized
// from the header (before jpeg_start_decompress allocates the library's own buffers) and the coefficient
// buffer checked against the limit. `check` runs between the choice and the allocation, for what the caller
// asks of the header.
template <class Check>
Result<Image> prepare(Decoder& d, Bytes data, const DecodeOptions& options, Output& output, Check&& check) {
    if (!d.read_header(data, options.max_bytes)) return fail(d.error());
    const auto chosen = choose_output(d.cinfo);
    if (!chosen) return std::unexpected(chosen.error());
    output = *chosen;
    const auto size = check(d.cinfo);
    if (!size) return std::unexpected(size.error());
    auto img = new_decoded_image(size->first, size->second, output.layout, options);
    if (!img) return img;
    if (!coefficients_fit(d.cinfo, options.max_bytes)) return fail(memory_limit_text());
    return img;
}

// The outcome of a guarded run: libjpeg's own error, or ours when it delivered rows of another shape.
Status outcome(const Decoder& d, bool ok, bool shape_ok) {
    if (!ok) return fail(d.error());
    if (!shape_ok) return fail(format_error(kName, "unexpected output shape"));
    return {};
}

// The columns and rows a window decode asks libjpeg for. libjpeg decodes whole iMCUs (at most 32 pixels a
// side), and its smoothing upsampler looks one pixel past the columns and rows it was asked for. A margin of
// two iMCUs around the window keeps every pixel of the window away from the edges of what is decoded, so each
// is computed exactly as in a full decode.
struct Decoded {
    std::uint32_t x0, x_end;       // columns asked for
    std::uint32_t first_row, end;  // rows from the first needed to the window's last
    std::size_t span;              // room for the decoded columns once widened to iMCU boundaries
};

Decoded decoded_area(const jpeg_decompress_struct& c, const Window& win) {
    constexpr std::uint32_t kMargin = 64;
    Decoded a{};
    a.x0 = win.x > kMargin ? win.x - kMargin : 0;
    a.x_end = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(c.image_width, std::uint64_t{win.x} + win.w + kMargin));
    a.first_row = win.y > kMargin ? win.y - kMargin : 0;
    a.end = win.y + win.h;
    a.span = std::min<std::size_t>(c.image_width, std::size_t{a.x_end - a.x0} + 64);
    return a;
}

// Inside the guard, after jpeg_start_decompress: narrows the output to the area's columns (libjpeg widens
// them to iMCUs and answers the first in `left`) and skips whole iMCU rows above it (entropy-decoded only).
// False when libjpeg's answer does not cover the window.
bool crop_to(jpeg_decompress_struct& c, const Decoded& a, const Window& win, JDIMENSION& left) {
    left = a.x0;
    JDIMENSION width = a.x_end - a.x0;
    if (left > 0 || width < c.output_width) jpeg_crop_scanline(&c, &left, &width);
    if (c.output_width > a.span || left > win.x ||
        std::uint64_t{left} + c.output_width < std::uint64_t{win.x} + win.w)
        return false;
    const JDIMENSION imcu_rows = static_cast<JDIMENSION>(c.max_v_samp_factor) * DCTSIZE;
    const JDIMENSION skip = imcu_rows ? a.first_row / imcu_rows * imcu_rows : 0;
    return skip == 0 || jpeg_skip_scanlines(&c, skip) == skip;
}

constexpr JDIMENSION kBatch = 16;

// Inside the guard: reads rows in batches into `scratch` up to the window's last, dropping those above the
// window and copying the window's columns of the rest into `out`. False when the data ended early.
bool read_window(jpeg_decompress_struct& c, const Decoded& a, const Window& win, JDIMENSION left,
                 const Output& o, std::uint8_t* scratch, Image& out) {
    const unsigned comps = static_cast<unsigned>(o.components);
    const bool inverted = c.saw_Adobe_marker;
    const std::size_t stride = a.span * comps;
    const std::size_t from = std::size_t{win.x - left} * comps;
    while (c.output_scanline < a.end) {
        const JDIMENSION y = c.output_scanline;
        JSAMPROW rows[kBatch];
        const JDIMENSION n = std::min<JDIMENSION>(kBatch, a.end - y);
        for (JDIMENSION i = 0; i < n; ++i) rows[i] = scratch + i * stride;
        const JDIMENSION got = jpeg_read_scanlines(&c, rows, n);
        if (got == 0) break;
        for (JDIMENSION i = 0; i < got; ++i) {
            if (y + i < win.y) continue;
            std::uint8_t* dst = out.row(y + i - win.y);
            if (o.cmyk)
                cmyk_row_to_rgb(rows[i] + from, dst, win.w, inverted);
            else
                std::memcpy(dst, rows[i] + from, std::size_t{win.w} * comps);
        }
    }
    return c.output_scanline >= a.end;
}

// Inside the guard: starts libjpeg and reads every row into `out`, in batches; CMYK rows one at a time
// through `cmyk_row` (the caller's: a jump out of the guard skips destructors) to be converted. False, with
// nothing read, when libjpeg would deliver rows of another shape than `out`'s.
bool read_every_row(jpeg_decompress_struct& c, const Output& o, Image& out, std::uint8_t* cmyk_row) {
    jpeg_start_decompress(&c);
    if (c.output_width != out.width() || c.output_height != out.height() ||
        c.output_components != o.components)
        return false;
    while (c.output_scanline < c.output_height) {
        const std::uint32_t y = c.output_scanline;
        if (o.cmyk) {
            if (jpeg_read_scanlines(&c, &cmyk_row, 1) != 1) break;
            cmyk_row_to_rgb(cmyk_row, out.row(y), out.width(), c.saw_Adobe_marker);
        } else {
            JSAMPROW rows[16];
            const JDIMENSION n = std::min<JDIMENSION>(16, c.output_height - y);
            for (JDIMENSION i = 0; i < n; ++i) rows[i] = out.row(y + i);
            if (jpeg_read_scanlines(&c, rows, n) == 0) break;
        }
    }
    jpeg_finish_decompress(&c);
    return true;
}

using Size = std::pair<std::uint32_t, std::uint32_t>;

}  // namespace

Result<Image> jpeg_decode(Bytes data, const DecodeOptions& options) {
    Decoder d;
    Output output{};
    auto img = prepare(d, data, options, output, [](const jpeg_decompress_struct& c) -> Result<Size> {
        return Size{c.image_width, c.image_height};
    });
    if (!img) return img;
    std::vector<std::uint8_t> cmyk_row(output.cmyk ? std::size_t{img->width()} * 4 : 0);
    bool shape_ok = true;
    const bool ok =
        guarded(d.err, [&] { shape_ok = read_every_row(d.cinfo, output, *img, cmyk_row.data()); });
    if (auto done = outcome(d, ok, shape_ok); !done) return std::unexpected(done.error());
    return img;
}

namespace {

// The smallest scale M/8 (libjpeg scales by its inverse DCT at sizes 1..8 eighths) at which an image of w × h
// is still at least min_w × min_h: libjpeg makes each side ceil(side × M / 8). 8 when no smaller one will do.
unsigned eighths_for(std::uint32_t w, std::uint32_t h, std::uint32_t min_w, std::uint32_t min_h) {
    for (unsigned m = 1; m < 8; ++m)
        if ((std::uint64_t{w} * m + 7) / 8 >= min_w && (std::uint64_t{h} * m + 7) / 8 >= min_h) return m;
    return 8;
}

}  // namespace

// The whole picture at the smallest DCT scale that keeps it at least min_w × min_h: a 12 MP photo fitted to a
// screen decodes a quarter of its pixels (or fewer), each computed from its block's coefficients rather than
// decoded and averaged. nullopt when only the full size will do, or the file does not decode.
std::optional<Image> jpeg_reduced(Bytes data, std::uint32_t min_w, std::uint32_t min_h,
                                  const DecodeOptions& options) {
    Decoder d;
    Output output{};
    auto img = prepare(d, data, options, output, [&](jpeg_decompress_struct& c) -> Result<Size> {
        const unsigned m = eighths_for(c.image_width, c.image_height, min_w, min_h);
        if (m == 8) return fail(std::string("no smaller scale"));  // nothing allocated for the full size
        c.scale_num = m;
        c.scale_denom = 8;
        jpeg_calc_output_dimensions(&c);
        return Size{c.output_width, c.output_height};
    });
    if (!img) return std::nullopt;
    std::vector<std::uint8_t> cmyk_row(output.cmyk ? std::size_t{img->width()} * 4 : 0);
    bool shape_ok = true;
    const bool ok =
        guarded(d.err, [&] { shape_ok = read_every_row(d.cinfo, output, *img, cmyk_row.data()); });
    if (!outcome(d, ok, shape_ok)) return std::nullopt;
    return std::move(*img);
}

// The window alone: whole iMCU rows above it are skipped, the rows below never decoded, and each pixel is the
// one jpeg_decode gives (see decoded_area).
Result<Image> jpeg_decode_region(Bytes data, const Window& win, const DecodeOptions& options) {
    Decoder d;
    Output output{};
    auto img = prepare(d, data, options, output, [&](const jpeg_decompress_struct& c) -> Result<Size> {
        if (win.w == 0 || win.h == 0 || win.x > c.image_width || win.w > c.image_width - win.x ||
            win.y > c.image_height || win.h > c.image_height - win.y)
            return fail(format_error(kName, "window outside the image"));
        return Size{win.w, win.h};
    });
    if (!img) return img;
    jpeg_decompress_struct& c = d.cinfo;
    const Decoded area = decoded_area(c, win);
    std::vector<std::uint8_t> scratch(area.span * static_cast<unsigned>(output.components) * kBatch);

    bool shape_ok = true;
    const bool ok = guarded(d.err, [&] {
        jpeg_start_decompress(&c);
        JDIMENSION left = 0;
        if (!started_as_expected(c, output) || !crop_to(c, area, win, left)) {
            shape_ok = false;
            return;
        }
        shape_ok = read_window(c, area, win, left, output, scratch.data(), *img);
        // The rows below the window are never decoded.
        jpeg_abort_decompress(&c);
    });
    if (auto done = outcome(d, ok, shape_ok); !done) return std::unexpected(done.error());
    return img;
}

namespace {

// Rows handed out as libjpeg produces them; owns the file's bytes, which the decompressor reads in place.
class JpegRows final : public RowSource {
  public:
    explicit JpegRows(Buffer data) : data_(std::move(data)) {}

    Status open(const DecodeOptions& options) {
        if (!d_.read_header(data_, options.max_bytes)) return fail(d_.error());
        jpeg_decompress_struct& c = d_.cinfo;
        const auto output = choose_output(c);
        if (!output) return std::unexpected(output.error());
        layout_ = output->layout;
        cmyk_ = output->cmyk;
        inverted_ = c.saw_Adobe_marker;
        // The same limits as a whole decode, so that which files open does not depend on how they are read.
        std::uint64_t bytes = 0;
        if (!image_byte_size(c.image_width, c.image_height, layout_, bytes) || bytes > options.max_bytes ||
            !coefficients_fit(c, options.max_bytes))
            return fail(memory_limit_text());
        if (cmyk_) cmyk_row_.resize(std::size_t{c.image_width} * 4);
        bool shape_ok = true;
        const bool ok = guarded(d_.err, [&] {
            jpeg_start_decompress(&c);
            shape_ok = started_as_expected(c, *output);
        });
        return outcome(d_, ok, shape_ok);
    }

    std::uint32_t width() const override { return d_.cinfo.image_width; }
    std::uint32_t height() const override { return d_.cinfo.image_height; }
    Layout layout() const override { return layout_; }
    std::string error() const override { return error_; }

    bool read(std::uint8_t* const* rows, std::uint32_t n) override {
        if (!error_.empty()) return false;
        jpeg_decompress_struct& c = d_.cinfo;
        if (n > c.output_height - c.output_scanline) {
            error_ = format_error(kName, "read past the last row");
            return false;
        }
        bool short_read = false;
        const bool ok = guarded(d_.err, [&] {
            for (std::uint32_t i = 0; i < n;) {
                JDIMENSION got = 0;
                if (cmyk_) {
                    JSAMPROW row = cmyk_row_.data();
                    got = jpeg_read_scanlines(&c, &row, 1);
                    if (got == 1) cmyk_row_to_rgb(cmyk_row_.data(), rows[i], c.output_width, inverted_);
                } else {
                    got = jpeg_read_scanlines(&c, const_cast<JSAMPARRAY>(rows + i), n - i);
                }
                if (got == 0) {
                    short_read = true;
                    return;
                }
                i += got;
            }
            // After the last row the rest of the file is checked as a whole decode checks it.
            if (c.output_scanline == c.output_height) jpeg_finish_decompress(&c);
        });
        if (!ok)
            error_ = d_.error();
        else if (short_read)
            error_ = format_error(kName, "the data ended early");
        return error_.empty();
    }

  private:
    Buffer data_;
    Decoder d_;
    Layout layout_ = Layout::Rgb8;
    bool cmyk_ = false, inverted_ = false;
    std::vector<std::uint8_t> cmyk_row_;
    std::string error_;
};

}  // namespace

Result<std::unique_ptr<RowSource>> jpeg_rows(Buffer data, const DecodeOptions& options) {
    auto rows = std::make_unique<JpegRows>(std::move(data));
    if (auto opened = rows->open(options); !opened) return std::unexpected(opened.error());
    return std::unique_ptr<RowSource>(std::move(rows));
}

struct JpegRowWriter::State {
    Encoder e;
    std::string error;

    std::string text() const { return e.error(); }
};

JpegRowWriter::JpegRowWriter() : s_(std::make_unique<State>()) {}
JpegRowWriter::~JpegRowWriter() = default;

Status JpegRowWriter::start(std::uint32_t width, std::uint32_t height, bool grey, int quality,
                            const MetadataOut* meta) {
    if (auto fits = jpeg_fits(width, height); !fits) return fail(s_->error = fits.error());
    Encoder& e = s_->e;
    const jpeg_lib::Segments segments = jpeg_lib::segments_of(meta);
    if (!e.create()) return fail(s_->error = s_->text());
    quality = std::clamp(quality, 1, 100);
    jpeg_compress_struct& c = e.cinfo;
    const bool ok = guarded(e.err, [&] {
        c.image_width = width;
        c.image_height = height;
        c.input_components = grey ? 1 : 3;
        c.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
        jpeg_set_defaults(&c);  // YCbCr for RGB input, Huffman tables of Annex K, JFIF header, no metadata
        jpeg_set_quality(&c, quality, TRUE);
        for (int i = 0; i < c.num_components; ++i) {
            c.comp_info[i].h_samp_factor = 1;
            c.comp_info[i].v_samp_factor = 1;
        }
        jpeg_start_compress(&c, TRUE);
        jpeg_lib::write_segments(c, segments);
    });
    if (!ok) return fail(s_->error = s_->text());
    return {};
}

Status JpegRowWriter::write(const std::uint8_t* const* rows, std::uint32_t n) {
    if (!s_->error.empty()) return fail(s_->error);
    Encoder& e = s_->e;
    jpeg_compress_struct& c = e.cinfo;
    if (!e.created || n > c.image_height - c.next_scanline)
        return fail(s_->error = encode_error(kName, "too many rows"));
    bool stalled = false;
    const bool ok = guarded(e.err, [&] {
        for (std::uint32_t done = 0; done < n;) {
            const JDIMENSION k = jpeg_write_scanlines(&c, const_cast<JSAMPARRAY>(rows + done), n - done);
            if (k == 0) {
                stalled = true;
                return;
            }
            done += k;
        }
    });
    if (!ok) return fail(s_->error = s_->text());
    if (stalled) return fail(s_->error = encode_error(kName, "rows refused"));
    return {};
}

Result<Buffer> JpegRowWriter::finish() {
    if (!s_->error.empty()) return fail(s_->error);
    Encoder& e = s_->e;
    if (!e.created) return fail(encode_error(kName, "not started"));
    if (!guarded(e.err, [&] { jpeg_finish_compress(&e.cinfo); })) return fail(s_->error = s_->text());
    return e.bytes();
}

Result<Buffer> jpeg_encode_quality(const Image& img, int quality, const MetadataOut* meta) {
    // Only an image in another layout is copied: a photo-sized copy costs as much as a fifth of the encode.
    const Layout want = is_grey(img.layout()) ? Layout::L8 : Layout::Rgb8;
    auto converted = InLayout::of(img, want);
    if (!converted) return std::unexpected(converted.error());
    const Image& src = **converted;

    JpegRowWriter writer;
    if (auto started = writer.start(src.width(), src.height(), want == Layout::L8, quality, meta); !started)
        return std::unexpected(started.error());
    constexpr std::uint32_t kRows = 16;
    const std::uint8_t* rows[kRows];
    for (std::uint32_t y = 0; y < src.height();) {
        const std::uint32_t n = std::min(kRows, src.height() - y);
        for (std::uint32_t i = 0; i < n; ++i) rows[i] = src.row(y + i);
        if (auto wrote = writer.write(rows, n); !wrote) return std::unexpected(wrote.error());
        y += n;
    }
    return writer.finish();
}

Status jpeg_fits(std::uint32_t w, std::uint32_t h) {
    // The format stores each side in 16 bits, and libjpeg refuses sides above JPEG_MAX_DIMENSION (65500).
    static_assert(JPEG_MAX_DIMENSION == 65500L);
    if (w > JPEG_MAX_DIMENSION || h > JPEG_MAX_DIMENSION)
        return fail("JPEG encoding failed: image dimensions out of range (at most 65500 × 65500 pixels)");
    return {};
}

Result<Buffer> jpeg_encode(const Image& img) {
    return jpeg_encode_quality(img, kJpegDefaultQuality);
}

Result<FileMetadata> jpeg_metadata(Bytes data) {
    Decoder d;
    d.keep_metadata = true;
    if (!d.read_header(data, DecodeOptions{}.max_bytes)) return fail(d.error());
    FileMetadata out;
    JOCTET* icc = nullptr;
    unsigned icc_len = 0;
    // libjpeg joins the profile's APP2 pieces and checks their sequence; a broken profile counts as none.
    if (guarded(d.err, [&] { jpeg_read_icc_profile(&d.cinfo, &icc, &icc_len); }) && icc) {
        out.icc.assign(icc, icc + icc_len);
        std::free(icc);
    }
    for (jpeg_saved_marker_ptr m = d.cinfo.marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 1 || m->data_length <= sizeof kExifMark) continue;
        if (std::memcmp(m->data, kExifMark, sizeof kExifMark) != 0) continue;  // XMP and others share APP1
        out.exif.assign(m->data + sizeof kExifMark, m->data + m->data_length);
        break;
    }
    return out;
}

}  // namespace vellumo::codecs
