#include "ops/reduce.hpp"

#include <cmath>
#include <exception>
#include <new>
#include <optional>
#include <string_view>

#include "imaging/codecs/codec.hpp"
#include "imaging/codecs/registry.hpp"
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

// A PDF takes the colour profile alone, and only one for RGB samples (its image's /N must match).
Result<codecs::Buffer> pdf_page(Image rgb8, int, const ResultMetadata& meta) {
    const bool rgb_profile = icc_matches_components(meta.icc, 3);
    return codecs::pdf_encode(rgb8, rgb_profile ? codecs::Bytes(meta.icc) : codecs::Bytes{});
}

// The outputs reduce encodes itself, at the task's quality; every other effective format goes to the save
// path's writer at its defaults. A new output is one row here (and, for an image format, a quality encoder
// in its row of the format table).
struct Output {
    std::string_view name;  // the effective format
    // What its encoder is given: grey becomes RGB too, a JPEG result is always YCbCr. nullopt: the image as
    // it is, for encoders that keep deeper samples and convert what they cannot hold themselves.
    std::optional<Layout> layout;
    // nullptr: the quality encoder and size bound of the format that `name` is an extension of
    Result<codecs::Buffer> (*encode)(Image img, int quality, const ResultMetadata& meta) = nullptr;
};
constexpr Output kOutputs[] = {
    {"jpg", Layout::Rgb8},
    {"jpeg", Layout::Rgb8},
    {"webp", Layout::Rgba8},
    {"avif", std::nullopt},
    {"jxl", std::nullopt},
    // HEIF is no output choice of its own; "original" reaches it, and a HEIC stays as small as asked.
    {"heic", std::nullopt},
    {"heif", std::nullopt},
    {"hif", std::nullopt},
    {"pdf", Layout::Rgb8, pdf_page},
};

const Output* output_for(std::string_view format) {
    for (const Output& o : kOutputs)
        if (o.name == format) return &o;
    return nullptr;
}

// The format table's row that encodes an output with its quality encoder; nullptr for one encoded by its own
// function.
const codecs::Format* output_codec(const Output& o) {
    return o.encode ? nullptr : codecs::format_for_extension(o.name);
}

// An output checks the target's size before it is made: resampling to a size it cannot write would cost the
// resize for nothing.
Status target_fits(const Output* out, std::uint32_t w, std::uint32_t h, Layout layout) {
    const codecs::Format* f = out ? output_codec(*out) : nullptr;
    if (f && f->fits)
        if (auto ok = f->fits(w, h); !ok) return ok;
    return check_target(w, h, layout);
}

// The resize step: the source at the task's target size (or as it is), turned by `orientation`. Sizes are
// those of the turned picture; the stored pixels are resampled to the stored form of the target and only the
// result is turned (the filters are symmetric, so this gives the pixels of resampling the turned picture). A
// JPEG is read row by row straight into the resampler, so only a band of the photo is ever held; the source
// goes before this returns.
Result<Image> resized_source(const ReduceTask& task, const Output* out, int orientation) {
    auto opened = open_image_rows(task.src_path);
    if (!opened) return std::unexpected(opened.error());
    const auto [w, h] = upright_size(opened->width(), opened->height(), orientation);
    const auto target = reduce_target_size(task, w, h);
    Result<Image> img = Image{};
    if (!target || (target->first == w && target->second == h)) {
        img = opened->rows ? read_rows(*opened->rows) : Result<Image>(std::move(opened->image));
    } else {
        const auto [tw, th] = *target;
        if (auto ok = target_fits(out, tw, th, opened->layout()); !ok) return std::unexpected(ok.error());
        const auto [sw, sh] = upright_size(tw, th, orientation);  // the stored form of the target
        img = opened->rows ? resize_streamed(*opened->rows, sw, sh, Filter::Lanczos3)
                           : resize(opened->image, sw, sh, Filter::Lanczos3);
    }
    opened = OpenedImage{};  // the source (decoder or pixels) goes before the turned copy is made
    if (!img || orientation == 1) return img;
    return orient(std::move(*img), orientation);
}

// The encode step: an output of the table gets the image in its pixel form (the original goes as soon as the
// converted copy exists, or is moved through), so at most one converted copy is made; any other format is the
// save path's writer at its defaults. `meta` goes into the formats that hold it.
Result<codecs::Buffer> encode_reduced(Image img, const Output* out, int quality, const std::string& save_path,
                                      const ResultMetadata& meta) {
    if (!out) return encode_for_path_with(img, save_path, meta);
    auto converted = out->layout ? convert(std::move(img), *out->layout) : Result<Image>(std::move(img));
    if (!converted) return std::unexpected(converted.error());
    if (out->encode) return out->encode(std::move(*converted), quality, meta);
    const codecs::Format* f = output_codec(*out);
    if (!f || !f->quality.encode)
        return fail("No encoder with a quality setting writes " + std::string(out->name));
    const codecs::MetadataOut meta_out = meta.out();
    return f->quality.encode(std::move(*converted), quality, meta.empty() ? nullptr : &meta_out);
}

Result<std::string> reduce_job_within_budget(const ReduceTask& task, Existing existing,
                                             const PhotoMetadata& source) {
    try {
        const Output* out = output_for(effective_format(task));
        const int orientation = task.photo.upright ? source.orientation : 1;
        auto img = resized_source(task, out, orientation);
        if (!img) return std::unexpected(img.error());
        if (auto p = ensure_parent(task.save_path); !p) return std::unexpected(p.error());
        const ResultMetadata meta =
            result_metadata(source, task.photo.keep_metadata, task.photo.upright, task.save_path);
        auto encoded =
            encode_reduced(std::move(*img), out, reduce_quality(task.quality_pct), task.save_path, meta);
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
    return with_job_budget(
        reduce_charge(task, photo.upright ? source.orientation : 1) + metadata_charge(photo),
        [&] { return reduce_job_within_budget(task, existing, source); });
}

bool reduce_one(const ReduceTask& task) {
    return reduce_job(task, Existing::Replace).has_value();
}

}  // namespace vellumo
