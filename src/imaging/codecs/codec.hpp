// The interface every format implements. Decoders treat their input as hostile: every size, offset, index and
// run is checked against the data before it is used, and no buffer is allocated before the header's size has
// passed the caller's limit.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/image.hpp"
#include "imaging/limits.hpp"
#include "imaging/row_source.hpp"

namespace vellumo::codecs {

using Bytes = std::span<const std::uint8_t>;
using Buffer = std::vector<std::uint8_t>;

// What a header tells before any pixel is decoded.
struct Header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Layout layout = Layout::Rgba8;  // the layout the decoder will produce
};

struct DecodeOptions {
    // Upper bound for the decoded pixel buffer and for any other buffer that grows with the image.
    std::uint64_t max_bytes = kImageLimitBytes;
};

using SignatureFn = bool (*)(Bytes head);
using HeaderFn = Result<Header> (*)(Bytes data);
using DecodeFn = Result<Image> (*)(Bytes data, const DecodeOptions& options);
using EncodeFn = Result<Buffer> (*)(const Image& img);
// A header read from an open file of `size` bytes through positioned reads, for formats whose header may lie
// anywhere in the file.
using HeaderFileFn = Result<Header> (*)(int fd, std::uint64_t size);

// A rectangle of an image: x + w <= width and y + h <= height, w and h at least 1 (callers check).
struct Window {
    std::uint32_t x = 0, y = 0, w = 0, h = 0;
};
// Decodes only what the window needs; the result has the pixels crop_window would cut from a full decode.
using DecodeRegionFn = Result<Image> (*)(Bytes data, const Window& window, const DecodeOptions& options);

// Colour profile and camera data as a file stores them: the ICC profile, and the EXIF block in its TIFF form
// (byte-order mark first, without the "Exif\0\0" a JPEG segment puts in front). `orientation` is a record of
// the format's own, which wins over the EXIF block's: TIFF's orientation tag, JPEG XL's header; 1 for a HEIF
// file whose rotation or mirror the decoder has already applied. 0 when the format has none: the EXIF
// block's counts.
struct FileMetadata {
    Buffer icc;
    Buffer exif;
    int orientation = 0;
};
// An EXIF block as a container holds it, in its TIFF form: some writers keep the "Exif\0\0" of a JPEG segment
// in front of the block, which then starts after it.
Buffer exif_without_mark(Bytes block);

// What an encoder writes besides the pixels; an empty span writes nothing.
struct MetadataOut {
    Bytes icc;
    Bytes exif;
};

// An encoder fed row by row, so the caller never holds the whole image: start, then write every row top to
// bottom (8-bit RGB, or grey), then finish. The bytes are those of the format's quality encoder for the same
// pixels; `meta`, when given, goes into the file.
class RowEncoder {
  public:
    virtual ~RowEncoder() = default;
    virtual Status start(std::uint32_t width, std::uint32_t height, bool grey, int quality,
                         const MetadataOut* meta = nullptr) = 0;
    virtual Status write(const std::uint8_t* const* rows, std::uint32_t n) = 0;
    virtual Result<Buffer> finish() = 0;
};

// "Format error decoding BMP: <detail>"
std::string format_error(std::string_view format, std::string_view detail);
// "Format error encoding PNG: <detail>"
std::string encode_error(std::string_view format, std::string_view detail);
// "The encoder or decoder for PNG does not support the color type `Rgb32F`"
std::string unsupported_layout(std::string_view format, Layout layout);
// "Memory limit exceeded"
std::string memory_limit_text();

// Threads a codec library may start for one image: one on a worker of the pool, where every worker already
// codes an image of its own; the pool's width on any other thread (one image opened for the window).
unsigned library_threads();

// A smaller picture of the whole image, at least min_w × min_h pixels, cheaper than a full decode: an
// embedded thumbnail (HEIF) or a decode at a reduced scale (JPEG). In the frame the decoder gives (the same
// transforms applied), with the image's aspect ratio up to a pixel's rounding; nullopt when the format cannot
// make one that large for less than the full decode.
using ThumbnailFn = std::optional<Image> (*)(Bytes data, std::uint32_t min_w, std::uint32_t min_h,
                                             const DecodeOptions& options);

// An image for a decoder: checked against options.max_bytes first, then allocated.
Result<Image> new_decoded_image(std::uint32_t w, std::uint32_t h, Layout layout,
                                const DecodeOptions& options);

// The byte-order arithmetic of every parser, for a caller that has checked the bytes are there (pixel loops);
// Reader below is the bounds-checked form.
inline std::uint16_t load_u16le(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint16_t load_u16be(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
inline std::uint32_t load_u32le(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}
inline std::uint32_t load_u32be(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

// Bounds-checked little/big-endian reads for parsers. All return false when the data is too short.
struct Reader {
    Bytes data;
    std::size_t pos = 0;

    std::size_t remaining() const { return pos <= data.size() ? data.size() - pos : 0; }
    bool skip(std::size_t n) {
        if (n > remaining()) return false;
        pos += n;
        return true;
    }
    bool seek(std::size_t p) {
        if (p > data.size()) return false;
        pos = p;
        return true;
    }
    bool u8(std::uint8_t& v) {
        if (remaining() < 1) return false;
        v = data[pos++];
        return true;
    }
    bool u16le(std::uint16_t& v) { return take(v, load_u16le); }
    bool u16be(std::uint16_t& v) { return take(v, load_u16be); }
    bool u32le(std::uint32_t& v) { return take(v, load_u32le); }
    bool u32be(std::uint32_t& v) { return take(v, load_u32be); }
    bool bytes(std::size_t n, Bytes& out) {
        if (n > remaining()) return false;
        out = data.subspan(pos, n);
        pos += n;
        return true;
    }

  private:
    template <class T>
    bool take(T& v, T (*load)(const std::uint8_t*)) {
        if (remaining() < sizeof(T)) return false;
        v = load(data.data() + pos);
        pos += sizeof(T);
        return true;
    }
};

// Little-endian writers for encoders.
inline void put_u8(Buffer& b, std::uint8_t v) {
    b.push_back(v);
}
inline void put_u16le(Buffer& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put_u32le(Buffer& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put_u16be(Buffer& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
inline void put_u32be(Buffer& b, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put_text(Buffer& b, std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
}

// ---- the formats (one file each in this folder) ----
// Each declares: <fmt>_signature (when the format has one), <fmt>_header, <fmt>_decode, <fmt>_encode (when
// writable).

bool png_signature(Bytes);
Result<Header> png_header(Bytes);
Result<Image> png_decode(Bytes, const DecodeOptions&);
Result<Image> png_decode_region(Bytes, const Window&, const DecodeOptions&);
Result<Buffer> png_encode(const Image&);
Result<Buffer> png_encode_with(const Image&, const MetadataOut* meta);  // iCCP and eXIf before the pixels
Result<Buffer> png_encode_for_screen(const Image&);  // quicker, a little larger: for pictures shown once
Result<FileMetadata> png_metadata(Bytes);            // the chunks in front of the pixels

bool jpeg_signature(Bytes);
Result<Header> jpeg_header(Bytes);
Result<Image> jpeg_decode(Bytes, const DecodeOptions&);
Result<Image> jpeg_decode_region(Bytes, const Window&, const DecodeOptions&);
std::optional<Image> jpeg_reduced(Bytes, std::uint32_t min_w, std::uint32_t min_h, const DecodeOptions&);
// The file decoded row by row as the consumer reads (takes the bytes; header and limits checked here).
Result<std::unique_ptr<RowSource>> jpeg_rows(Buffer data, const DecodeOptions& options);
// The JPEG qualities used where the user chose none: the generic writer's, and the one a JPEG photo is
// written back at when a crop or a watermark keeps its format.
inline constexpr int kJpegDefaultQuality = 75;
inline constexpr int kJpegSourceQuality = 90;
Result<Buffer> jpeg_encode(const Image&);  // at kJpegDefaultQuality
// Whether a JPEG can hold a w × h image; otherwise the text its writer fails with. For a caller that would
// make such an image only to write it (a resize target).
Status jpeg_fits(std::uint32_t w, std::uint32_t h);
// 8-bit grey or RGB input (others are converted: alpha blended onto white, 16-bit and float brought to 8
// bits); YCbCr 4:4:4, Annex K tables scaled by the IJG quality rule; quality limited to 1..100.
Result<Buffer> jpeg_encode_quality(const Image&, int quality, const MetadataOut* meta = nullptr);
Result<FileMetadata> jpeg_metadata(Bytes);  // APP1 Exif and APP2 ICC segments
// What a JPEG file can hold: a profile in at most 255 APP2 segments (the sequence count is one byte) of
// 65519 bytes (a segment's 65533 less the 14-byte "ICC_PROFILE\0" header), and the EXIF block in one APP1
// segment after "Exif\0\0".
inline constexpr std::uint64_t kJpegIccRoom = 255u * 65519u;
inline constexpr std::uint64_t kJpegExifRoom = 65533u - 6u;

// Edits on a file's coded data that leave what they do not change exactly as it was (no second lossy pass).
// Each answers nullopt when the file or the request does not allow it; the caller then works on pixels.
// The crop of `win` (inside the picture) by copying coded data: its left and top edges must lie on the
// format's block grid.
using BlockCropFn = std::optional<Buffer> (*)(Bytes data, const Window& win, const MetadataOut* meta);
// Paints into 8-bit RGB pixels whose top-left corner is at (x, y) of the picture.
using PaintFn = std::function<void(Image& rgb, std::uint32_t x, std::uint32_t y)>;
// The file with the pixels of `area` (widened to the block grid) handed to `paint` and coded again where
// they changed; every other block is copied.
using BlockRepaintFn = std::optional<Buffer> (*)(Bytes data, const Window& area, const PaintFn& paint,
                                                 const MetadataOut* meta);
struct BlockEdits {
    BlockCropFn crop = nullptr;
    BlockRepaintFn repaint = nullptr;
};

// JPEG on its 8 × 8 DCT blocks (jpeg_blocks.cpp): the source's quantisation tables and chroma sampling kept;
// 8-bit YCbCr (and, for the crop, grey) files only.
std::optional<Buffer> jpeg_crop_blocks(Bytes data, const Window& win, const MetadataOut* meta);
std::optional<Buffer> jpeg_repaint_blocks(Bytes data, const Window& area, const PaintFn& paint,
                                          const MetadataOut* meta);

// The encoder of jpeg_encode_quality fed row by row: the same bytes for the same pixels, without the whole
// image in memory. `meta`, when given, goes into APP1 (EXIF, when it fits a segment) and APP2 (ICC) segments.
class JpegRowWriter final : public RowEncoder {
  public:
    JpegRowWriter();
    ~JpegRowWriter() override;
    JpegRowWriter(const JpegRowWriter&) = delete;
    JpegRowWriter& operator=(const JpegRowWriter&) = delete;

    Status start(std::uint32_t width, std::uint32_t height, bool grey, int quality,
                 const MetadataOut* meta = nullptr) override;
    Status write(const std::uint8_t* const* rows, std::uint32_t n) override;
    Result<Buffer> finish() override;

  private:
    struct State;
    std::unique_ptr<State> s_;
};

bool gif_signature(Bytes);
Result<Header> gif_header(Bytes);
Result<Image> gif_decode(Bytes, const DecodeOptions&);
Result<Buffer> gif_encode(const Image&);

bool webp_signature(Bytes);
Result<Header> webp_header(Bytes);
Result<Image> webp_decode(Bytes, const DecodeOptions&);
Result<Buffer> webp_encode(const Image&);  // lossless
// Lossy WebP at quality 1..100 through libwebp's advanced interface, from 8-bit RGB or RGBA. Takes the image,
// and lets it go as soon as the encoder holds its own copy of the samples.
Result<Buffer> webp_encode_lossy(Image img, int quality);
// Whether a lossy WebP can hold a w × h image; otherwise the text webp_encode_lossy fails with.
Status webp_lossy_fits(std::uint32_t w, std::uint32_t h);
Result<FileMetadata> webp_metadata(Bytes);  // ICCP and EXIF chunks
// The same WebP with ICCP and EXIF chunks (an extended file), through libwebpmux.
Result<Buffer> webp_with_metadata(Bytes webp, const MetadataOut& meta);

bool bmp_signature(Bytes);
Result<Header> bmp_header(Bytes);
Result<Image> bmp_decode(Bytes, const DecodeOptions&);
Result<Buffer> bmp_encode(const Image&);

bool ico_signature(Bytes);
Result<Header> ico_header(Bytes);
Result<Image> ico_decode(Bytes, const DecodeOptions&);
Result<Buffer> ico_encode(const Image&);

bool tiff_signature(Bytes);
Result<Header> tiff_header(Bytes);
Result<Header> tiff_header_file(int fd, std::uint64_t size);  // reads only the first directory
Result<Image> tiff_decode(Bytes, const DecodeOptions&);
Result<Buffer> tiff_encode(const Image&);
// With the ICC profile tag; EXIF is not written into TIFF files (see metadata.cpp).
Result<Buffer> tiff_encode_with(const Image&, const MetadataOut* meta);
Result<FileMetadata> tiff_metadata_file(int fd,
                                        std::uint64_t size);  // ICC and orientation tags, first directory

Result<Header> tga_header(Bytes);  // TGA has no signature
Result<Image> tga_decode(Bytes, const DecodeOptions&);
Result<Buffer> tga_encode(const Image&);

bool dds_signature(Bytes);
Result<Header> dds_header(Bytes);
Result<Image> dds_decode(Bytes, const DecodeOptions&);

bool hdr_signature(Bytes);
Result<Header> hdr_header(Bytes);
Result<Image> hdr_decode(Bytes, const DecodeOptions&);
Result<Buffer> hdr_encode(const Image&);

bool exr_signature(Bytes);
Result<Header> exr_header(Bytes);
Result<Image> exr_decode(Bytes, const DecodeOptions&);
Result<Buffer> exr_encode(const Image&);

bool farbfeld_signature(Bytes);
Result<Header> farbfeld_header(Bytes);
Result<Image> farbfeld_decode(Bytes, const DecodeOptions&);
Result<Buffer> farbfeld_encode(const Image&);

bool qoi_signature(Bytes);
Result<Header> qoi_header(Bytes);
Result<Image> qoi_decode(Bytes, const DecodeOptions&);
Result<Buffer> qoi_encode(const Image&);

bool pnm_signature(Bytes);
Result<Header> pnm_header(Bytes);
Result<Image> pnm_decode(Bytes, const DecodeOptions&);
// The variant follows the extension the caller writes to: "pbm", "pgm", "ppm", "pam", or "pnm" (by layout).
Result<Buffer> pnm_encode_as(const Image&, std::string_view extension);

// HEIC and other HEIF files through libheif: the primary image with the file's transforms applied.
bool heif_signature(Bytes);
Result<Header> heif_header(Bytes);
Result<Image> heif_decode(Bytes, const DecodeOptions&);
std::optional<Image> heif_thumbnail(Bytes, std::uint32_t min_w, std::uint32_t min_h, const DecodeOptions&);
Result<FileMetadata> heif_metadata(Bytes);
// The same from an open file through positioned reads: the boxes, and the EXIF item, without the pictures.
Result<Header> heif_header_file(int fd, std::uint64_t size);
Result<FileMetadata> heif_metadata_file(int fd, std::uint64_t size);
Result<Buffer> heif_encode(const Image&);  // HEVC at the generic writer's quality
Result<Buffer> heif_encode_with(const Image&, const MetadataOut* meta);
// HEVC at libheif's quality 0..100, with the profile and EXIF block when given; a kept EXIF orientation
// becomes the file's own rotation and mirror, so viewers show the picture as the EXIF block says.
Result<Buffer> heif_encode_quality(const Image&, int quality, const MetadataOut* meta = nullptr);

// AVIF through libavif: the primary image with the file's transforms applied.
bool avif_signature(Bytes);
Result<Header> avif_header(Bytes);
Result<Image> avif_decode(Bytes, const DecodeOptions&);
Result<FileMetadata> avif_metadata(Bytes);
Result<Header> avif_header_file(int fd, std::uint64_t size);
Result<FileMetadata> avif_metadata_file(int fd, std::uint64_t size);
Result<Buffer> avif_encode(const Image&);
Result<Buffer> avif_encode_with(const Image&, const MetadataOut* meta);
// Lossy AVIF at an AV1 quantizer 0..63 (lower is better; alpha stays lossless), with the profile and EXIF
// block when given.
Result<Buffer> avif_encode_quantizer(const Image&, int quantizer, const MetadataOut* meta = nullptr);

// JPEG XL through libjxl: bare codestreams and containers. Pixels as stored; the header's orientation is
// reported by jxl_metadata.
bool jxl_signature(Bytes);
Result<Header> jxl_header(Bytes);
Result<Image> jxl_decode(Bytes, const DecodeOptions&);
Result<FileMetadata> jxl_metadata(Bytes);
Result<Buffer> jxl_encode(const Image&);  // the generic writer's distance
Result<Buffer> jxl_encode_with(const Image&, const MetadataOut* meta);
// Lossy JPEG XL at a butteraugli distance (0.1 .. 25, lower is better), with the profile and EXIF block when
// given; a kept EXIF orientation becomes the header's.
Result<Buffer> jxl_encode_distance(const Image&, float distance, const MetadataOut* meta = nullptr);

// PDF is written only (by reduce), so it has no row in the format table: a one-page document, one point per
// pixel, holding the image (8-bit RGB) as one image object. An RGB ICC profile, when given, becomes the
// image's ICCBased colour space (the caller checks it is one: /N must match the samples).
Result<Buffer> pdf_encode(const Image& rgb8, Bytes icc = {});

// One page of a document of many: its size, its profile (as for pdf_encode), and its picture (8-bit RGB of
// exactly that size), made only when the writer reaches the page and let go once it is deflated.
struct PdfPage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Buffer icc;
    std::function<Result<Image>()> samples;
};
// Takes the document's bytes piece by piece, in order.
using ByteSink = std::function<Status(Bytes)>;
// A document of `pages` in their order, each page as pdf_encode makes its one page, handed to `sink` as it
// is written: one page's picture is held at a time. A page that cannot be made fails the document with its
// error text.
Status pdf_write_pages(std::span<const PdfPage> pages, const ByteSink& sink);

}  // namespace vellumo::codecs
