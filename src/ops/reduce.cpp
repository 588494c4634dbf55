#include "ops/reduce.hpp"

// This file uses std::shared_ptr throughout; the PDF library's old smart pointer stays out of the way.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <webp/encode.h>

#include <charconv>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>

#include "imaging/codecs/codec.hpp"
#include "imaging/convert.hpp"
#include "imaging/load.hpp"
#include "imaging/metadata.hpp"
#include "imaging/orientation.hpp"
#include "imaging/paths.hpp"
#include "imaging/resize.hpp"
#include "imaging/save.hpp"
#include "ops/memory_budget.hpp"

namespace vellumo {
namespace {

// nearest(): halves away from zero; negatives and NaN give 0, anything at or beyond 2^32 saturates. The
// float -> integer conversion only ever sees values inside the range, so no input is undefined behaviour.
std::uint32_t nearest_u32(float v) {
    const float r = std::round(v);
    if (!(r > 0.0f)) return 0;
    if (r >= 4294967296.0f) return 4294967295u;
    return static_cast<std::uint32_t>(r);
}

std::uint32_t at_least_1(std::uint32_t v) { return v == 0 ? 1 : v; }

// A resize target beyond this many bytes (in the image's own layout) fails the job up front. Lanczos needs the
// target plus an intermediate buffer, and several jobs run at once; the page's largest ask (+500 % on a 12 MP
// photo, even at 16-bit RGBA) stays below it.
constexpr std::uint64_t kTargetLimitBytes = 4ull << 30;

// Format limits checked before resampling, so an impossible target never costs a huge resize first.
constexpr std::uint32_t kJpegMaxSide = 65535;

std::string webp_error_text(WebPEncodingError code) {
    switch (code) {
        case VP8_ENC_ERROR_OUT_OF_MEMORY: return "WebP encoding failed: out of memory";
        case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "WebP encoding failed: out of memory while writing";
        case VP8_ENC_ERROR_NULL_PARAMETER: return "WebP encoding failed: missing parameter";
        case VP8_ENC_ERROR_INVALID_CONFIGURATION: return "WebP encoding failed: invalid configuration";
        case VP8_ENC_ERROR_BAD_DIMENSION:
            return "WebP encoding failed: image dimensions out of range (at most 16383 × 16383 pixels)";
        case VP8_ENC_ERROR_PARTITION0_OVERFLOW: return "WebP encoding failed: first partition above 512 KiB";
        case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "WebP encoding failed: partition above 16 MiB";
        case VP8_ENC_ERROR_BAD_WRITE: return "WebP encoding failed: output could not be written";
        case VP8_ENC_ERROR_FILE_TOO_BIG: return "WebP encoding failed: file above 4 GiB";
        case VP8_ENC_ERROR_USER_ABORT: return "WebP encoding failed: aborted";
        default: return "WebP encoding failed";
    }
}

// Shortest decimal text that reads back as the same float, for PDF numbers.
std::string float_text(float v) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    return std::string(buf, end);
}

// Page side in points for a pixel count. The page is specified in millimetres at 72 dpi ((px × 25.4) / 72, in
// single precision) and written back in points the same way (mm × 72 / 25.4), so the number in the file is the
// float a millimetre-based writer ends up with: 800 px gives 800 to within a float's last digit.
float page_points(std::uint32_t px) {
    const float mm = (static_cast<float>(px) * 25.4f) / 72.0f;
    return (mm * 72.0f) / 25.4f;
}

// Deflate level for PDF image samples: zlib's fastest level. Photos barely compress further at higher levels
// (noise dominates), while level 6 costs several times the time on a 12 MP page. The level is a process-wide
// setting of the PDF library; only this file uses it, and it is set once before the first document.
constexpr int kPdfFlateLevel = 1;
std::once_flag flate_level_once;

// The profile as an ICCBased colour space stream (deflated like the samples).
QPDFObjectHandle icc_color_space(QPDF& pdf, std::span<const std::uint8_t> icc) {
    auto stream = QPDFObjectHandle::newStream(&pdf);
    stream.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(3));
    stream.getDict().replaceKey("/Alternate", QPDFObjectHandle::newName("/DeviceRGB"));
    stream.replaceStreamData(
        [icc](Pipeline* p) {
            Pl_Flate deflate("ICC profile", p, Pl_Flate::a_deflate);
            deflate.write(icc.data(), icc.size());
            deflate.finish();
        },
        QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
    auto space = QPDFObjectHandle::newArray();
    space.appendItem(QPDFObjectHandle::newName("/ICCBased"));
    space.appendItem(stream);
    return space;
}

Result<std::vector<std::uint8_t>> encode_pdf_unchecked(const Image& rgb8, std::span<const std::uint8_t> icc) {
    std::call_once(flate_level_once, [] { Pl_Flate::setCompressionLevel(kPdfFlateLevel); });

    const std::uint32_t w = rgb8.width();
    const std::uint32_t h = rgb8.height();
    const std::string wt = float_text(page_points(w));
    const std::string ht = float_text(page_points(h));

    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.emptyPDF();

    auto info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    info.replaceKey("/Title", QPDFObjectHandle::newString("Image"));
    info.replaceKey("/Trapped", QPDFObjectHandle::newName("/False"));
    pdf.getTrailer().replaceKey("/Info", info);

    // The layer: one optional content group, on by default, listed in the catalog.
    auto ocg = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG /Name (Layer 1) >>"));
    auto ocgs = QPDFObjectHandle::newArray();
    ocgs.appendItem(ocg);
    auto ocdefault = QPDFObjectHandle::newDictionary();
    ocdefault.replaceKey("/Order", ocgs.shallowCopy());
    ocdefault.replaceKey("/ON", ocgs.shallowCopy());
    auto ocprops = QPDFObjectHandle::newDictionary();
    ocprops.replaceKey("/OCGs", ocgs);
    ocprops.replaceKey("/D", ocdefault);
    pdf.getRoot().replaceKey("/OCProperties", ocprops);

    // The samples go straight from the image through deflate into the writer's pipeline: no copy of the raw
    // samples, and compressed exactly once.
    auto image = QPDFObjectHandle::newStream(&pdf);
    auto dict = image.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(w));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(h));
    dict.replaceKey("/ColorSpace", icc_matches_components(icc, 3) ? icc_color_space(pdf, icc)
                                                                  : QPDFObjectHandle::newName("/DeviceRGB"));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    dict.replaceKey("/Interpolate", QPDFObjectHandle::newBool(true));
    const std::uint8_t* samples = rgb8.data();
    const std::size_t sample_bytes = rgb8.byte_size();
    image.replaceStreamData(
        [samples, sample_bytes](Pipeline* p) {
            Pl_Flate deflate("image samples", p, Pl_Flate::a_deflate);
            deflate.write(samples, sample_bytes);
            deflate.finish();
        },
        QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());

    const std::string content = "/OC /MC0 BDC\nq\n" + wt + " 0 0 " + ht + " 0 0 cm\n/Im0 Do\nQ\nEMC\n";
    auto contents = QPDFObjectHandle::newStream(&pdf, content);

    auto xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Im0", image);
    auto properties = QPDFObjectHandle::newDictionary();
    properties.replaceKey("/MC0", ocg);
    auto resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    resources.replaceKey("/Properties", properties);

    auto mediabox = QPDFObjectHandle::newArray();
    mediabox.appendItem(QPDFObjectHandle::newInteger(0));
    mediabox.appendItem(QPDFObjectHandle::newInteger(0));
    mediabox.appendItem(QPDFObjectHandle::newReal(wt));
    mediabox.appendItem(QPDFObjectHandle::newReal(ht));

    auto page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    page.replaceKey("/MediaBox", mediabox);
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", contents);
    QPDFPageDocumentHelper(pdf).addPage(pdf.makeIndirectObject(page), false);

    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.forcePDFVersion("1.3");
    writer.setObjectStreamMode(qpdf_o_disable);  // object streams need 1.5
    // Streams go out as given: the samples are deflated already, and the page content (a few bytes) stays
    // readable.
    writer.setCompressStreams(false);
    writer.setDecodeLevel(qpdf_dl_none);
    writer.write();
    const std::shared_ptr<Buffer> out = writer.getBufferSharedPointer();
    return std::vector<std::uint8_t>(out->getBuffer(), out->getBuffer() + out->getSize());
}

// Byte size of the target in the image's layout, or an error when it cannot be held.
Status check_target(std::uint32_t w, std::uint32_t h, Layout layout) {
    std::uint64_t bytes = 0;
    if (!image_byte_size(w, h, layout, bytes) || bytes > kTargetLimitBytes) return fail(codecs::memory_limit_text());
    return {};
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> reduce_target_size(const ReduceTask& task, std::uint32_t w,
                                                                          std::uint32_t h) {
    const float fw = static_cast<float>(w);
    const float fh = static_cast<float>(h);
    if (task.resize_pct != 0.0f) {  // NaN also lands here (NaN != 0) and ends as 1 × 1
        const float f = task.resize_pct / 100.0f + 1.0f;
        const float nw = fw * f;
        const float nh = fh * f;
        return std::pair{at_least_1(nearest_u32(nw)), at_least_1(nearest_u32(nh))};
    }
    if (task.resize_w == 0) return std::nullopt;
    if (task.keep_ratio) {
        const float prod = fh * static_cast<float>(task.resize_w);
        const float nh = prod / fw;
        return std::pair{task.resize_w, at_least_1(nearest_u32(nh))};
    }
    return std::pair{task.resize_w, task.resize_h == 0 ? h : task.resize_h};
}

int reduce_quality(std::uint32_t quality_pct) {
    const int q = quality_pct < 95 ? 95 - static_cast<int>(quality_pct) : 0;
    return q < 1 ? 1 : q;
}

std::string effective_format(const ReduceTask& task) {
    if (task.output_format == "original") {
        auto ext = path_extension(task.src_path);
        return unicode_lower(ext && is_valid_utf8(*ext) ? *ext : std::string("jpg"));
    }
    return unicode_lower(task.output_format);
}

Result<std::vector<std::uint8_t>> encode_pdf(const Image& rgb8, std::span<const std::uint8_t> icc) {
    if (rgb8.layout() != Layout::Rgb8 || rgb8.empty()) return fail(codecs::unsupported_layout("PDF", rgb8.layout()));
    try {
        return encode_pdf_unchecked(rgb8, icc);
    } catch (const std::bad_alloc&) {
        return fail(codecs::memory_limit_text());
    } catch (const std::exception& e) {
        return fail(std::string("PDF writing failed: ") + e.what());
    } catch (...) {
        return fail("PDF writing failed");
    }
}

Result<std::vector<std::uint8_t>> encode_webp_lossy(Image rgba8, int quality) {
    if (rgba8.layout() != Layout::Rgba8) return fail(codecs::unsupported_layout("WebP", rgba8.layout()));
    // The picture's size fields are ints; beyond that the format's own limit has long been passed.
    if (rgba8.width() > 0x7fffffffu / 4 || rgba8.height() > 0x7fffffffu)
        return fail(webp_error_text(VP8_ENC_ERROR_BAD_DIMENSION));

    WebPConfig config;
    if (!WebPConfigInit(&config)) return fail("WebP encoding failed: library version mismatch");
    config.lossless = 0;
    config.quality = static_cast<float>(quality);
    config.alpha_compression = 1;

    WebPPicture picture;
    if (!WebPPictureInit(&picture)) return fail("WebP encoding failed: library version mismatch");
    picture.use_argb = 1;
    picture.width = static_cast<int>(rgba8.width());
    picture.height = static_cast<int>(rgba8.height());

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

    if (!WebPPictureImportRGBA(&picture, rgba8.data(), static_cast<int>(4 * rgba8.width())))
        return fail(webp_error_text(picture.error_code));
    rgba8 = Image{};  // the picture has its own copy now
    if (!WebPValidateConfig(&config)) return fail(webp_error_text(VP8_ENC_ERROR_INVALID_CONFIGURATION));
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    if (!WebPEncode(&config, &picture)) return fail(webp_error_text(picture.error_code));
    try {
        return std::vector<std::uint8_t>(writer.mem, writer.mem + writer.size);
    } catch (const std::bad_alloc&) {
        return fail(codecs::memory_limit_text());
    }
}

namespace {

// The source and the target this task asks for (from the source's header, sizes of the picture turned by
// `orientation`); 0 for what cannot be read. The target counts twice, which covers its turned copy.
std::uint64_t reduce_charge(const ReduceTask& task, int orientation) {
    auto shape = read_shape(task.src_path);
    if (!shape) return 0;
    std::uint64_t source = 0, target = 0;
    image_byte_size(shape->width, shape->height, shape->layout, source);
    const auto [w, h] = upright_size(shape->width, shape->height, orientation);
    if (auto t = reduce_target_size(task, w, h)) image_byte_size(t->first, t->second, shape->layout, target);
    return job_charge({source, target});
}

Result<std::string> reduce_job_within_budget(const ReduceTask& task, Existing existing,
                                             const PhotoMetadata& source);

}  // namespace

Result<std::string> reduce_job(const ReduceTask& task, Existing existing) {
    const PhotoOptions& photo = task.photo;
    const PhotoMetadata source =
        photo.upright || photo.keep_metadata ? read_photo_metadata(task.src_path) : PhotoMetadata{};
    return with_job_budget(reduce_charge(task, photo.upright ? source.orientation : 1),
                           [&] { return reduce_job_within_budget(task, existing, source); });
}

namespace {

Result<std::string> reduce_job_within_budget(const ReduceTask& task, Existing existing,
                                             const PhotoMetadata& source) {
    try {
        // A JPEG is read row by row straight into the resampler: only a band of the photo is ever held.
        auto opened = open_image_rows(task.src_path);
        if (!opened) return std::unexpected(opened.error());
        // Sizes are those of the upright picture. The stored pixels are resampled to the stored form of the
        // target and only the result is turned: the resampler's filters are symmetric, so this gives the
        // pixels of resampling the turned picture, and the source still streams.
        const int o = task.photo.upright ? source.orientation : 1;
        const auto [w, h] = upright_size(opened->width(), opened->height(), o);

        const auto target = reduce_target_size(task, w, h);
        const std::string format = effective_format(task);
        const bool jpeg = format == "jpg" || format == "jpeg";
        const bool webp = format == "webp";
        const bool pdf = format == "pdf";

        Image img;
        if (target && (target->first != w || target->second != h)) {
            const auto [tw, th] = *target;
            // These would fail in the encoder anyway; failing here spares resampling to the oversized target.
            if (webp && (tw > WEBP_MAX_DIMENSION || th > WEBP_MAX_DIMENSION))
                return fail(webp_error_text(VP8_ENC_ERROR_BAD_DIMENSION));
            if (jpeg && (tw > kJpegMaxSide || th > kJpegMaxSide))
                return fail("JPEG encoding failed: image dimensions out of range (at most 65535 × 65535 pixels)");
            if (auto ok = check_target(tw, th, opened->layout()); !ok) return std::unexpected(ok.error());
            const auto [sw, sh] = upright_size(tw, th, o);  // the stored form of the target
            auto resized = opened->rows ? resize_streamed(*opened->rows, sw, sh, Filter::Lanczos3)
                                        : resize(opened->image, sw, sh, Filter::Lanczos3);
            if (!resized) return std::unexpected(resized.error());
            img = std::move(*resized);
        } else {
            auto whole = opened->rows ? read_rows(*opened->rows) : Result<Image>(std::move(opened->image));
            if (!whole) return std::unexpected(whole.error());
            img = std::move(*whole);
        }
        opened = OpenedImage{};  // the source (decoder or pixels) goes now, before the encoder's copy is made
        if (o != 1) {
            auto turned = orient(std::move(img), o);
            if (!turned) return std::unexpected(turned.error());
            img = std::move(*turned);
        }
        const ResultMetadata meta = result_metadata(source, task.photo.keep_metadata, task.photo.upright);
        const codecs::MetadataOut meta_out = meta.out();

        const int q = reduce_quality(task.quality_pct);
        if (auto p = ensure_parent(task.save_path); !p) return std::unexpected(p.error());

        // At most one converted copy per encoder; an image already in the wanted layout is moved through.
        Result<std::vector<std::uint8_t>> encoded;
        if (jpeg) {
            // Grey is written as three equal channels too: the output is always YCbCr.
            auto rgb = convert(std::move(img), Layout::Rgb8);
            if (!rgb) return std::unexpected(rgb.error());
            img = Image{};
            encoded = codecs::jpeg_encode_quality(*rgb, q, meta.empty() ? nullptr : &meta_out);
        } else if (webp) {
            auto rgba = convert(std::move(img), Layout::Rgba8);
            if (!rgba) return std::unexpected(rgba.error());
            img = Image{};  // a source in another layout goes before the encoder makes its copy
            encoded = encode_webp_lossy(std::move(*rgba), q);
            if (encoded && !meta.empty()) encoded = codecs::webp_with_metadata(*encoded, meta_out);
        } else if (pdf) {
            auto rgb = convert(std::move(img), Layout::Rgb8);
            if (!rgb) return std::unexpected(rgb.error());
            img = Image{};
            encoded = encode_pdf(*rgb, meta.icc);
        } else {
            encoded = encode_for_path_with(img, task.save_path, meta);
        }
        if (!encoded) return std::unexpected(encoded.error());
        return write_file_atomic(task.save_path, *encoded, existing);
    } catch (const std::bad_alloc&) {
        return fail(codecs::memory_limit_text());
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace

bool reduce_one(const ReduceTask& task) { return reduce_job(task, Existing::Replace).has_value(); }

}  // namespace vellumo
