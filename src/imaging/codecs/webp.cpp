// WebP through libwebp. Stills decode straight into our buffer (Rgba8 with alpha, Rgb8 without); animations
// give their first frame composed on the canvas (Rgba8, canvas size). The generic writer is lossless; reduce
// writes lossy WebP at a quality through the advanced interface.
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "imaging/codecs/codec.hpp"
#include "imaging/convert.hpp"

namespace vellumo::codecs {
namespace {

// Reads and writes WebP files through libwebp's simple decoder, animation decoder, encoder and mux
// interfaces. features() is the shared first step for webp_header and webp_decode: it checks the
// bitstream header and size, and layout_of then picks the layout from its flags, so a header and a
// later decode of the same bytes agree. Stills decode into a preallocated image, while animations
// go through decode_first_frame, which copies the composed canvas. Both encoders collect output in
// a WebPMemoryWriter and copy it into a Buffer before the writer is cleared. The metadata
// functions read or set ICCP and EXIF chunks on files that are already encoded.
constexpr std::string_view kName = "WebP";

// Maps a decoder status to the reason text passed to format_error; a value outside the listed
// enumerators falls through to "unknown error".
const char* status_text(VP8StatusCode s) {
    switch (s) {
        case VP8_STATUS_OK:
            return "ok";
        case VP8_STATUS_OUT_OF_MEMORY:
            return "out of memory";
        case VP8_STATUS_INVALID_PARAM:
            return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR:
            return "invalid bitstream";
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return "unsupported feature";
        case VP8_STATUS_SUSPENDED:
            return "decoding suspended";
        case VP8_STATUS_USER_ABORT:
            return "decoding aborted";
        case VP8_STATUS_NOT_ENOUGH_DATA:
            return "not enough data (truncated file)";
    }
    return "unknown error";
}

// Gives full messages for encoder error codes, used by the lossy writer and webp_lossy_fits; any
// code not listed, VP8_ENC_OK included, gives the generic message.
std::string webp_error_text(WebPEncodingError code) {
    switch (code) {
        case VP8_ENC_ERROR_OUT_OF_MEMORY:
            return "WebP encoding failed: out of memory";
        case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
            return "WebP encoding failed: out of memory while writing";
        case VP8_ENC_ERROR_NULL_PARAMETER:
            return "WebP encoding failed: missing parameter";
        case VP8_ENC_ERROR_INVALID_CONFIGURATION:
            return "WebP encoding failed: invalid configuration";
        case VP8_ENC_ERROR_BAD_DIMENSION:
            return "WebP encoding failed: image dimensions out of range (at most 16383 × 16383 pixels)";
        case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
            return "WebP encoding failed: first partition above 512 KiB";
        case VP8_ENC_ERROR_PARTITION_OVERFLOW:
            return "WebP encoding failed: partition above 16 MiB";
        case VP8_ENC_ERROR_BAD_WRITE:
            return "WebP encoding failed: output could not be written";
        case VP8_ENC_ERROR_FILE_TOO_BIG:
            return "WebP encoding failed: file above 4 GiB";
        case VP8_ENC_ERROR_USER_ABORT:
            return "WebP encoding failed: aborted";
        default:
            return "WebP encoding failed";
    }
}

// Reads only the bitstream header, not pixels. A successful status with a zero or negative side is
// still rejected, so callers can cast width and height to uint32 without wrapping.
Result<WebPBitstreamFeatures> features(Bytes data) {
    WebPBitstreamFeatures f{};
    const VP8StatusCode s = WebPGetFeatures(data.data(), data.size(), &f);
    if (s != VP8_STATUS_OK) return fail(format_error(kName, status_text(s)));
    if (f.width <= 0 || f.height <= 0) return fail(format_error(kName, "invalid image size"));
    return f;
}

// Animations always get Rgba8 because the composed canvas is decoded as RGBA whatever the alpha
// flag says; for stills the flag decides, e.g. an opaque still gives Rgb8, three bytes a pixel.
Layout layout_of(const WebPBitstreamFeatures& f) {
    return f.has_animation || f.has_alpha ? Layout::Rgba8 : Layout::Rgb8;
}

// Lets unique_ptr delete the animation decoder on every return from decode_first_frame.
struct AnimFree {
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

// Fills the canvas allocated by webp_decode with the first composed frame. The decoder's canvas
// size must equal the size features() reported, because the memcpy copies canvas.byte_size() bytes
// from a frame the decoder sized by its own canvas; a mismatch is reported instead of copied.
Result<Image> decode_first_frame(Bytes data, Image&& canvas) {
    WebPAnimDecoderOptions opts;
    if (!WebPAnimDecoderOptionsInit(&opts)) return fail(format_error(kName, "library version mismatch"));
    // MODE_RGBA matches the Rgba8 layout that layout_of gives every animation.
    opts.color_mode = MODE_RGBA;
    opts.use_threads = 0;  // callers already run one decode per worker
    const WebPData wd{data.data(), data.size()};
    std::unique_ptr<WebPAnimDecoder, AnimFree> dec(WebPAnimDecoderNew(&wd, &opts));
    if (!dec) return fail(format_error(kName, "invalid animation"));
    WebPAnimInfo info{};
    if (!WebPAnimDecoderGetInfo(dec.get(), &info) || info.canvas_width != canvas.width() ||
        info.canvas_height != canvas.height())
        return fail(format_error(kName, "inconsistent canvas size"));
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    // Only the first frame is pulled and its timestamp is ignored. The frame memory belongs to the
    // decoder, so it is copied before dec is destroyed on return.
    if (!WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp) || !frame)
        return fail(format_error(kName, "the first frame could not be decoded"));
    std::memcpy(canvas.data(), frame, canvas.byte_size());
    return std::move(canvas);
}

}  // namespace

// Checks the RIFF tag at offset 0 and the WEBP form type at offset 8; the four size bytes between
// are not checked, and fewer than 12 bytes never match.
bool webp_signature(Bytes head) {
    return head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
           std::memcmp(head.data() + 8, "WEBP", 4) == 0;
}

// Builds the header from features alone, with the same layout rule webp_decode uses.
Result<Header> webp_header(Bytes data) {
    auto f = features(data);
    if (!f) return std::unexpected(f.error());
    return Header{static_cast<std::uint32_t>(f->width), static_cast<std::uint32_t>(f->height), layout_of(*f)};
}

Result<Image> webp_decode(Bytes data, const DecodeOptions& options) {
    auto f = features(data);
    if (!f) return std::unexpected(f.error());
    // For an animation this is the canvas; checking it first also bounds the animation decoder's own
    // canvases, which are the same size.
    auto img = new_decoded_image(static_cast<std::uint32_t>(f->width), static_cast<std::uint32_t>(f->height),
                                 layout_of(*f), options);
    // Passes on the failure from new_decoded_image unchanged.
    if (!img) return img;
    if (f->has_animation) return decode_first_frame(data, std::move(*img));

    // External memory with the image's stride and byte size makes libwebp write rows straight into
    // img instead of allocating its own buffer.
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return fail(format_error(kName, "library version mismatch"));
    // The colourspace has to follow the layout chosen above so that bytes per pixel match
    // row_bytes.
    config.output.colorspace = img->layout() == Layout::Rgba8 ? MODE_RGBA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = img->data();
    config.output.u.RGBA.stride = static_cast<int>(img->row_bytes());
    config.output.u.RGBA.size = img->byte_size();
    const VP8StatusCode s = WebPDecode(data.data(), data.size(), &config);
    WebPFreeDecBuffer(&config.output);  // frees nothing of ours; releases any internal state
    if (s != VP8_STATUS_OK) return fail(format_error(kName, status_text(s)));
    // Rejects a bitstream whose decoded size differs from the header features() read.
    if (config.output.width != f->width || config.output.height != f->height)
        return fail(format_error(kName, "inconsistent image size"));
    return img;
}

// Images with alpha are converted to Rgba8 and others to Rgb8, then encoded losslessly. The side
// check comes before conversion so an oversized image is never converted.
Result<Buffer> webp_encode(const Image& img) {
    if (img.empty()) return fail(encode_error(kName, "empty image"));
    if (img.width() > WEBP_MAX_DIMENSION || img.height() > WEBP_MAX_DIMENSION)
        return fail(
            encode_error(kName, "image too large: the sides of a WebP image are limited to 16383 pixels"));
    // src refers into converted, so it stays valid only while converted lives, which is to the end
    // of the function.
    auto converted = InLayout::of(img, has_alpha(img.layout()) ? Layout::Rgba8 : Layout::Rgb8);
    if (!converted) return std::unexpected(converted.error());
    const Image& src = **converted;
    // The advanced interface rather than WebPEncodeLosslessRGB/RGBA: those (libwebp before 1.3) rewrite the
    // colour of fully transparent pixels to compress better, and lossless here means every sample kept.
    WebPConfig config;
    if (!WebPConfigInit(&config)) return fail(encode_error(kName, "library version mismatch"));
    config.lossless = 1;
    config.exact = 1;
    WebPPicture pic;
    if (!WebPPictureInit(&pic)) return fail(encode_error(kName, "library version mismatch"));
    // The lossless encoder works on ARGB pixels, so the picture is held in that form.
    pic.use_argb = 1;
    pic.width = static_cast<int>(src.width());
    pic.height = static_cast<int>(src.height());
    const int stride = static_cast<int>(src.row_bytes());
    const int imported = src.layout() == Layout::Rgba8 ? WebPPictureImportRGBA(&pic, src.data(), stride)
                                                       : WebPPictureImportRGB(&pic, src.data(), stride);
    // From here on every return frees the picture's pixel memory, including the failed-import
    // return just below.
    std::unique_ptr<WebPPicture, decltype(&WebPPictureFree)> owned_pic(&pic, &WebPPictureFree);
    if (!imported) return fail(encode_error(kName, "out of memory"));
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    // Clears the collected output on every return; the result Buffer is copied out before that
    // happens.
    std::unique_ptr<WebPMemoryWriter, decltype(&WebPMemoryWriterClear)> owned_out(&writer,
                                                                                  &WebPMemoryWriterClear);
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &writer;
    if (!WebPEncode(&config, &pic))
        return fail(encode_error(kName, "encoder error " + std::to_string(pic.error_code)));
    return Buffer(writer.mem, writer.mem + writer.size);
}

// Lets callers reject an image for the lossy writer before building its input; only the side limit
// is checked, e.g. 16384 × 10 fails and 16383 × 16383 passes.
Status webp_lossy_fits(std::uint32_t w, std::uint32_t h) {
    if (w > WEBP_MAX_DIMENSION || h > WEBP_MAX_DIMENSION)
        return fail(webp_error_text(VP8_ENC_ERROR_BAD_DIMENSION));
    return {};
}

// Takes the image by value so its pixels can be released once the picture holds its own copy,
// before encoding starts. Only Rgba8 and Rgb8 are accepted; nothing is converted here.
Result<Buffer> webp_encode_lossy(Image img, int quality) {
    const bool alpha = img.layout() == Layout::Rgba8;
    if (!alpha && img.layout() != Layout::Rgb8) return fail(unsupported_layout(kName, img.layout()));
    // The picture's size fields are ints; beyond that the format's own limit has long been passed.
    if (img.width() > 0x7fffffffu / 4 || img.height() > 0x7fffffffu)
        return fail(webp_error_text(VP8_ENC_ERROR_BAD_DIMENSION));

    WebPConfig config;
    if (!WebPConfigInit(&config)) return fail("WebP encoding failed: library version mismatch");
    config.lossless = 0;
    // quality is passed on unchanged; WebPValidateConfig below rejects a value outside the
    // encoder's range, reported as an invalid configuration.
    config.quality = static_cast<float>(quality);
    // Compresses the alpha plane losslessly; it has an effect only when the picture has alpha.
    config.alpha_compression = 1;

    WebPPicture picture;
    if (!WebPPictureInit(&picture)) return fail("WebP encoding failed: library version mismatch");
    // RGB goes straight into the encoder's YUV planes; RGBA is held as ARGB first, which the encoder converts
    // again. For an opaque picture both give the same file, and RGB's way took 23 % less time.
    picture.use_argb = alpha ? 1 : 0;
    picture.width = static_cast<int>(img.width());
    picture.height = static_cast<int>(img.height());

    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    // Every way out releases the picture and the collected bytes.
    struct Release {
        WebPPicture* picture;
        WebPMemoryWriter* writer;
        ~Release() {
            WebPPictureFree(picture);
            WebPMemoryWriterClear(writer);
        }
    } release{&picture, &writer};

    const int stride = static_cast<int>(img.row_bytes());
    if (!(alpha ? WebPPictureImportRGBA(&picture, img.data(), stride)
                : WebPPictureImportRGB(&picture, img.data(), stride)))
        return fail(webp_error_text(picture.error_code));
    img = Image{};  // the picture has its own copy now
    if (!WebPValidateConfig(&config)) return fail(webp_error_text(VP8_ENC_ERROR_INVALID_CONFIGURATION));
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    if (!WebPEncode(&config, &picture)) return fail(webp_error_text(picture.error_code));
    // The output copy can fail to allocate; bad_alloc becomes the shared memory-limit message
    // instead of escaping the function.
    try {
        return Buffer(writer.mem, writer.mem + writer.size);
    } catch (const std::bad_alloc&) {
        return fail(memory_limit_text());
    }
}

namespace {

// Deleters so unique_ptr releases the demuxer and mux on every return.
struct DemuxFree {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct MuxFree {
    void operator()(WebPMux* m) const { WebPMuxDelete(m); }
};

// Copies the first chunk with the given tag, or returns an empty buffer when there is none; the
// copy is taken before the iterator is released.
Buffer chunk_bytes(WebPDemuxer* d, const char fourcc[4]) {
    WebPChunkIterator it;
    if (!WebPDemuxGetChunk(d, fourcc, 1, &it)) return {};
    Buffer out(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
    WebPDemuxReleaseChunkIterator(&it);
    return out;
}

}  // namespace

// Reads ICC and EXIF without decoding pixels; a missing chunk leaves its field empty, and only an
// unreadable container fails. EXIF goes through exif_without_mark before it is stored.
Result<FileMetadata> webp_metadata(Bytes data) {
    const WebPData whole{data.data(), data.size()};
    std::unique_ptr<WebPDemuxer, DemuxFree> demux(WebPDemux(&whole));
    if (!demux) return fail(format_error(kName, "the container cannot be read"));
    FileMetadata out;
    out.icc = chunk_bytes(demux.get(), "ICCP");
    out.exif = exif_without_mark(chunk_bytes(demux.get(), "EXIF"));
    return out;
}

Result<Buffer> webp_with_metadata(Bytes webp, const MetadataOut& meta) {
    // With no metadata the input comes back as a plain copy, skipping the mux round trip.
    if (meta.icc.empty() && meta.exif.empty()) return Buffer(webp.begin(), webp.end());
    const WebPData in{webp.data(), webp.size()};
    // Last argument 0 makes the mux refer to webp's bytes rather than copy them, so webp must
    // outlive the mux, which it does within this call.
    std::unique_ptr<WebPMux, MuxFree> mux(WebPMuxCreate(&in, 0));
    if (!mux) return fail("WebP encoding failed: the metadata could not be added");
    // The chunks are copied into the mux (last argument 1), so the spans need not outlive it.
    const WebPData icc{meta.icc.data(), meta.icc.size()}, exif{meta.exif.data(), meta.exif.size()};
    if ((!meta.icc.empty() && WebPMuxSetChunk(mux.get(), "ICCP", &icc, 1) != WEBP_MUX_OK) ||
        (!meta.exif.empty() && WebPMuxSetChunk(mux.get(), "EXIF", &exif, 1) != WEBP_MUX_OK))
        return fail("WebP encoding failed: the metadata could not be added");
    WebPData out;
    WebPDataInit(&out);
    // Assembly writes a new file into out, allocated by libwebp; out is cleared on failure and
    // after its bytes are copied on success.
    if (WebPMuxAssemble(mux.get(), &out) != WEBP_MUX_OK) {
        WebPDataClear(&out);
        return fail("WebP encoding failed: the metadata could not be added");
    }
    Buffer bytes(out.bytes, out.bytes + out.size);
    WebPDataClear(&out);
    return bytes;
}

}  // namespace vellumo::codecs
