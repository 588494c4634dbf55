// AVIF writing through libavif (reading AVIF is not offered). The image goes in as 8-bit RGB or RGBA,
// becomes full-range YUV 4:4:4 and is coded by whichever AV1 encoder libavif was built with (libaom on
// Debian; rav1e and SVT-AV1 are there too).
#include <avif/avif.h>

#include <cstring>
#include <memory>

#include "imaging/codecs/codec.hpp"
#include "imaging/convert.hpp"

namespace vellumo::codecs {
namespace {

// Quantizer 0..63 (lower is better). 18 is roughly what libavif's later "quality" scale calls 70-75: no
// visible blocking or banding on photos at a fraction of the JPEG size. Alpha stays lossless.
constexpr int kQuantizer = 18;
// 0 (slowest) .. 10 (fastest). At 8 libaom spends about 3 CPU seconds on a 12 MP photo (wall time less with
// two threads); speed 6 took more than twice as long for 3 % fewer bytes.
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
    if (head.size() < 12 || std::memcmp(head.data() + 4, "ftyp", 4) != 0) return false;
    return std::memcmp(head.data() + 8, "avif", 4) == 0 || std::memcmp(head.data() + 8, "avis", 4) == 0;
}

Result<Buffer> avif_encode(const Image& img) {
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

    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image.get());
    rgb.format = src.layout() == Layout::Rgba8 ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
    rgb.pixels = const_cast<std::uint8_t*>(src.data());  // only read
    rgb.rowBytes = static_cast<std::uint32_t>(src.row_bytes());
    if (avifResult r = avifImageRGBToYUV(image.get(), &rgb); r != AVIF_RESULT_OK)
        return fail(encode_error(kName, avifResultToString(r)));

    std::unique_ptr<avifEncoder, EncoderFree> encoder(avifEncoderCreate());
    if (!encoder) return fail(encode_error(kName, "out of memory"));
    encoder->speed = kSpeed;
    encoder->minQuantizer = kQuantizer;
    encoder->maxQuantizer = kQuantizer;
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

}  // namespace vellumo::codecs
