// JPEG XL through libjxl: bare codestreams and containers, the first frame of an animation. Pixels as stored:
// the orientation in the header is reported by jxl_metadata and applied only under the upright switch, like
// an EXIF orientation elsewhere. 8-bit samples stay 8-bit, deeper integer samples become 16-bit,
// floating-point ones 32-bit float (grey ones as RGB, which has a float layout).
#include <jxl/decode.h>
#include <jxl/encode.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "imaging/codecs/codec.hpp"
#include "imaging/codecs/heif_boxes.hpp"
#include "imaging/convert.hpp"
#include "imaging/metadata.hpp"

namespace vellumo::codecs {
namespace {

constexpr std::string_view kName = "JPEG XL";

// The generic writer's butteraugli distance: libjxl's "visually lossless" default for photographs.
constexpr float kGenericDistance = 1.0f;
// Encoder effort 1..9. A 12 MP photo at distance 2.35 (reduce's default quality) took 3.8 s of CPU at effort
// 7 (libjxl's default), 3.0 s at 5 and 1.5 s at 3 (cjxl 0.7, two threads, 2026-12-17): about two seconds on
// two cores at 7, whose files also come closest to the distance asked for (lower efforts undershoot it).
constexpr int kEffort = 7;

struct DecoderFree {
    void operator()(JxlDecoder* d) const { JxlDecoderDestroy(d); }
};
struct EncoderFree {
    void operator()(JxlEncoder* e) const { JxlEncoderDestroy(e); }
};
using DecoderPtr = std::unique_ptr<JxlDecoder, DecoderFree>;

// libjxl's parallel loops on the worker pool: inside a batch they share the pool's threads (TBB nests without
// starting more), elsewhere they use all of them. Each call runs on a pool slot, whose index is unique among
// the threads running at once, as libjxl's per-thread storage needs.
JxlParallelRetCode pool_runner(void*, void* opaque, JxlParallelRunInit init, JxlParallelRunFunction func,
                               std::uint32_t start, std::uint32_t end) {
    const int threads = std::max(1, tbb::this_task_arena::max_concurrency());
    if (const JxlParallelRetCode r = init(opaque, static_cast<std::size_t>(threads)); r != 0) return r;
    tbb::parallel_for(start, end, [&](std::uint32_t i) {
        const int slot = tbb::this_task_arena::current_thread_index();
        func(opaque, i, static_cast<std::size_t>(std::clamp(slot, 0, threads - 1)));
    });
    return 0;
}

constexpr JxlEndianness kNative =
    std::endian::native == std::endian::little ? JXL_LITTLE_ENDIAN : JXL_BIG_ENDIAN;

// The layout of the stored picture, and the pixel format libjxl fills it in.
Layout layout_of(const JxlBasicInfo& info) {
    const unsigned ch = (info.num_color_channels == 1 ? 1 : 3) + (info.alpha_bits > 0 ? 1 : 0);
    SampleType type = SampleType::U8;
    if (info.exponent_bits_per_sample > 0)
        type = SampleType::F32;
    else if (info.bits_per_sample > 8)
        type = SampleType::U16;
    Layout out = Layout::Rgb8;
    if (!make_layout(type, ch, out)) make_layout(type, ch < 3 ? ch + 2 : ch, out);  // float grey as RGB
    return out;
}

JxlPixelFormat pixel_format(Layout layout) {
    const JxlDataType type = sample_type(layout) == SampleType::U8    ? JXL_TYPE_UINT8
                             : sample_type(layout) == SampleType::U16 ? JXL_TYPE_UINT16
                                                                      : JXL_TYPE_FLOAT;
    return JxlPixelFormat{channels(layout), type, kNative, 0};
}

Result<Header> header_from(const JxlBasicInfo& info) {
    if (info.xsize == 0 || info.ysize == 0) return fail(format_error(kName, "invalid image size"));
    return Header{info.xsize, info.ysize, layout_of(info)};
}

// A decoder over the whole of `data` with the settings every reader here shares; `events` are the ones the
// caller handles.
Result<DecoderPtr> start(Bytes data, int events, bool whole) {
    DecoderPtr d(JxlDecoderCreate(nullptr));
    if (!d) return fail(format_error(kName, "out of memory"));
    if (JxlDecoderSubscribeEvents(d.get(), events) != JXL_DEC_SUCCESS ||
        JxlDecoderSetKeepOrientation(d.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetUnpremultiplyAlpha(d.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetParallelRunner(d.get(), pool_runner, nullptr) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(d.get(), data.data(), data.size()) != JXL_DEC_SUCCESS)
        return fail(format_error(kName, "the decoder could not be set up"));
    if (whole) JxlDecoderCloseInput(d.get());
    return d;
}

std::string status_error(JxlDecoderStatus s) {
    return format_error(kName, s == JXL_DEC_NEED_MORE_INPUT ? "not enough data (truncated file)"
                                                            : "invalid or unsupported file");
}

// For a lossy (XYB) picture whose original profile is an ICC one, libjxl would give linear-light samples,
// which 8 and 16 bits cannot hold without banding: ask for sRGB. Pictures in a profile libjxl names are
// given in it, lossless ones in their own.
void prefer_srgb(JxlDecoder* d, const JxlBasicInfo& info) {
    if (info.uses_original_profile) return;
    if (JxlDecoderGetColorAsEncodedProfile(d, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, nullptr) ==
        JXL_DEC_SUCCESS)
        return;
    JxlColorEncoding srgb;
    JxlColorEncodingSetToSRGB(&srgb, info.num_color_channels == 1 ? JXL_TRUE : JXL_FALSE);
    JxlDecoderSetPreferredColorProfile(d, &srgb);
}

bool is_srgb(const JxlColorEncoding& c) {
    return c.white_point == JXL_WHITE_POINT_D65 && c.transfer_function == JXL_TRANSFER_FUNCTION_SRGB &&
           (c.color_space == JXL_COLOR_SPACE_GRAY ||
            (c.color_space == JXL_COLOR_SPACE_RGB && c.primaries == JXL_PRIMARIES_SRGB));
}

// The profile of the samples the decoder gives; none for sRGB, which a result need not carry.
Buffer data_profile(const JxlDecoder* d) {
    JxlColorEncoding enc;
    if (JxlDecoderGetColorAsEncodedProfile(d, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &enc) ==
            JXL_DEC_SUCCESS &&
        is_srgb(enc))
        return {};
    std::size_t size = 0;
    if (JxlDecoderGetICCProfileSize(d, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) != JXL_DEC_SUCCESS ||
        size == 0)
        return {};
    Buffer icc(size);
    if (JxlDecoderGetColorAsICCProfile(d, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, icc.data(), size) !=
        JXL_DEC_SUCCESS)
        return {};
    return icc;
}

bool is_box(const JxlDecoder* d, const char* type) {
    JxlBoxType t;
    return JxlDecoderGetBoxType(const_cast<JxlDecoder*>(d), t, JXL_TRUE) == JXL_DEC_SUCCESS &&
           std::memcmp(t, type, 4) == 0;
}

// The EXIF box's payload (the offset of the TIFF header, then the block), read by growing a buffer as the
// decoder asks. Payloads beyond the metadata allowance are refused.
class BoxReader {
  public:
    static constexpr std::size_t kMaxBytes = 16u << 20;

    bool start(JxlDecoder* d) {
        data_.resize(64 * 1024);
        used_ = 0;
        return JxlDecoderSetBoxBuffer(d, data_.data(), data_.size()) == JXL_DEC_SUCCESS;
    }
    // On JXL_DEC_BOX_NEED_MORE_OUTPUT.
    bool grow(JxlDecoder* d) {
        used_ = data_.size() - JxlDecoderReleaseBoxBuffer(d);
        if (data_.size() >= kMaxBytes) return false;
        data_.resize(data_.size() * 2);
        return JxlDecoderSetBoxBuffer(d, data_.data() + used_, data_.size() - used_) == JXL_DEC_SUCCESS;
    }
    Buffer finish(JxlDecoder* d) {
        data_.resize(data_.size() - JxlDecoderReleaseBoxBuffer(d));
        return std::move(data_);
    }

  private:
    Buffer data_;
    std::size_t used_ = 0;
};

}  // namespace

bool jxl_signature(Bytes head) {
    static constexpr std::uint8_t kContainer[] = {0, 0, 0, 0x0c, 'J', 'X', 'L', ' ', 0x0d, 0x0a, 0x87, 0x0a};
    if (head.size() >= sizeof kContainer && std::memcmp(head.data(), kContainer, sizeof kContainer) == 0)
        return true;
    return head.size() >= 2 && head[0] == 0xff && head[1] == 0x0a;  // a bare codestream
}

Result<Header> jxl_header(Bytes data) {
    auto d = start(data, JXL_DEC_BASIC_INFO, false);
    if (!d) return std::unexpected(d.error());
    const JxlDecoderStatus s = JxlDecoderProcessInput(d->get());
    if (s != JXL_DEC_BASIC_INFO) return fail(status_error(s));
    JxlBasicInfo info;
    if (JxlDecoderGetBasicInfo(d->get(), &info) != JXL_DEC_SUCCESS)
        return fail(format_error(kName, "invalid header"));
    return header_from(info);
}

Result<Image> jxl_decode(Bytes data, const DecodeOptions& options) {
    auto d = start(data, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE, true);
    if (!d) return std::unexpected(d.error());
    JxlDecoder* dec = d->get();
    JxlBasicInfo info{};
    Image img;
    for (;;) {
        const JxlDecoderStatus s = JxlDecoderProcessInput(dec);
        if (s == JXL_DEC_BASIC_INFO) {
            if (JxlDecoderGetBasicInfo(dec, &info) != JXL_DEC_SUCCESS)
                return fail(format_error(kName, "invalid header"));
            auto header = header_from(info);
            if (!header) return std::unexpected(header.error());
            // libjxl's own working buffers are not counted: they are the library's, and freed when it ends.
            auto made = new_decoded_image(header->width, header->height, header->layout, options);
            if (!made) return made;
            img = std::move(*made);
        } else if (s == JXL_DEC_COLOR_ENCODING) {
            prefer_srgb(dec, info);
        } else if (s == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            const JxlPixelFormat format = pixel_format(img.layout());
            std::size_t size = 0;
            if (JxlDecoderImageOutBufferSize(dec, &format, &size) != JXL_DEC_SUCCESS ||
                size != img.byte_size() ||
                JxlDecoderSetImageOutBuffer(dec, &format, img.data(), img.byte_size()) != JXL_DEC_SUCCESS)
                return fail(format_error(kName, "the image buffer does not fit the picture"));
        } else if (s == JXL_DEC_FULL_IMAGE) {
            return img;  // the first frame; later ones of an animation are not read
        } else {
            return fail(status_error(s));
        }
    }
}

Result<FileMetadata> jxl_metadata(Bytes data) {
    auto d = start(data, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_BOX, true);
    if (!d) return std::unexpected(d.error());
    JxlDecoder* dec = d->get();
    JxlDecoderSetDecompressBoxes(dec, JXL_TRUE);  // "brob" boxes hold Brotli-compressed metadata
    JxlBasicInfo info{};
    FileMetadata out;
    BoxReader exif;
    bool in_exif = false, have_exif = false;
    for (;;) {
        const JxlDecoderStatus s = JxlDecoderProcessInput(dec);
        if (in_exif && s != JXL_DEC_BOX_NEED_MORE_OUTPUT) {
            out.exif = exif_without_mark(exif_box_block(exif.finish(dec)));
            in_exif = false;
            have_exif = true;
        }
        if (s == JXL_DEC_BASIC_INFO) {
            if (JxlDecoderGetBasicInfo(dec, &info) != JXL_DEC_SUCCESS)
                return fail(format_error(kName, "invalid header"));
            out.orientation = static_cast<int>(info.orientation);
        } else if (s == JXL_DEC_COLOR_ENCODING) {
            prefer_srgb(dec, info);
            out.icc = data_profile(dec);
        } else if (s == JXL_DEC_BOX) {
            if (!have_exif && is_box(dec, "Exif")) {
                if (!exif.start(dec)) return fail(format_error(kName, "the EXIF box cannot be read"));
                in_exif = true;
            }
        } else if (s == JXL_DEC_BOX_NEED_MORE_OUTPUT) {
            if (!exif.grow(dec)) return fail(format_error(kName, "the EXIF box is too large"));
        } else if (s == JXL_DEC_SUCCESS) {
            return out;
        } else {
            return fail(status_error(s));
        }
    }
}

namespace {

// The samples libjxl takes for an image: its own layout where the format has one (8 or 16-bit integers,
// 32-bit floats; grey and alpha kept).
struct EncoderInput {
    JxlBasicInfo info;
    JxlPixelFormat format;
};

EncoderInput encoder_input(const Image& img, int orientation) {
    EncoderInput in{};
    JxlEncoderInitBasicInfo(&in.info);
    in.info.xsize = img.width();
    in.info.ysize = img.height();
    const SampleType type = sample_type(img.layout());
    in.info.bits_per_sample = type == SampleType::U8 ? 8 : type == SampleType::U16 ? 16 : 32;
    in.info.exponent_bits_per_sample = type == SampleType::F32 ? 8 : 0;
    in.info.num_color_channels = is_grey(img.layout()) ? 1 : 3;
    if (has_alpha(img.layout())) {
        in.info.num_extra_channels = 1;
        in.info.alpha_bits = in.info.bits_per_sample;
        in.info.alpha_exponent_bits = in.info.exponent_bits_per_sample;
    }
    in.info.uses_original_profile = JXL_FALSE;  // lossy: the encoder works in XYB
    in.info.orientation = static_cast<JxlOrientation>(orientation);
    in.format = pixel_format(img.layout());
    return in;
}

Status set_colour(JxlEncoder* enc, const Image& img, const MetadataOut* meta) {
    const unsigned components = is_grey(img.layout()) ? 1 : 3;
    if (meta && icc_matches_components(meta->icc, components) &&
        JxlEncoderSetICCProfile(enc, meta->icc.data(), meta->icc.size()) == JXL_ENC_SUCCESS)
        return {};
    JxlColorEncoding srgb;
    JxlColorEncodingSetToSRGB(&srgb, components == 1 ? JXL_TRUE : JXL_FALSE);
    if (JxlEncoderSetColorEncoding(enc, &srgb) != JXL_ENC_SUCCESS)
        return fail(encode_error(kName, "the colour encoding was refused"));
    return {};
}

Status add_exif(JxlEncoder* enc, Bytes exif) {
    // An 'Exif' box starts with the offset of the TIFF header behind it (here none).
    Buffer box = {0, 0, 0, 0};
    box.insert(box.end(), exif.begin(), exif.end());
    if (JxlEncoderUseBoxes(enc) != JXL_ENC_SUCCESS ||
        JxlEncoderAddBox(enc, "Exif", box.data(), box.size(), JXL_FALSE) != JXL_ENC_SUCCESS)
        return fail(encode_error(kName, "the EXIF block could not be added"));
    return {};
}

Result<Buffer> collect_output(JxlEncoder* enc) {
    Buffer out(64 * 1024);
    std::size_t used = 0;
    for (;;) {
        std::uint8_t* next = out.data() + used;
        std::size_t avail = out.size() - used;
        const JxlEncoderStatus s = JxlEncoderProcessOutput(enc, &next, &avail);
        used = static_cast<std::size_t>(next - out.data());
        if (s == JXL_ENC_SUCCESS) {
            out.resize(used);
            return out;
        }
        if (s != JXL_ENC_NEED_MORE_OUTPUT)
            return fail(encode_error(kName, "encoder error " + std::to_string(JxlEncoderGetError(enc))));
        out.resize(out.size() * 2);
    }
}

}  // namespace

Result<Buffer> jxl_encode_distance(const Image& img, float distance, const MetadataOut* meta) {
    if (img.empty()) return fail(encode_error(kName, "empty image"));
    std::unique_ptr<JxlEncoder, EncoderFree> enc(JxlEncoderCreate(nullptr));
    if (!enc) return fail(encode_error(kName, "out of memory"));
    const bool with_exif = meta && !meta->exif.empty();
    // A kept EXIF orientation goes into the header too: JPEG XL viewers follow the header, not the block.
    const EncoderInput in = encoder_input(img, with_exif ? exif_orientation(meta->exif) : 1);
    if (JxlEncoderSetParallelRunner(enc.get(), pool_runner, nullptr) != JXL_ENC_SUCCESS ||
        JxlEncoderSetBasicInfo(enc.get(), &in.info) != JXL_ENC_SUCCESS)
        return fail(encode_error(kName, "the image header was refused"));
    if (in.info.num_extra_channels) {
        JxlExtraChannelInfo alpha;
        JxlEncoderInitExtraChannelInfo(JXL_CHANNEL_ALPHA, &alpha);
        alpha.bits_per_sample = in.info.alpha_bits;
        alpha.exponent_bits_per_sample = in.info.alpha_exponent_bits;
        if (JxlEncoderSetExtraChannelInfo(enc.get(), 0, &alpha) != JXL_ENC_SUCCESS)
            return fail(encode_error(kName, "the alpha channel was refused"));
    }
    if (auto ok = set_colour(enc.get(), img, meta); !ok) return std::unexpected(ok.error());
    if (with_exif)
        if (auto ok = add_exif(enc.get(), meta->exif); !ok) return std::unexpected(ok.error());
    JxlEncoderFrameSettings* frame = JxlEncoderFrameSettingsCreate(enc.get(), nullptr);
    if (!frame || JxlEncoderSetFrameDistance(frame, std::clamp(distance, 0.1f, 25.0f)) != JXL_ENC_SUCCESS ||
        JxlEncoderFrameSettingsSetOption(frame, JXL_ENC_FRAME_SETTING_EFFORT, kEffort) != JXL_ENC_SUCCESS)
        return fail(encode_error(kName, "the frame settings were refused"));
    if (JxlEncoderAddImageFrame(frame, &in.format, img.data(), img.byte_size()) != JXL_ENC_SUCCESS)
        return fail(encode_error(kName, "encoder error " + std::to_string(JxlEncoderGetError(enc.get()))));
    JxlEncoderCloseInput(enc.get());
    try {
        return collect_output(enc.get());
    } catch (const std::bad_alloc&) {
        return fail(memory_limit_text());
    }
}

Result<Buffer> jxl_encode(const Image& img) {
    return jxl_encode_distance(img, kGenericDistance);
}

Result<Buffer> jxl_encode_with(const Image& img, const MetadataOut* meta) {
    return jxl_encode_distance(img, kGenericDistance, meta);
}

}  // namespace vellumo::codecs
