#include "ops/reduce.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>
#include <string_view>

#include "imaging/codecs/codec.hpp"
#include "imaging/convert.hpp"
#include "imaging/load.hpp"
#include "imaging/metadata.hpp"
#include "imaging/numeric.hpp"
#include "imaging/orientation.hpp"
#include "imaging/paths.hpp"
#include "imaging/resize.hpp"
#include "imaging/save.hpp"
#include "ops/memory_budget.hpp"

namespace vellumo {
namespace {

std::uint32_t at_least_1(std::uint32_t v) {
    return v == 0 ? 1 : v;
}

// A resize target beyond this many bytes (in the image's own layout) fails the job up front. Lanczos needs
// the target plus an intermediate buffer, and several jobs run at once; the page's largest ask (+500 % on a
// 12 MP photo, even at 16-bit RGBA) stays below it.
constexpr std::uint64_t kTargetLimitBytes = 4ull << 30;

// Byte size of the target in the image's layout, or an error when it cannot be held.
Status check_target(std::uint32_t w, std::uint32_t h, Layout layout) {
    std::uint64_t bytes = 0;
    if (!image_byte_size(w, h, layout, bytes) || bytes > kTargetLimitBytes)
        return fail(codecs::memory_limit_text());
    return {};
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> reduce_target_size(const ReduceTask& task,
                                                                          std::uint32_t w, std::uint32_t h) {
    const float fw = static_cast<float>(w);
    const float fh = static_cast<float>(h);
    if (task.resize_pct != 0.0f) {  // NaN also lands here (NaN != 0) and ends as 1 × 1
        const float f = task.resize_pct / 100.0f + 1.0f;
        const float nw = fw * f;
        const float nh = fh * f;
        return std::pair{at_least_1(saturate_u32(std::round(nw))), at_least_1(saturate_u32(std::round(nh)))};
    }
    if (task.resize_w == 0) return std::nullopt;
    if (task.keep_ratio) {
        const float prod = fh * static_cast<float>(task.resize_w);
        const float nh = prod / fw;
        return std::pair{task.resize_w, at_least_1(saturate_u32(std::round(nh)))};
    }
    return std::pair{task.resize_w, task.resize_h == 0 ? h : task.resize_h};
}

int reduce_quality(std::uint32_t quality_pct) {
    const int q = quality_pct < 95 ? 95 - static_cast<int>(quality_pct) : 0;
    return q < 1 ? 1 : q;
}

// JPEG, WebP and HEIF take q as it is: libwebp's and libheif's 0..100 scales are made to follow the IJG one.
// AVIF: the quantizer (100 − q) × 63 / 100 rounded, the mapping libavif itself later adopted for its 0..100
// quality (q 95 → 3, 75 → 16, 45 → 35, 1 → 62).
// JPEG XL: the distance libjxl derives from a JPEG-like quality: 0.1 + (100 − q) × 0.09 from q 30 up (95 →
// 0.55, 75 → 2.35, 30 → 6.4), below it 53/3000 q² − 23/20 q + 25, which meets that line at 30 (1 → 23.87).
LossyQuality lossy_quality(int q) {
    q = std::clamp(q, 1, 100);
    const float fq = static_cast<float>(q);
    const float distance =
        q >= 30 ? 0.1f + (100.0f - fq) * 0.09f : 53.0f / 3000.0f * fq * fq - 23.0f / 20.0f * fq + 25.0f;
    return LossyQuality{q, q, q, ((100 - q) * 63 + 50) / 100, distance};
}

std::string effective_format(const ReduceTask& task) {
    if (task.output_format == "original") {
        auto ext = path_extension(task.src_path);
        return unicode_lower(ext && is_valid_utf8(*ext) ? *ext : std::string("jpg"));
    }
    return unicode_lower(task.output_format);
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

bool is_jpeg(std::string_view format) {
    return format == "jpg" || format == "jpeg";
}

// The names reduce encodes at its quality as HEIF: the format's extensions, reached through "original".
bool is_heif(std::string_view format) {
    return format == "heic" || format == "heif" || format == "hif";
}

// The encoders that reduce picks by name check the target's size before it is made: resampling to a size they
// cannot write would cost the resize for nothing.
Status target_fits(std::string_view format, std::uint32_t w, std::uint32_t h, Layout layout) {
    if (format == "webp")
        if (auto ok = codecs::webp_lossy_fits(w, h); !ok) return ok;
    if (is_jpeg(format))
        if (auto ok = codecs::jpeg_fits(w, h); !ok) return ok;
    return check_target(w, h, layout);
}

// The resize step: the source at the task's target size (or as it is), turned by `orientation`. Sizes are
// those of the turned picture; the stored pixels are resampled to the stored form of the target and only the
// result is turned (the filters are symmetric, so this gives the pixels of resampling the turned picture). A
// JPEG is read row by row straight into the resampler, so only a band of the photo is ever held; the source
// goes before this returns.
Result<Image> resized_source(const ReduceTask& task, std::string_view format, int orientation) {
    auto opened = open_image_rows(task.src_path);
    if (!opened) return std::unexpected(opened.error());
    const auto [w, h] = upright_size(opened->width(), opened->height(), orientation);
    const auto target = reduce_target_size(task, w, h);
    Result<Image> img = Image{};
    if (!target || (target->first == w && target->second == h)) {
        img = opened->rows ? read_rows(*opened->rows) : Result<Image>(std::move(opened->image));
    } else {
        const auto [tw, th] = *target;
        if (auto ok = target_fits(format, tw, th, opened->layout()); !ok) return std::unexpected(ok.error());
        const auto [sw, sh] = upright_size(tw, th, orientation);  // the stored form of the target
        img = opened->rows ? resize_streamed(*opened->rows, sw, sh, Filter::Lanczos3)
                           : resize(opened->image, sw, sh, Filter::Lanczos3);
    }
    opened = OpenedImage{};  // the source (decoder or pixels) goes before the turned copy is made
    if (!img || orientation == 1) return img;
    return orient(std::move(*img), orientation);
}

// The image in `layout`; the original goes as soon as a converted copy exists (or is moved through).
Result<Image> take_as(Image img, Layout layout) {
    return convert(std::move(img), layout);
}

// The encode step: chooses the encoder by the effective format. JPEG and PDF take 8-bit RGB (grey too becomes
// three channels: the output is always YCbCr, or an RGB page), lossy WebP 8-bit RGBA; AVIF, JPEG XL and HEIF
// (the last reached through "original") are coded at the reduce quality too; any other format is the save
// path's writer at its defaults. At most one converted copy is made. `meta` goes into the formats that hold
// it (a PDF takes the profile alone).
Result<codecs::Buffer> encode_reduced(Image img, std::string_view format, int quality,
                                      const std::string& save_path, const ResultMetadata& meta) {
    const codecs::MetadataOut meta_out = meta.out();
    const codecs::MetadataOut* kept = meta.empty() ? nullptr : &meta_out;
    const LossyQuality lossy = lossy_quality(quality);
    if (is_jpeg(format)) {
        auto rgb = take_as(std::move(img), Layout::Rgb8);
        if (!rgb) return std::unexpected(rgb.error());
        return codecs::jpeg_encode_quality(*rgb, lossy.jpeg, kept);
    }
    if (format == "webp") {
        auto rgba = take_as(std::move(img), Layout::Rgba8);
        if (!rgba) return std::unexpected(rgba.error());
        auto encoded = codecs::webp_encode_lossy(std::move(*rgba), lossy.webp);
        if (!encoded || meta.empty()) return encoded;
        return codecs::webp_with_metadata(*encoded, meta_out);
    }
    if (format == "pdf") {
        auto rgb = take_as(std::move(img), Layout::Rgb8);
        if (!rgb) return std::unexpected(rgb.error());
        const bool rgb_profile = icc_matches_components(meta.icc, 3);
        return codecs::pdf_encode(*rgb, rgb_profile ? codecs::Bytes(meta.icc) : codecs::Bytes{});
    }
    // The newer formats take the image in its own layout (each converts what it cannot hold) and their
    // metadata through their own encoders.
    if (format == "avif") return codecs::avif_encode_quantizer(img, lossy.avif_quantizer, kept);
    if (format == "jxl") return codecs::jxl_encode_distance(img, lossy.jxl_distance, kept);
    if (is_heif(format)) return codecs::heif_encode_quality(img, lossy.heif, kept);
    return encode_for_path_with(img, save_path, meta);
}

Result<std::string> reduce_job_within_budget(const ReduceTask& task, Existing existing,
                                             const PhotoMetadata& source) {
    try {
        const std::string format = effective_format(task);
        const int orientation = task.photo.upright ? source.orientation : 1;
        auto img = resized_source(task, format, orientation);
        if (!img) return std::unexpected(img.error());
        if (auto p = ensure_parent(task.save_path); !p) return std::unexpected(p.error());
        const ResultMetadata meta = result_metadata(source, task.photo.keep_metadata, task.photo.upright);
        auto encoded =
            encode_reduced(std::move(*img), format, reduce_quality(task.quality_pct), task.save_path, meta);
        if (!encoded) return std::unexpected(encoded.error());
        return write_file_atomic(task.save_path, *encoded, existing);
    } catch (const std::bad_alloc&) {
        return fail(codecs::memory_limit_text());
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace

Result<std::string> reduce_job(const ReduceTask& task, Existing existing) {
    const PhotoOptions& photo = task.photo;
    const PhotoMetadata source =
        photo.upright || photo.keep_metadata ? read_photo_metadata(task.src_path) : PhotoMetadata{};
    return with_job_budget(reduce_charge(task, photo.upright ? source.orientation : 1),
                           [&] { return reduce_job_within_budget(task, existing, source); });
}

bool reduce_one(const ReduceTask& task) {
    return reduce_job(task, Existing::Replace).has_value();
}

}  // namespace vellumo
