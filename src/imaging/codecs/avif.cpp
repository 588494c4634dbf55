// AVIF through libavif, whose AV1 decoding goes to dav1d and encoding to libaom. Reading gives the primary
// image as 8-bit RGB(A), or 16-bit RGB(A) for 10- and 12-bit files (stretched to the full range by libavif's
// conversion), with the file's clean aperture, rotation and mirror applied as every viewer applies them.
// libavif rather than libheif (which reads AVIF too): decoding a 12 MP 4:2:0 photo on one thread took 0.36 s
// of CPU through libavif against 0.83 s through libheif, whose YUV to RGB conversion is the slower part
// (2026-12-17, this machine; the same dav1d underneath).
// Writing: the image goes in as 8-bit RGB or RGBA, becomes full-range YUV 4:4:4 and is coded by whichever AV1
// encoder libavif was built with (libaom on Debian; rav1e and SVT-AV1 are there too).
#include <avif/avif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "imaging/codecs/codec.hpp"
#include "imaging/codecs/heif_boxes.hpp"
#include "imaging/convert.hpp"
#include "imaging/io.hpp"
#include "imaging/orientation.hpp"

namespace vellumo::codecs {
namespace {

// Quantizer 0..63 (lower is better). 18 is roughly what libavif's later "quality" scale calls 70-75: no
// visible blocking or banding on photos at a fraction of the JPEG size. Alpha stays lossless.
constexpr int kQuantizer = 18;
// 0 (slowest) .. 10 (fastest). At 8 libaom spends about 3 CPU seconds on a 12 MP photo (wall time less with
// two threads); speed 6 took more than twice as long for 3 % fewer bytes. Reduce uses it too: measured again
// at reduce's default quantizer 16 in 4:4:4 (avifenc 0.11, two threads, 2026-12-17), speed 8 took 2.5 s of
// CPU, 6 took 5.5 s for a file of about the same size, 9 about as long as 8.
constexpr int kSpeed = 8;

struct ImageFree {
    void operator()(avifImage* i) const { avifImageDestroy(i); }
};
struct EncoderFree {
    void operator()(avifEncoder* e) const { avifEncoderDestroy(e); }
};
struct RWData {
    avifRWData d = AVIF_DATA_EMPTY;
    RWData() = default;
    RWData(const RWData&) = delete;
    RWData& operator=(const RWData&) = delete;
    ~RWData() { avifRWDataFree(&d); }
};

constexpr std::string_view kName = "AVIF";

}  // namespace

bool avif_signature(Bytes head) {
    return heif_coding(head) == HeifCoding::Av1;
}

namespace {

struct DecoderFree {
    void operator()(avifDecoder* d) const { avifDecoderDestroy(d); }
};
using DecoderPtr = std::unique_ptr<avifDecoder, DecoderFree>;

std::string decode_text(const avifDecoder* d, avifResult r) {
    std::string why = avifResultToString(r);
    if (d && d->diag.error[0]) why += std::string(": ") + d->diag.error;
    return format_error(kName, why);
}

// A decoder with the settings every reader here shares, reading nothing yet. With `exif` false libavif leaves
// the EXIF block alone: it would otherwise take its orientation for a rotation and mirror of the file's own.
DecoderPtr new_decoder(std::uint32_t size_limit, bool exif) {
    DecoderPtr d(avifDecoderCreate());
    if (!d) return d;
    d->maxThreads = static_cast<int>(library_threads());
    // Files from older writers (no pixel information, an alpha plane without its size) open as they do in
    // browsers; an invalid clean aperture is then left out rather than fatal.
    d->strictFlags = AVIF_STRICT_DISABLED;
    d->ignoreXMP = AVIF_TRUE;
    d->ignoreExif = exif ? AVIF_FALSE : AVIF_TRUE;
    // Items claiming more pixels are refused while the boxes are read, and dav1d refuses larger frames
    // whatever the container says.
    d->imageSizeLimit = size_limit;
    return d;
}

// The boxes read through the source `io_set` gave the decoder; nothing decoded.
Result<DecoderPtr> parsed(DecoderPtr d, avifResult io_set) {
    if (io_set != AVIF_RESULT_OK) return fail(decode_text(d.get(), io_set));
    if (avifResult r = avifDecoderParse(d.get()); r != AVIF_RESULT_OK) return fail(decode_text(d.get(), r));
    return d;
}

// The bytes must outlive the decoder.
Result<DecoderPtr> parse(Bytes data, std::uint32_t size_limit, bool exif) {
    DecoderPtr d = new_decoder(size_limit, exif);
    if (!d) return fail(format_error(kName, "out of memory"));
    const avifResult io = avifDecoderSetIOMemory(d.get(), data.data(), data.size());
    return parsed(std::move(d), io);
}

// An open file read through positioned reads: libavif asks for the boxes and the items it needs. The answer
// of each read stays valid until the next one, as libavif expects of a source that is not persistent.
struct FileIO {
    avifIO io;  // first, so libavif's pointer is ours
    int fd;
    Buffer last;

    static avifResult read(avifIO* io, std::uint32_t flags, std::uint64_t offset, std::size_t size,
                           avifROData* out) {
        auto* self = reinterpret_cast<FileIO*>(io);
        if (flags != 0 || offset > io->sizeHint) return AVIF_RESULT_IO_ERROR;
        size = static_cast<std::size_t>(std::min<std::uint64_t>(size, io->sizeHint - offset));
        try {
            self->last.resize(size);
        } catch (const std::bad_alloc&) {
            return AVIF_RESULT_OUT_OF_MEMORY;
        }
        const auto got = read_at_offset(self->fd, offset, self->last.data(), size);
        if (!got) return AVIF_RESULT_IO_ERROR;
        *out = avifROData{self->last.data(), *got};
        return AVIF_RESULT_OK;
    }
    static void destroy(avifIO* io) { delete reinterpret_cast<FileIO*>(io); }
};

Result<DecoderPtr> parse_file(int fd, std::uint64_t size, bool exif) {
    DecoderPtr d = new_decoder(AVIF_DEFAULT_IMAGE_SIZE_LIMIT, exif);
    auto* io = new (std::nothrow)
        FileIO{avifIO{FileIO::destroy, FileIO::read, nullptr, size, AVIF_FALSE, nullptr}, fd, {}};
    if (!d || !io) {
        delete io;
        return fail(format_error(kName, "out of memory"));
    }
    avifDecoderSetIO(d.get(), &io->io);  // the decoder owns it now
    return parsed(std::move(d), AVIF_RESULT_OK);
}

// The part of the coded picture the clean aperture keeps; the whole picture without one (or with one that
// is not valid, as viewers treat it).
avifCropRect visible_rect(const avifImage* im) {
    avifCropRect rect{0, 0, im->width, im->height};
    if (!(im->transformFlags & AVIF_TRANSFORM_CLAP)) return rect;
    avifCropRect clap{};
    avifDiagnostics diag;
    if (avifCropRectConvertCleanApertureBox(&clap, &im->clap, im->width, im->height, im->yuvFormat, &diag))
        rect = clap;
    return rect;
}

// The rotation (irot: quarter turns anticlockwise) followed by the mirror (imir: mode 0 exchanges top and
// bottom, 1 left and right), as the EXIF orientation that turns the stored pixels the same way.
int orientation_of(const avifImage* im) {
    // [quarter turns][no mirror, top-bottom, left-right]
    static constexpr int kTable[4][3] = {{1, 4, 2}, {8, 5, 7}, {3, 2, 4}, {6, 7, 5}};
    const int turns = im->transformFlags & AVIF_TRANSFORM_IROT ? im->irot.angle & 3 : 0;
    const int mirror = im->transformFlags & AVIF_TRANSFORM_IMIR ? 1 + (im->imir.mode & 1) : 0;
    return kTable[turns][mirror];
}

Header header_of(const avifDecoder* d) {
    const avifImage* im = d->image;
    const avifCropRect rect = visible_rect(im);
    const auto [w, h] = upright_size(rect.width, rect.height, orientation_of(im));
    const bool deep = im->depth > 8, alpha = d->alphaPresent;
    return Header{w, h,
                  deep ? (alpha ? Layout::Rgba16 : Layout::Rgb16) : (alpha ? Layout::Rgba8 : Layout::Rgb8)};
}

// The visible part of the decoded planes (a view, nothing copied) converted into a new image of `layout`.
Result<Image> convert_visible(avifImage* im, Layout layout, const DecodeOptions& options) {
    const avifCropRect rect = visible_rect(im);
    std::unique_ptr<avifImage, ImageFree> view(avifImageCreateEmpty());
    if (!view) return fail(format_error(kName, "out of memory"));
    if (avifResult r = avifImageSetViewRect(view.get(), im, &rect); r != AVIF_RESULT_OK)
        return fail(format_error(kName, avifResultToString(r)));
    auto img = new_decoded_image(rect.width, rect.height, layout, options);
    if (!img) return img;
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, view.get());
    rgb.format = has_alpha(layout) ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
    rgb.depth = bytes_per_sample(layout) == 1 ? 8 : 16;
    rgb.alphaPremultiplied = AVIF_FALSE;  // libavif divides a premultiplied file's colour by its alpha
    rgb.pixels = img->data();
    rgb.rowBytes = static_cast<std::uint32_t>(img->row_bytes());
    if (avifResult r = avifImageYUVToRGB(view.get(), &rgb); r != AVIF_RESULT_OK)
        return fail(format_error(kName, avifResultToString(r)));
    return img;
}

}  // namespace

Result<Header> avif_header(Bytes data) {
    auto d = parse(data, AVIF_DEFAULT_IMAGE_SIZE_LIMIT, false);
    if (!d) return std::unexpected(d.error());
    return header_of(d->get());
}

Result<Image> avif_decode(Bytes data, const DecodeOptions& options) {
    // No picture of at least three bytes per pixel beyond the bound gets to the decoder: libavif and dav1d
    // are held to that many pixels; a file refused for it says so in our words.
    const auto pixels = static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(options.max_bytes / 3, 1, AVIF_DEFAULT_IMAGE_SIZE_LIMIT));
    auto d = parse(data, pixels, false);
    if (!d) {
        auto claimed = avif_header(data);
        std::uint64_t bytes = 0;
        if (claimed && (!image_byte_size(claimed->width, claimed->height, claimed->layout, bytes) ||
                        bytes > options.max_bytes))
            return fail(memory_limit_text());
        return std::unexpected(d.error());
    }
    const Header header = header_of(d->get());
    const int orientation = orientation_of((*d)->image);
    // A quarter turn makes one copy of the picture (orient); both exist for a moment.
    std::uint64_t bytes = 0;
    const std::uint64_t copies = swaps_sides(orientation) ? 2 : 1;
    if (!image_byte_size(header.width, header.height, header.layout, bytes) ||
        bytes > options.max_bytes / copies)
        return fail(memory_limit_text());
    if (avifResult r = avifDecoderNextImage(d->get()); r != AVIF_RESULT_OK)
        return fail(decode_text(d->get(), r));
    auto img = convert_visible((*d)->image, header.layout, options);
    d->reset();  // the decoded planes go before the turned copy is made
    if (!img || orientation == 1) return img;
    return orient(std::move(*img), orientation);
}

namespace {

// `turned`: whether the file turns its picture itself.
FileMetadata metadata_of(const avifImage* im, std::optional<bool> turned) {
    FileMetadata out;
    out.icc.assign(im->icc.data, im->icc.data + im->icc.size);
    out.exif = exif_without_mark(Bytes(im->exif.data, im->exif.size));
    // As in HEIC files: next to a rotation or mirror of the file's own, which the decoder applies, an EXIF
    // orientation is a stale copy; without one it counts, as in other formats.
    out.orientation = turned == std::optional<bool>(false) ? 0 : 1;
    return out;
}

}  // namespace

Result<FileMetadata> avif_metadata(Bytes data) {
    auto d = parse(data, AVIF_DEFAULT_IMAGE_SIZE_LIMIT, true);
    if (!d) return std::unexpected(d.error());
    return metadata_of((*d)->image, heif_primary_turned(data));
}

Result<Header> avif_header_file(int fd, std::uint64_t size) {
    auto d = parse_file(fd, size, false);
    if (!d) return std::unexpected(d.error());
    return header_of(d->get());
}

Result<FileMetadata> avif_metadata_file(int fd, std::uint64_t size) {
    auto d = parse_file(fd, size, true);
    if (!d) return std::unexpected(d.error());
    const auto meta = heif_meta_box(fd, size);
    return metadata_of((*d)->image, meta ? heif_primary_turned(*meta) : std::nullopt);
}

namespace {

struct EncodeSettings {
    int quantizer;
    int speed;
};

Result<Buffer> encode(const Image& img, EncodeSettings settings, const MetadataOut* meta) {
    if (img.empty()) return fail(encode_error(kName, "empty image"));
    auto converted = InLayout::of(img, has_alpha(img.layout()) ? Layout::Rgba8 : Layout::Rgb8);
    if (!converted) return std::unexpected(converted.error());
    const Image& src = **converted;

    std::unique_ptr<avifImage, ImageFree> image(
        avifImageCreate(src.width(), src.height(), 8, AVIF_PIXEL_FORMAT_YUV444));
    if (!image) return fail(encode_error(kName, "out of memory"));
    // Say what the samples are rather than leave readers to guess: sRGB primaries and transfer, BT.601
    // matrix (what avifImageRGBToYUV uses), full range.
    image->colorPrimaries = AVIF_COLOR_PRIMARIES_BT709;
    image->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_SRGB;
    image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT601;
    image->yuvRange = AVIF_RANGE_FULL;
    if (meta && !meta->icc.empty()) avifImageSetProfileICC(image.get(), meta->icc.data(), meta->icc.size());
    // libavif also turns the block's orientation into the file's own rotation and mirror, so viewers that
    // ignore EXIF in AVIF files (browsers) show the picture as the block says.
    if (meta && !meta->exif.empty())
        avifImageSetMetadataExif(image.get(), meta->exif.data(), meta->exif.size());

    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image.get());
    rgb.format = src.layout() == Layout::Rgba8 ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
    rgb.pixels = const_cast<std::uint8_t*>(src.data());  // only read
    rgb.rowBytes = static_cast<std::uint32_t>(src.row_bytes());
    if (avifResult r = avifImageRGBToYUV(image.get(), &rgb); r != AVIF_RESULT_OK)
        return fail(encode_error(kName, avifResultToString(r)));

    std::unique_ptr<avifEncoder, EncoderFree> encoder(avifEncoderCreate());
    if (!encoder) return fail(encode_error(kName, "out of memory"));
    encoder->speed = settings.speed;
    encoder->minQuantizer = settings.quantizer;
    encoder->maxQuantizer = settings.quantizer;
    encoder->minQuantizerAlpha = AVIF_QUANTIZER_LOSSLESS;
    encoder->maxQuantizerAlpha = AVIF_QUANTIZER_LOSSLESS;
    encoder->maxThreads = 2;
    encoder->autoTiling = AVIF_TRUE;

    RWData out;
    if (avifResult r = avifEncoderWrite(encoder.get(), image.get(), &out.d); r != AVIF_RESULT_OK) {
        std::string why = avifResultToString(r);
        if (encoder->diag.error[0]) why += std::string(": ") + encoder->diag.error;
        return fail(encode_error(kName, why));
    }
    return Buffer(out.d.data, out.d.data + out.d.size);
}

}  // namespace

Result<Buffer> avif_encode(const Image& img) {
    return encode(img, {kQuantizer, kSpeed}, nullptr);
}

Result<Buffer> avif_encode_with(const Image& img, const MetadataOut* meta) {
    return encode(img, {kQuantizer, kSpeed}, meta);
}

Result<Buffer> avif_encode_quantizer(const Image& img, int quantizer, const MetadataOut* meta) {
    return encode(img, {std::clamp(quantizer, AVIF_QUANTIZER_LOSSLESS, AVIF_QUANTIZER_WORST_QUALITY), kSpeed},
                  meta);
}

}  // namespace vellumo::codecs
