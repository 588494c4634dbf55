#include "ops/reduce.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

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

namespace {

using Size = std::pair<std::uint32_t, std::uint32_t>;

// The longer side becomes `edge`, the shorter one keeps the proportion (rounded, at least 1): a 4000 × 3000
// photo at 2048 is 2048 × 1536, the same photo turned is 1536 × 2048.
Size long_edge_size(std::uint32_t edge, std::uint32_t w, std::uint32_t h) {
    const bool wide = w >= h;
    const double longer = wide ? w : h;
    const double shorter = wide ? h : w;
    const std::uint32_t other = at_least_1(saturate_u32(std::round(shorter * edge / longer)));
    return wide ? Size{edge, other} : Size{other, edge};
}

// The size the task's fields ask for, before shrink_only.
std::optional<Size> asked_size(const ReduceTask& task, std::uint32_t w, std::uint32_t h) {
    const float fw = static_cast<float>(w);
    const float fh = static_cast<float>(h);
    if (task.long_edge > 0 && w > 0 && h > 0) return long_edge_size(task.long_edge, w, h);
    if (task.resize_pct != 0.0f) {  // NaN also lands here (NaN != 0) and ends as 1 × 1
        const float f = task.resize_pct / 100.0f + 1.0f;
        const float nw = fw * f;
        const float nh = fh * f;
        return Size{at_least_1(saturate_u32(std::round(nw))), at_least_1(saturate_u32(std::round(nh)))};
    }
    if (task.resize_w == 0) return std::nullopt;
    if (task.keep_ratio) {
        const float prod = fh * static_cast<float>(task.resize_w);
        const float nh = prod / fw;
        return Size{task.resize_w, at_least_1(saturate_u32(std::round(nh)))};
    }
    return Size{task.resize_w, task.resize_h == 0 ? h : task.resize_h};
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> reduce_target_size(const ReduceTask& task,
                                                                          std::uint32_t w, std::uint32_t h) {
    auto size = asked_size(task, w, h);
    if (!size || !task.shrink_only) return size;
    // Only shrink: a source within the target stays as it is. A proportional target is never larger on one
    // side only; a free width × height may be, and then each side is held at the source's.
    if (size->first >= w && size->second >= h) return std::nullopt;
    return Size{std::min(size->first, w), std::min(size->second, h)};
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

// The format row of the source's bytes (its extension when they say nothing), and of the result's.
bool same_format(const ReduceTask& task, const std::vector<std::uint8_t>& source) {
    const codecs::Format* from = codecs::format_for_signature(source);
    if (!from) from = codecs::format_for_extension(path_extension(task.src_path).value_or(""));
    return from && from == codecs::format_for_extension(effective_format(task));
}

// skip_if_larger: a result in the source's format that came out larger than the source file gives way to
// the source's own bytes (re-encoding a well-compressed JPEG at a high quality often grows it). Answers those
// bytes, or nullopt when the result stands.
std::optional<std::vector<std::uint8_t>> source_if_smaller(const ReduceTask& task, std::size_t result_bytes) {
    if (!task.skip_if_larger) return std::nullopt;
    // The size first: a result no larger than the source never needs the source read again.
    auto file = ReadFile::open(task.src_path);
    if (!file || result_bytes <= file->size()) return std::nullopt;
    auto source = file->read_at(0, static_cast<std::size_t>(file->size()));
    if (!source || result_bytes <= source->size() || !same_format(task, *source)) return std::nullopt;
    return std::move(*source);
}

// A reduced picture encoded in memory: what the job writes, or what the estimate measures.
struct Reduced {
    codecs::Buffer bytes;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::string> notes;  // metadata left out, and why
};

Result<Reduced> reduce_in_memory(const ReduceTask& task, const PhotoMetadata& source) {
    const Output* out = output_for(effective_format(task));
    const int orientation = task.photo.upright ? source.orientation : 1;
    auto img = resized_source(task, out, orientation);
    if (!img) return std::unexpected(img.error());
    const std::uint32_t w = img->width(), h = img->height();
    ResultMetadata meta =
        result_metadata(source, task.photo.keep_metadata, task.photo.upright, task.save_path);
    auto encoded =
        encode_reduced(std::move(*img), out, reduce_quality(task.quality_pct), task.save_path, meta);
    if (!encoded) return std::unexpected(encoded.error());
    return Reduced{std::move(*encoded), w, h, std::move(meta.notes)};
}

// Library failures that throw (memory above all) become the job's error text.
template <class Work>
auto guarded(Work&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return fail(codecs::memory_limit_text());
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

Result<Written> reduce_job_within_budget(const ReduceTask& task, Existing existing,
                                         const PhotoMetadata& source) {
    return guarded([&]() -> Result<Written> {
        auto reduced = reduce_in_memory(task, source);
        if (!reduced) return std::unexpected(reduced.error());
        auto kept = source_if_smaller(task, reduced->bytes.size());
        auto written = write_file_atomic(task.save_path, kept ? *kept : reduced->bytes, existing);
        if (!written) return std::unexpected(written.error());
        return Written{std::move(*written), kept.has_value(), std::move(reduced->notes)};
    });
}

// The metadata a task needs read from its source: only what its photo switches use.
PhotoMetadata task_metadata(const ReduceTask& task) {
    const PhotoOptions& photo = task.photo;
    return photo.upright || photo.keep_metadata ? read_photo_metadata(task.src_path) : PhotoMetadata{};
}

}  // namespace

Result<Written> reduce_task(const ReduceTask& task, Existing existing) {
    const PhotoMetadata source = task_metadata(task);
    return with_job_budget(
        reduce_charge(task, task.photo.upright ? source.orientation : 1) + metadata_charge(task.photo),
        [&] { return reduce_job_within_budget(task, existing, source); });
}

Result<ReduceEstimate> estimate_reduce(const ReduceTask& task) {
    ReduceTask t = task;
    // The generic writers go by the save path's extension; a page that sends none gets the format's.
    if (!path_extension(t.save_path)) t.save_path = "estimate." + effective_format(task);
    const PhotoMetadata source = task_metadata(t);
    const int orientation = t.photo.upright ? source.orientation : 1;
    return with_view_budget(reduce_charge(t, orientation), [&] {
        return guarded([&]() -> Result<ReduceEstimate> {
            auto reduced = reduce_in_memory(t, source);
            if (!reduced) return std::unexpected(reduced.error());
            if (auto kept = source_if_smaller(t, reduced->bytes.size())) {
                if (auto dims = read_dimensions(t.src_path)) {
                    const auto [w, h] = upright_size(dims->first, dims->second, orientation);
                    return ReduceEstimate{w, h, kept->size(), true};
                }
            }
            return ReduceEstimate{reduced->width, reduced->height, reduced->bytes.size(), false};
        });
    });
}

Result<std::string> reduce_job(const ReduceTask& task, Existing existing) {
    return written_path(reduce_task(task, existing));
}

bool reduce_one(const ReduceTask& task) {
    return reduce_job(task, Existing::Replace).has_value();
}

ResultSize result_size(const ReduceTask& t) {
    auto dims = read_dimensions(t.src_path);
    if (!dims) return std::nullopt;
    const auto [w, h] =
        upright_size(dims->first, dims->second, orientation_to_apply(t.src_path, t.photo.upright));
    return reduce_target_size(t, w, h).value_or(std::pair{w, h});
}

namespace {

// One page of the single PDF: the task's picture as reduce to "pdf" makes it, sized from the source's header
// up front (the page's box is written before its picture), decoded only when the writer reaches it.
Result<codecs::PdfPage> pdf_book_page(const ReduceTask& task, BatchTracker& tracker) {
    const PhotoMetadata source = task_metadata(task);
    const int orientation = task.photo.upright ? source.orientation : 1;
    const auto dims = read_dimensions(task.src_path);
    if (!dims) return fail(task.src_path + ": Cannot read image dimensions");
    const auto [w, h] = upright_size(dims->first, dims->second, orientation);
    const auto [pw, ph] = reduce_target_size(task, w, h).value_or(std::pair{w, h});
    codecs::PdfPage page{pw, ph, {}, {}};
    const ResultMetadata meta =
        result_metadata(source, task.photo.keep_metadata, task.photo.upright, task.save_path);
    if (icc_matches_components(meta.icc, 3)) page.icc = meta.icc;
    page.samples = [task, orientation, notes = meta.notes, &tracker]() -> Result<Image> {
        if (tracker.cancelled()) return fail(std::string("Cancelled: nothing was written"));
        auto img = guarded([&] { return resized_source(task, output_for("pdf"), orientation); });
        if (img) img = convert(std::move(*img), Layout::Rgb8);
        tracker.finished(task.src_path,
                         img ? Result<Written>(Written{{}, false, notes}) : std::unexpected(img.error()));
        if (!img) return fail(task.src_path + ": " + img.error());
        return img;
    };
    return page;
}

}  // namespace

Result<std::string> reduce_to_pdf(const std::vector<ReduceTask>& tasks, const std::string& save_path,
                                  const BatchHooks& hooks) {
    if (tasks.empty()) return fail("There are no images to put into the PDF");
    BatchTracker tracker(hooks, tasks.size());
    std::vector<codecs::PdfPage> pages;
    pages.reserve(tasks.size());
    for (const ReduceTask& t : tasks) {
        auto page = pdf_book_page(t, tracker);
        if (!page) return std::unexpected(page.error());
        pages.push_back(std::move(*page));
    }
    auto written = write_file_atomic_streamed(
        save_path, [&](const WriteSink& sink) { return codecs::pdf_write_pages(pages, sink); },
        Existing::Keep);
    tracker.finish();
    return written;
}

}  // namespace vellumo
