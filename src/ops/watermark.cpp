#include "ops/watermark.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>

#include "imaging/codecs/codec.hpp"
#include "imaging/codecs/registry.hpp"
#include "imaging/convert.hpp"
#include "imaging/limits.hpp"
#include "imaging/load.hpp"
#include "imaging/metadata.hpp"
#include "imaging/numeric.hpp"
#include "imaging/orientation.hpp"
#include "imaging/paths.hpp"
#include "imaging/pixel_ops.hpp"
#include "imaging/resize.hpp"
#include "imaging/save.hpp"
#include "ops/memory_budget.hpp"
#include "ops/preview.hpp"

// The transform's figures (output size, anchor, samples) are defined by single-precision arithmetic evaluated
// exactly as written. Fused multiply-add or reassociation would move corners across pixel boundaries, so this
// file must be built without them.
#ifdef __FAST_MATH__
#error "watermark.cpp needs strict IEEE single precision; build it without -ffast-math"
#endif
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace vellumo {
namespace {

constexpr float kPi = 3.1415927f;
constexpr std::uint32_t kMaxSide = 16384;
// Below this many output pixels the pool's overhead outweighs the work.
constexpr std::uint64_t kParallelPixels = 1u << 16;

std::int32_t to_i32_sat(float v) {
    if (std::isnan(v)) return 0;
    if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    if (v >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

std::int32_t add_sat(std::int32_t a, std::int32_t b) {
    const std::int64_t s = std::int64_t{a} + b;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(s, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// Rounds half away from zero and saturates at 255 (the value is never negative here).
std::uint8_t to_channel(float v) {
    const float r = std::round(v);
    return r >= 255.0f ? 255 : r > 0.0f ? static_cast<std::uint8_t>(r) : 0;
}

Result<TransformedWatermark> unchanged(const Image& wm) {
    auto copy = wm.clone();
    if (!copy) return std::unexpected(copy.error());
    return TransformedWatermark{std::move(*copy), static_cast<std::int32_t>(wm.width() / 2),
                                static_cast<std::int32_t>(wm.height() / 2)};
}

// The plane's geometry: the rotation entries that a z = 0 plane uses, the focal distance and the half sides.
struct Plane {
    float m00, m01, m10, m11, m20, m21;
    float f, hw, hh;
};

// Backward mapping and bilinear sampling for output rows [y_begin, y_end).
void render_rows(const Image& wm, const Plane& g, Image& out, std::int32_t cx, std::int32_t cy,
                 std::uint32_t y_begin, std::uint32_t y_end) {
    const std::uint32_t w = wm.width(), h = wm.height();
    const float wf = static_cast<float>(w), hf = static_cast<float>(h);
    const std::uint8_t* src = wm.data();
    const std::size_t stride = wm.row_bytes();
    for (std::uint32_t oy = y_begin; oy < y_end; ++oy) {
        std::uint8_t* row = out.row(oy);
        const float dy = static_cast<float>(std::int64_t{oy} - cy);
        const float C = g.f * g.m10 - dy * g.m20;
        const float E = g.f * g.m11 - dy * g.m21;
        for (std::uint32_t ox = 0; ox < out.width(); ++ox) {
            const float dx = static_cast<float>(std::int64_t{ox} - cx);
            const float A = g.f * g.m00 - dx * g.m20;
            const float B = g.f * g.m01 - dx * g.m21;
            const float D = A * E - B * C;
            if (!std::isfinite(D) || std::fabs(D) < 1e-6f) continue;
            const float x = (g.f * dx * E - g.f * dy * B) / D;
            const float y = (g.f * dy * A - g.f * dx * C) / D;
            const float sx = x + g.hw, sy = y + g.hh;
            if (!std::isfinite(sx) || !std::isfinite(sy)) continue;
            if (sx < 0.0f || sy < 0.0f || sx >= wf || sy >= hf) continue;

            const std::uint32_t x0 = saturate_u32(std::floor(sx)), y0 = saturate_u32(std::floor(sy));
            if (x0 >= w || y0 >= h) continue;
            const std::uint32_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
            const float fx = sx - static_cast<float>(x0), fy = sy - static_cast<float>(y0);
            const float gx = 1.0f - fx, gy = 1.0f - fy;
            const std::uint8_t* p00 = src + y0 * stride + std::size_t{x0} * 4;
            const std::uint8_t* p10 = src + y0 * stride + std::size_t{x1} * 4;
            const std::uint8_t* p01 = src + y1 * stride + std::size_t{x0} * 4;
            const std::uint8_t* p11 = src + y1 * stride + std::size_t{x1} * 4;
            std::uint8_t* d = row + std::size_t{ox} * 4;
            for (int c = 0; c < 4; ++c) {
                const float v = static_cast<float>(p00[c]) * gx * gy + static_cast<float>(p10[c]) * fx * gy +
                                static_cast<float>(p01[c]) * gx * fy + static_cast<float>(p11[c]) * fx * fy;
                d[c] = to_channel(v);
            }
        }
    }
}

}  // namespace

Result<TransformedWatermark> transform_watermark_3d(const Image& wm, float rotate_z, float rotate_x,
                                                    float rotate_y, float perspective) {
    if (wm.layout() != Layout::Rgba8) {
        // Callers pass 8-bit RGBA; anything else is converted rather than refused.
        auto rgba = convert(wm, Layout::Rgba8);
        if (!rgba) return std::unexpected(rgba.error());
        return transform_watermark_3d(*rgba, rotate_z, rotate_x, rotate_y, perspective);
    }
    if (rotate_z == 0.0f && rotate_x == 0.0f && rotate_y == 0.0f) return unchanged(wm);

    const float a = rotate_z * kPi / 180.0f;
    const float b = rotate_x * kPi / 180.0f;
    const float c = rotate_y * kPi / 180.0f;
    const float sa = std::sin(a), ca = std::cos(a);
    const float sb = std::sin(b), cb = std::cos(b);
    const float sc = std::sin(c), cc = std::cos(c);

    Plane g{};
    g.m00 = ca * cc;
    g.m01 = ca * sb * sc - sa * cb;
    g.m10 = sa * cc;
    g.m11 = ca * cb + sa * sb * sc;
    g.m20 = -sc;
    g.m21 = sb * cc;

    g.hw = static_cast<float>(wm.width()) * 0.5f;
    g.hh = static_cast<float>(wm.height()) * 0.5f;
    // fmax/fmin ignore a NaN operand, so a NaN perspective acts as 1.
    const float p = std::fmin(std::fmax(perspective, 1.0f), 20.0f);
    g.f = p * std::fmax(g.hw, g.hh);

    const float corners[4][2] = {{-g.hw, -g.hh}, {g.hw, -g.hh}, {-g.hw, g.hh}, {g.hw, g.hh}};
    float min_x = 0, max_x = 0, min_y = 0, max_y = 0;
    for (int i = 0; i < 4; ++i) {
        const float x = corners[i][0], y = corners[i][1];
        const float X = g.m00 * x + g.m01 * y;
        const float Y = g.m10 * x + g.m11 * y;
        const float Z = g.m20 * x + g.m21 * y;
        const float k = g.f / std::fmax(g.f + Z, 1.0f);
        const float px = X * k, py = Y * k;
        if (i == 0) {
            min_x = max_x = px;
            min_y = max_y = py;
        } else {
            min_x = std::fmin(min_x, px);
            max_x = std::fmax(max_x, px);
            min_y = std::fmin(min_y, py);
            max_y = std::fmax(max_y, py);
        }
    }
    if (!std::isfinite(min_x) || !std::isfinite(max_x) || !std::isfinite(min_y) || !std::isfinite(max_y) ||
        max_x <= min_x || max_y <= min_y)
        return unchanged(wm);

    auto side = [](float span) {
        const std::uint32_t s = saturate_u32(std::ceil(span));
        return std::min(s > std::numeric_limits<std::uint32_t>::max() - 4
                            ? std::numeric_limits<std::uint32_t>::max()
                            : s + 4,
                        kMaxSide);
    };
    const std::uint32_t out_w = side(max_x - min_x);
    const std::uint32_t out_h = side(max_y - min_y);
    // Perspective can make the turned watermark much larger than the flat one; it is an image like any other.
    if (auto ok = check_image_limit("The turned watermark", out_w, out_h, Layout::Rgba8); !ok)
        return std::unexpected(ok.error());
    const std::int32_t cx = add_sat(to_i32_sat(std::round(-min_x)), 2);
    const std::int32_t cy = add_sat(to_i32_sat(std::round(-min_y)), 2);

    auto out = Image::create_zeroed(out_w, out_h, Layout::Rgba8);
    if (!out) return std::unexpected(out.error());

    // Rows are independent and each pixel's value depends only on its position, so splitting rows over the
    // pool cannot change the result.
    const bool parallel = std::uint64_t{out_w} * out_h >= kParallelPixels;
    bool done = false;
    if (parallel) {
        try {
            tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, out_h, 16),
                              [&](const tbb::blocked_range<std::uint32_t>& r) {
                                  render_rows(wm, g, *out, cx, cy, r.begin(), r.end());
                              });
            done = true;
        } catch (...) {
            // The pool could not start its tasks; the serial pass below gives the same pixels.
        }
    }
    if (!done) render_rows(wm, g, *out, cx, cy, 0, out_h);
    return TransformedWatermark{std::move(*out), cx, cy};
}

void apply_opacity(Image& img, float opacity) {
    const float o = std::fmin(std::fmax(opacity, 0.0f), 1.0f);  // a NaN opacity becomes 0
    if (o == 1.0f) return;
    std::uint8_t* p = img.data();
    const std::size_t n = std::size_t{img.width()} * img.height();
    for (std::size_t i = 0; i < n; ++i) p[i * 4 + 3] = to_channel(static_cast<float>(p[i * 4 + 3]) * o);
}

namespace {

// The watermark as drawn: scaled to the box, mirrored, turned, faded, with its top-left corner on the base.
struct PlacedWatermark {
    Image image;  // 8-bit RGBA; empty when nothing is drawn
    std::int64_t left = 0, top = 0;
};

Result<PlacedWatermark> place_watermark(Image wm, const MergeTask& task) {
    // A zero-sized watermark draws nothing.
    if (task.wm_w == 0 || task.wm_h == 0) return PlacedWatermark{};

    if (wm.width() != task.wm_w || wm.height() != task.wm_h) {
        // The page chooses the box: the scaled watermark, its 8-bit RGBA copy and the resampler's working
        // memory must fit the one per-image limit, checked before any filter weights are built.
        std::uint64_t working =
            resize_working_bytes(wm.width(), wm.height(), task.wm_w, task.wm_h, Filter::Lanczos3);
        std::uint64_t rgba = 0;
        if (wm.layout() != Layout::Rgba8 && image_byte_size(task.wm_w, task.wm_h, Layout::Rgba8, rgba))
            working += rgba;
        if (auto ok = check_image_limit("The watermark", task.wm_w, task.wm_h, wm.layout(), working); !ok)
            return std::unexpected(ok.error());
        auto scaled = resize(wm, task.wm_w, task.wm_h, Filter::Lanczos3);
        if (!scaled) return std::unexpected(scaled.error());
        wm = std::move(*scaled);
    }
    auto rgba = convert(std::move(wm), Layout::Rgba8);
    if (!rgba) return std::unexpected(rgba.error());
    if (task.mirror) flip_horizontal(*rgba);

    auto t = transform_watermark_3d(*rgba, task.rotate_z, task.rotate_x, task.rotate_y, task.perspective);
    if (!t) return std::unexpected(t.error());
    apply_opacity(t->image, task.opacity);
    const std::int64_t left = std::int64_t{task.x} + task.wm_w / 2 - t->cx;
    const std::int64_t top = std::int64_t{task.y} + task.wm_h / 2 - t->cy;
    return PlacedWatermark{std::move(t->image), left, top};
}

// The watermark box is the page's choice: at least its 8-bit RGBA form must fit the per-image limit, which is
// known before either image is decoded (place_watermark checks the rest once the watermark's layout is
// known).
Status check_box(const MergeTask& task) {
    return check_image_limit("The watermark", task.wm_w, task.wm_h, Layout::Rgba8);
}

// The watermark picture as the task places it: turned upright when the task asks for upright pictures.
Result<Image> open_watermark(const MergeTask& task) {
    return open_image_turned(task.wm_path, orientation_to_apply(task.wm_path, task.photo.upright));
}

// A base read row by row (a JPEG) written by a row encoder (a JPEG): strips of rows go from the decoder
// through the blend into the encoder, so the photo is never held whole. The bytes are those of composing the
// whole RGB canvas and encoding it.
Result<std::string> merge_streamed(const MergeTask& task, RowSource& base, const SavedAs& saved,
                                   Existing existing, const ResultMetadata& meta) {
    auto wm = open_watermark(task);
    if (!wm) return std::unexpected(wm.error());
    auto placed = place_watermark(std::move(*wm), task);
    if (!placed) return std::unexpected(placed.error());

    const std::uint32_t w = base.width(), h = base.height();
    const std::unique_ptr<codecs::RowEncoder> encoder = saved.format->quality.rows();
    codecs::RowEncoder& writer = *encoder;
    const codecs::MetadataOut out = meta.out();
    if (auto started = writer.start(w, h, false, saved.quality, meta.empty() ? nullptr : &out); !started)
        return std::unexpected(started.error());
    // A JPEG decodes to RGB or grey; grey strips are converted into the RGB strip, as the whole canvas would
    // be.
    const bool grey = base.layout() == Layout::L8;
    if (!grey && base.layout() != Layout::Rgb8)
        return fail(codecs::unsupported_layout(saved.format->name, base.layout()));
    constexpr std::uint32_t kStrip = 16;
    auto rgb = Image::create(w, kStrip, Layout::Rgb8);
    auto grey_rows = Image::create(grey ? w : 0, grey ? kStrip : 0, Layout::L8);
    if (!rgb) return std::unexpected(rgb.error());
    if (!grey_rows) return std::unexpected(grey_rows.error());
    Image& read_into = grey ? *grey_rows : *rgb;
    std::uint8_t* targets[kStrip];
    const std::uint8_t* rows[kStrip];
    for (std::uint32_t y = 0; y < h;) {
        const std::uint32_t n = std::min(kStrip, h - y);
        for (std::uint32_t i = 0; i < n; ++i) targets[i] = read_into.row(i);
        if (!base.read(targets, n)) return fail(base.error());
        if (grey) convert_into(*grey_rows, *rgb);
        if (!placed->image.empty())
            overlay_rgba8(*rgb, placed->image, placed->left, placed->top - std::int64_t{y});
        for (std::uint32_t i = 0; i < n; ++i) rows[i] = rgb->row(i);
        if (auto wrote = writer.write(rows, n); !wrote) return std::unexpected(wrote.error());
        y += n;
    }
    auto encoded = writer.finish();
    if (!encoded) return std::unexpected(encoded.error());
    if (auto p = ensure_parent(task.save_path); !p) return std::unexpected(p.error());
    return write_file_atomic(task.save_path, *encoded, existing);
}

}  // namespace

Result<Image> compose_watermark_images(Image base, Image wm, const MergeTask& task, bool keep_alpha) {
    // Drawn over an opaque base whose alpha the caller drops anyway, the blend can run on RGB in place: the
    // colours are those of the RGBA canvas, without a photo-sized RGBA copy.
    const Layout canvas_layout = !keep_alpha && !has_alpha(base.layout()) ? Layout::Rgb8 : Layout::Rgba8;
    auto placed = place_watermark(std::move(wm), task);
    if (!placed) return std::unexpected(placed.error());
    auto canvas = convert(std::move(base), canvas_layout);
    if (!canvas) return std::unexpected(canvas.error());
    if (!placed->image.empty()) overlay_rgba8(*canvas, placed->image, placed->left, placed->top);
    return canvas;
}

Result<Image> compose_watermark(const MergeTask& task) {
    if (auto ok = check_box(task); !ok) return std::unexpected(ok.error());
    auto base = open_image_turned(task.base_path, orientation_to_apply(task.base_path, task.photo.upright));
    if (!base) return std::unexpected(base.error());
    auto wm = open_watermark(task);
    if (!wm) return std::unexpected(wm.error());
    return compose_watermark_images(std::move(*base), std::move(*wm), task);
}

namespace {

Result<std::string> merge_job_within_budget(const MergeTask& task, Existing existing) {
    try {
        const SavedAs saved = saved_as(task.base_path, task.save_path);
        // A result that keeps no alpha (a JPEG) is blended as RGB; one written by a row encoder can stream.
        const bool keep_alpha = !saved.format || saved.format->alpha;
        const bool streams = saved.quality && saved.format->quality.rows;
        const PhotoOptions& photo = task.photo;
        const PhotoMetadata source =
            photo.upright || photo.keep_metadata ? read_photo_metadata(task.base_path) : PhotoMetadata{};
        const ResultMetadata meta = result_metadata(source, photo.keep_metadata, photo.upright);
        // A base to be turned is held whole (turned once, beside its source only while it is copied).
        const int o = photo.upright ? source.orientation : 1;
        Image base;
        if (streams && o == 1) {
            // A JPEG base streams; any other is decoded whole.
            auto opened = open_image_rows(task.base_path);
            if (!opened) return std::unexpected(opened.error());
            if (opened->rows) return merge_streamed(task, *opened->rows, saved, existing, meta);
            base = std::move(opened->image);
        } else {
            auto opened = open_image_turned(task.base_path, o);
            if (!opened) return std::unexpected(opened.error());
            base = std::move(*opened);
        }
        auto wm = open_watermark(task);
        if (!wm) return std::unexpected(wm.error());
        auto img = compose_watermark_images(std::move(base), std::move(*wm), task, keep_alpha);
        if (!img) return std::unexpected(img.error());
        return save_image(std::move(*img), task.base_path, task.save_path, existing, meta);
    } catch (const std::exception& e) {
        return fail(e.what());
    } catch (...) {
        return fail("Unexpected failure while merging");
    }
}

}  // namespace

Result<std::string> merge_job(const MergeTask& task, Existing existing) {
    if (auto ok = check_box(task); !ok) return std::unexpected(ok.error());
    std::uint64_t box = 0;
    image_byte_size(task.wm_w, task.wm_h, Layout::Rgba8, box);
    const auto charge = job_charge({decoded_bytes_of(task.base_path), decoded_bytes_of(task.wm_path), box});
    return with_job_budget(charge, [&] { return merge_job_within_budget(task, existing); });
}

bool merge_one(const MergeTask& task) {
    return merge_job(task, Existing::Replace).has_value();
}

Result<std::string> get_merge_preview(const MergeTask& task, std::uint32_t max_w, std::uint32_t max_h) {
    try {
        auto img = compose_watermark(task);
        if (!img) return std::unexpected(img.error());
        return fit_preview_data_url(std::move(*img), max_w, max_h);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace vellumo
