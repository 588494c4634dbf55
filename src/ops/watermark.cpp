#include "ops/watermark.hpp"

#include <sys/stat.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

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

// The watermark seen as a plane turned in space. a11..a32 are the entries of R = Rz(rotate_z)·Ry(rotate_y)·
// Rx(rotate_x) that act on its points (x, y, 0), measured from its centre: x' = a11·x + a12·y,
// y' = a21·x + a22·y, z' = a31·x + a32·y (z grows away from the viewer). The viewer stands `focal` in front
// of the centre; hw and hh are the half sides.
struct Plane {
    float a11, a12, a21, a22, a31, a32;
    float focal, hw, hh;
};

Plane plane_of(const Image& wm, float rotate_z, float rotate_x, float rotate_y, float perspective) {
    const float z = rotate_z * kPi / 180.0f;
    const float x = rotate_x * kPi / 180.0f;
    const float y = rotate_y * kPi / 180.0f;
    const float sZ = std::sin(z), cZ = std::cos(z);
    const float sX = std::sin(x), cX = std::cos(x);
    const float sY = std::sin(y), cY = std::cos(y);

    Plane g{};
    g.a11 = cZ * cY;
    g.a12 = cZ * sX * sY - sZ * cX;
    g.a21 = sZ * cY;
    g.a22 = cZ * cX + sZ * sX * sY;
    g.a31 = -sY;
    g.a32 = sX * cY;

    g.hw = static_cast<float>(wm.width()) * 0.5f;
    g.hh = static_cast<float>(wm.height()) * 0.5f;
    // fmax/fmin ignore a NaN operand, so a NaN perspective acts as 1.
    const float depth = std::fmin(std::fmax(perspective, 1.0f), 20.0f);
    g.focal = depth * std::fmax(g.hw, g.hh);
    return g;
}

// Extent of the projected plane around the point the centre projects to.
struct Bounds {
    float min_x, max_x, min_y, max_y;
};

// The bounding box of the four projected corners: a point (X, Y, Z) lands at (X, Y)·k with
// k = focal / (focal + Z). A corner at or behind the viewer would land at infinity; the floor of 1 under the
// division keeps it finite. Nothing when the box has no area (the plane seen edge-on) or is not finite.
std::optional<Bounds> corner_bounds(const Plane& g) {
    const float corners[4][2] = {{-g.hw, -g.hh}, {g.hw, -g.hh}, {-g.hw, g.hh}, {g.hw, g.hh}};
    Bounds b{};
    for (int i = 0; i < 4; ++i) {
        const float x = corners[i][0], y = corners[i][1];
        const float X = g.a11 * x + g.a12 * y;
        const float Y = g.a21 * x + g.a22 * y;
        const float Z = g.a31 * x + g.a32 * y;
        const float k = g.focal / std::fmax(g.focal + Z, 1.0f);
        const float px = X * k, py = Y * k;
        if (i == 0) {
            b.min_x = b.max_x = px;
            b.min_y = b.max_y = py;
        } else {
            b.min_x = std::fmin(b.min_x, px);
            b.max_x = std::fmax(b.max_x, px);
            b.min_y = std::fmin(b.min_y, py);
            b.max_y = std::fmax(b.max_y, py);
        }
    }
    if (!std::isfinite(b.min_x) || !std::isfinite(b.max_x) || !std::isfinite(b.min_y) ||
        !std::isfinite(b.max_y) || b.max_x <= b.min_x || b.max_y <= b.min_y)
        return std::nullopt;
    return b;
}

// The output picture: the bounds plus a 2-pixel margin on every side (so the shape's rim stays transparent),
// each side at most kMaxSide; (cx, cy) is the pixel the plane's centre lands on.
struct Frame {
    std::uint32_t width, height;
    std::int32_t cx, cy;
};

Frame frame_of(const Bounds& b) {
    auto side = [](float span) {
        const std::uint32_t s = saturate_u32(std::ceil(span));
        return std::min(s > std::numeric_limits<std::uint32_t>::max() - 4
                            ? std::numeric_limits<std::uint32_t>::max()
                            : s + 4,
                        kMaxSide);
    };
    return Frame{side(b.max_x - b.min_x), side(b.max_y - b.min_y),
                 add_sat(to_i32_sat(std::round(-b.min_x)), 2), add_sat(to_i32_sat(std::round(-b.min_y)), 2)};
}

// Output rows [y_begin, y_end), each pixel worked backwards: its offset (dx, dy) from the centre is the
// projection (X, Y)·focal / (focal + Z) of a plane point (x, y). Multiplied out, that is a 2 × 2 linear
// system in x and y, solved by Cramer's rule; the point is then sampled bilinearly at (x + hw, y + hh).
void render_rows(const Image& wm, const Plane& g, const Frame& fr, Image& out, std::uint32_t y_begin,
                 std::uint32_t y_end) {
    const std::uint32_t w = wm.width(), h = wm.height();
    const float wf = static_cast<float>(w), hf = static_cast<float>(h);
    const std::uint8_t* src = wm.data();
    const std::size_t stride = wm.row_bytes();
    for (std::uint32_t oy = y_begin; oy < y_end; ++oy) {
        std::uint8_t* row = out.row(oy);
        const float dy = static_cast<float>(std::int64_t{oy} - fr.cy);
        const float C = g.focal * g.a21 - dy * g.a31;
        const float E = g.focal * g.a22 - dy * g.a32;
        for (std::uint32_t ox = 0; ox < out.width(); ++ox) {
            const float dx = static_cast<float>(std::int64_t{ox} - fr.cx);
            const float A = g.focal * g.a11 - dx * g.a31;
            const float B = g.focal * g.a12 - dx * g.a32;
            const float det = A * E - B * C;
            if (!std::isfinite(det) || std::fabs(det) < 1e-6f) continue;
            const float x = (g.focal * dx * E - g.focal * dy * B) / det;
            const float y = (g.focal * dy * A - g.focal * dx * C) / det;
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

// The whole output, pixels outside the projected shape left transparent. Rows are independent and each
// pixel's value depends only on its position, so splitting rows over the pool cannot change the result.
Result<Image> render(const Image& wm, const Plane& g, const Frame& fr) {
    auto out = Image::create_zeroed(fr.width, fr.height, Layout::Rgba8);
    if (!out) return out;
    if (std::uint64_t{fr.width} * fr.height >= kParallelPixels) {
        try {
            tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, fr.height, 16),
                              [&](const tbb::blocked_range<std::uint32_t>& r) {
                                  render_rows(wm, g, fr, *out, r.begin(), r.end());
                              });
            return out;
        } catch (...) {
            // The pool could not start its tasks; the serial pass below gives the same pixels.
        }
    }
    render_rows(wm, g, fr, *out, 0, fr.height);
    return out;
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

    const Plane g = plane_of(wm, rotate_z, rotate_x, rotate_y, perspective);
    const std::optional<Bounds> bounds = corner_bounds(g);
    if (!bounds) return unchanged(wm);
    const Frame fr = frame_of(*bounds);
    // Perspective can make the turned watermark much larger than the flat one; it is an image like any other.
    if (auto ok = check_image_limit("The turned watermark", fr.width, fr.height, Layout::Rgba8); !ok)
        return std::unexpected(ok.error());
    auto out = render(wm, g, fr);
    if (!out) return std::unexpected(out.error());
    return TransformedWatermark{std::move(*out), fr.cx, fr.cy};
}

void apply_opacity(Image& img, float opacity) {
    const float o = std::fmin(std::fmax(opacity, 0.0f), 1.0f);  // a NaN opacity becomes 0
    if (o == 1.0f) return;
    std::uint8_t* p = img.data();
    const std::size_t n = std::size_t{img.width()} * img.height();
    for (std::size_t i = 0; i < n; ++i) p[i * 4 + 3] = to_channel(static_cast<float>(p[i * 4 + 3]) * o);
}

namespace {

// The watermark as drawn: scaled to the box, mirrored, turned and faded (shared: a batch draws one mark on
// every photo), with its top-left corner on the base.
struct PlacedWatermark {
    std::shared_ptr<const TransformedWatermark> mark;  // null when nothing is drawn
    std::int64_t left = 0, top = 0;

    bool empty() const { return !mark || mark->image.empty(); }
    const Image& image() const { return mark->image; }
};

// The mark as the task shapes it, before it is put anywhere.
Result<TransformedWatermark> shape_watermark(Image wm, const MergeTask& task) {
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
    return t;
}

// The shaped mark put where the task's box centre lies on the base.
PlacedWatermark put_at_box(std::shared_ptr<const TransformedWatermark> mark, const MergeTask& task) {
    const std::int64_t left = std::int64_t{task.x} + task.wm_w / 2 - mark->cx;
    const std::int64_t top = std::int64_t{task.y} + task.wm_h / 2 - mark->cy;
    return PlacedWatermark{std::move(mark), left, top};
}

Result<PlacedWatermark> place_watermark(Image wm, const MergeTask& task) {
    // A zero-sized watermark draws nothing.
    if (task.wm_w == 0 || task.wm_h == 0) return PlacedWatermark{};
    auto t = shape_watermark(std::move(wm), task);
    if (!t) return std::unexpected(t.error());
    return put_at_box(std::make_shared<const TransformedWatermark>(std::move(*t)), task);
}

// What makes two tasks' marks the same: the same file, unchanged (its identity, size and both times), shaped
// the same way. Where the box sits is not part of it.
struct MarkKey {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime = 0;
    std::int64_t ctime = 0;
    std::uint32_t wm_w = 0, wm_h = 0;
    float opacity = 0, rotate_z = 0, rotate_x = 0, rotate_y = 0, perspective = 0;
    bool mirror = false, upright = false;

    bool operator==(const MarkKey&) const = default;
};

std::optional<MarkKey> mark_key(const MergeTask& task) {
    struct stat st {};
    if (::stat(task.wm_path.c_str(), &st) != 0) return std::nullopt;
    const auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
    return MarkKey{.path = task.wm_path,
                   .dev = st.st_dev,
                   .ino = st.st_ino,
                   .size = st.st_size,
                   .mtime = ns(st.st_mtim),
                   .ctime = ns(st.st_ctim),
                   .wm_w = task.wm_w,
                   .wm_h = task.wm_h,
                   .opacity = task.opacity,
                   .rotate_z = task.rotate_z,
                   .rotate_x = task.rotate_x,
                   .rotate_y = task.rotate_y,
                   .perspective = task.perspective,
                   .mirror = task.mirror,
                   .upright = task.photo.upright};
}

// A bulk watermark decodes and shapes its mark once rather than for every photo (on a batch of 12 MP photos
// that was 6 % of the work). The last mark made is kept for the next task that shapes the same one, if it is
// small (a 2000 × 2000 mark, or most turned ones): that much stays held after the batch until another mark
// takes its place.
class MarkMemo {
  public:
    static constexpr std::size_t kMaxBytes = 16u << 20;

    std::shared_ptr<const TransformedWatermark> find(const MarkKey& key) {
        const std::lock_guard lock(mutex_);
        return key == key_ ? last_ : nullptr;
    }
    void keep(MarkKey key, std::shared_ptr<const TransformedWatermark> mark) {
        if (mark->image.byte_size() > kMaxBytes) return;
        const std::lock_guard lock(mutex_);
        key_ = std::move(key);
        last_ = std::move(mark);
    }

  private:
    std::mutex mutex_;
    MarkKey key_;
    std::shared_ptr<const TransformedWatermark> last_;
};

MarkMemo& mark_memo() {
    static MarkMemo memo;
    return memo;
}

// The watermark box is the page's choice: at least its 8-bit RGBA form must fit the per-image limit, which is
// known before either image is decoded (shape_watermark checks the rest once the watermark's layout is
// known).
Status check_box(const MergeTask& task) {
    return check_image_limit("The watermark", task.wm_w, task.wm_h, Layout::Rgba8);
}

// The watermark picture as the task places it: turned upright when the task asks for upright pictures.
Result<Image> open_watermark(const MergeTask& task) {
    return open_image_turned(task.wm_path, orientation_to_apply(task.wm_path, task.photo.upright));
}

// The task's watermark from its file: the mark another task of the batch shaped alike, or opened and shaped
// now.
Result<PlacedWatermark> watermark_of(const MergeTask& task) {
    if (task.wm_w == 0 || task.wm_h == 0) return PlacedWatermark{};
    const auto key = mark_key(task);
    if (key)
        if (auto mark = mark_memo().find(*key)) return put_at_box(std::move(mark), task);
    auto wm = open_watermark(task);
    if (!wm) return std::unexpected(wm.error());
    auto t = shape_watermark(std::move(*wm), task);
    if (!t) return std::unexpected(t.error());
    auto mark = std::make_shared<const TransformedWatermark>(std::move(*t));
    if (key) mark_memo().keep(std::move(*key), mark);
    return put_at_box(std::move(mark), task);
}

// The watermark as placed already (by the block path), else found or made now.
Result<PlacedWatermark> placed_watermark(const MergeTask& task, std::optional<PlacedWatermark>& ready) {
    if (ready) return std::move(*ready);
    return watermark_of(task);
}

// The canvas with the placed watermark drawn over it: `base` as RGB when the result keeps no alpha and the
// base has none (the colours are those of the RGBA canvas, without a photo-sized RGBA copy), else RGBA.
Result<Image> compose_placed(Image base, const PlacedWatermark& placed, bool keep_alpha) {
    const Layout canvas_layout = !keep_alpha && !has_alpha(base.layout()) ? Layout::Rgb8 : Layout::Rgba8;
    auto canvas = convert(std::move(base), canvas_layout);
    if (!canvas) return std::unexpected(canvas.error());
    if (!placed.empty()) overlay_rgba8(*canvas, placed.image(), placed.left, placed.top);
    return canvas;
}

// A base read row by row (a JPEG) written by a row encoder (a JPEG): strips of rows go from the decoder
// through the blend into the encoder, so the photo is never held whole. The bytes are those of composing the
// whole RGB canvas and encoding it.
Result<std::string> merge_streamed(const MergeTask& task, RowSource& base, const SavedAs& saved,
                                   Existing existing, const ResultMetadata& meta,
                                   std::optional<PlacedWatermark>& ready) {
    auto placed = placed_watermark(task, ready);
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
        if (!placed->empty())
            overlay_rgba8(*rgb, placed->image(), placed->left, placed->top - std::int64_t{y});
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
    auto placed = place_watermark(std::move(wm), task);
    if (!placed) return std::unexpected(placed.error());
    return compose_placed(std::move(base), *placed, keep_alpha);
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

// With `lossless_jpeg`, a base that is not to be turned: the watermark placed (kept in `placed` for the
// pixel path should the block path not apply) and drawn into the base's coded blocks. A watermark that does
// not open leaves the errors to the pixel path, which reports the base's first.
SavedBlocks merge_blocks(const MergeTask& task, Existing existing, const ResultMetadata& meta,
                         std::optional<PlacedWatermark>& placed) {
    auto p = watermark_of(task);
    if (!p) return std::nullopt;
    placed = std::move(*p);
    const PlacedWatermark& mark = *placed;
    if (mark.empty())
        return save_repainted_blocks(
            task.base_path, codecs::Window{}, [](Image&, std::uint32_t, std::uint32_t) {}, task.save_path,
            existing, meta);
    // The mark's rectangle on the picture, clipped at its top-left corner (the codec clips the rest).
    constexpr std::int64_t kMax = std::numeric_limits<std::uint32_t>::max();
    const std::int64_t x0 = std::clamp<std::int64_t>(mark.left, 0, kMax);
    const std::int64_t y0 = std::clamp<std::int64_t>(mark.top, 0, kMax);
    const std::int64_t x1 = std::clamp<std::int64_t>(mark.left + mark.image().width(), 0, kMax);
    const std::int64_t y1 = std::clamp<std::int64_t>(mark.top + mark.image().height(), 0, kMax);
    const codecs::Window area{static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0),
                              static_cast<std::uint32_t>(std::max<std::int64_t>(x1 - x0, 0)),
                              static_cast<std::uint32_t>(std::max<std::int64_t>(y1 - y0, 0))};
    const auto paint = [&mark](Image& rgb, std::uint32_t x, std::uint32_t y) {
        overlay_rgba8(rgb, mark.image(), mark.left - x, mark.top - y);
    };
    return save_repainted_blocks(task.base_path, area, paint, task.save_path, existing, meta);
}

// The composition written with `meta`, the base read as `source`. Answers the path written.
Result<std::string> merge_write(const MergeTask& task, Existing existing, const PhotoMetadata& source,
                                const ResultMetadata& meta) {
    try {
        const SavedAs saved = saved_as(task.base_path, task.save_path);
        // A result that keeps no alpha (a JPEG) is blended as RGB; one written by a row encoder can stream.
        const bool keep_alpha = !saved.format || saved.format->alpha;
        const bool streams = saved.quality && saved.format->quality.rows;
        const PhotoOptions& photo = task.photo;
        // A base to be turned is held whole (turned once, beside its source only while it is copied).
        const int o = photo.upright ? source.orientation : 1;
        std::optional<PlacedWatermark> placed;
        if (task.lossless_jpeg && valid_orientation(o) == 1)
            if (auto written = merge_blocks(task, existing, meta, placed)) return std::move(*written);
        Image base;
        if (streams && o == 1) {
            // A JPEG base streams; any other is decoded whole.
            auto opened = open_image_rows(task.base_path);
            if (!opened) return std::unexpected(opened.error());
            if (opened->rows) return merge_streamed(task, *opened->rows, saved, existing, meta, placed);
            base = std::move(opened->image);
        } else {
            auto opened = open_image_turned(task.base_path, o);
            if (!opened) return std::unexpected(opened.error());
            base = std::move(*opened);
        }
        auto mark = placed_watermark(task, placed);
        if (!mark) return std::unexpected(mark.error());
        auto img = compose_placed(std::move(base), *mark, keep_alpha);
        if (!img) return std::unexpected(img.error());
        return save_image(std::move(*img), task.base_path, task.save_path, existing, meta);
    } catch (const std::exception& e) {
        return fail(e.what());
    } catch (...) {
        return fail("Unexpected failure while merging");
    }
}

Result<Written> merge_job_within_budget(const MergeTask& task, Existing existing) {
    const PhotoOptions& photo = task.photo;
    const PhotoMetadata source =
        photo.upright || photo.keep_metadata ? read_photo_metadata(task.base_path) : PhotoMetadata{};
    ResultMetadata meta = result_metadata(source, photo.keep_metadata, photo.upright, task.save_path);
    auto path = merge_write(task, existing, source, meta);
    if (!path) return std::unexpected(path.error());
    return Written{std::move(*path), false, std::move(meta.notes)};
}

}  // namespace

std::uint64_t merge_charge(const MergeTask& task) {
    std::uint64_t box = 0;
    image_byte_size(task.wm_w, task.wm_h, Layout::Rgba8, box);
    return job_charge({decoded_bytes_of(task.base_path), decoded_bytes_of(task.wm_path), box});
}

Result<Written> merge_task(const MergeTask& task, Existing existing) {
    if (auto ok = check_box(task); !ok) return std::unexpected(ok.error());
    return with_job_budget(merge_charge(task) + metadata_charge(task.photo),
                           [&] { return merge_job_within_budget(task, existing); });
}

Result<std::string> merge_job(const MergeTask& task, Existing existing) {
    return written_path(merge_task(task, existing));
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

ResultSize result_size(const MergeTask& t) {
    auto dims = read_dimensions(t.base_path);
    if (!dims) return std::nullopt;
    return upright_size(dims->first, dims->second, orientation_to_apply(t.base_path, t.photo.upright));
}

}  // namespace vellumo
