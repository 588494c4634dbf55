#include "ops/crop.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "imaging/codecs/codec.hpp"
#include "imaging/convert.hpp"
#include "imaging/limits.hpp"
#include "imaging/load.hpp"
#include "imaging/metadata.hpp"
#include "imaging/orientation.hpp"
#include "imaging/pixel_ops.hpp"
#include "imaging/save.hpp"
#include "ops/memory_budget.hpp"
#include "ops/preview.hpp"

namespace vellumo {
namespace {

// A side of the result: max(0, b - a) without overflow; rectangles whose sides do not fit 32 bits are
// refused.
Result<std::uint32_t> side(std::int64_t a, std::int64_t b) {
    if (b <= a) return 0u;
    const std::uint64_t d = static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
    if (d > std::numeric_limits<std::uint32_t>::max()) return fail("The crop rectangle is too large");
    return static_cast<std::uint32_t>(d);
}

// A crop reaching outside the image makes a transparent w × h canvas of the page's choosing; together with
// the 8-bit RGBA copy of the `part_w` × `part_h` pixels it covers, it must fit the one per-image limit.
Status check_canvas(std::uint32_t w, std::uint32_t h, std::uint32_t part_w, std::uint32_t part_h) {
    std::uint64_t part = 0;
    image_byte_size(part_w, part_h, Layout::Rgba8, part);  // within the canvas, so it fits 64 bits
    return check_image_limit("The crop", w, h, Layout::Rgba8, part);
}

// A w × h transparent 8-bit RGBA canvas with `part` (any layout, converted) at (dx, dy) inside it.
Result<Image> place_on_transparent(Image part, std::int64_t dx, std::int64_t dy, std::uint32_t w,
                                   std::uint32_t h) {
    if (auto ok = check_canvas(w, h, part.width(), part.height()); !ok) return std::unexpected(ok.error());
    auto out = Image::create_zeroed(w, h, Layout::Rgba8);
    if (!out || part.empty()) return out;
    auto rgba = convert(std::move(part), Layout::Rgba8);
    if (!rgba) return std::unexpected(rgba.error());
    const std::size_t n = std::size_t{rgba->width()} * 4;
    for (std::uint32_t y = 0; y < rgba->height(); ++y)
        std::memcpy(out->row(static_cast<std::uint32_t>(dy + y)) + dx * 4, rgba->row(y), n);
    return out;
}

// A non-empty rectangle that starts at or right of and below the picture's corner, with 32-bit sides.
struct Window32 {
    std::uint32_t x, y, w, h;
};
std::optional<Window32> window_of(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) {
    constexpr std::int64_t kMax = std::numeric_limits<std::uint32_t>::max();
    if (x1 < 0 || y1 < 0 || x1 >= x2 || y1 >= y2 || x2 > kMax || y2 > kMax) return std::nullopt;
    return Window32{static_cast<std::uint32_t>(x1), static_cast<std::uint32_t>(y1),
                    static_cast<std::uint32_t>(x2 - x1), static_cast<std::uint32_t>(y2 - y1)};
}

}  // namespace

Result<Image> safe_crop(Image&& img, std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) {
    const auto cw = side(x1, x2);
    const auto ch = side(y1, y2);
    if (!cw) return std::unexpected(cw.error());
    if (!ch) return std::unexpected(ch.error());
    const std::int64_t W = img.width(), H = img.height();

    const bool inside = x1 >= 0 && y1 >= 0 && x2 <= W && y2 <= H;
    if (inside) {
        // Whole rectangle within the image: a plain window, in the source's own layout.
        const auto cx = static_cast<std::uint32_t>(std::min(x1, W));
        const auto cy = static_cast<std::uint32_t>(std::min(y1, H));
        return crop_window(img, cx, cy, *cw, *ch);
    }

    // Reaching outside: the result is 8-bit RGBA, transparent wherever the rectangle leaves the image.
    const std::int64_t sx0 = std::clamp<std::int64_t>(x1, 0, W), sx1 = std::clamp<std::int64_t>(x2, 0, W);
    const std::int64_t sy0 = std::clamp<std::int64_t>(y1, 0, H), sy1 = std::clamp<std::int64_t>(y2, 0, H);
    if (sx0 >= sx1 || sy0 >= sy1) {
        if (auto ok = check_canvas(*cw, *ch, 0, 0); !ok) return std::unexpected(ok.error());
        return Image::create_zeroed(*cw, *ch, Layout::Rgba8);
    }
    // The part of the image the rectangle covers.
    auto part = crop_window(img, static_cast<std::uint32_t>(sx0), static_cast<std::uint32_t>(sy0),
                            static_cast<std::uint32_t>(sx1 - sx0), static_cast<std::uint32_t>(sy1 - sy0));
    if (!part) return std::unexpected(part.error());
    return place_on_transparent(std::move(*part), sx0 - x1, sy0 - y1, *cw, *ch);
}

Result<Image> open_cropped(const std::string& path, std::int64_t x1, std::int64_t y1, std::int64_t x2,
                           std::int64_t y2) {
    if (const auto win = window_of(x1, y1, x2, y2)) {
        // Only the covered part is decoded (for JPEG, only the rows and columns it needs).
        auto part = open_image_region(path, win->x, win->y, win->w, win->h);
        if (!part) return part;
        if (part->width() == win->w && part->height() == win->h) return part;  // inside: the window itself
        return place_on_transparent(std::move(*part), 0, 0, win->w, win->h);  // past the right or bottom edge
    }
    // Reaching left of or above the image: the result is a canvas of the rectangle's size whatever the image
    // holds, so an oversized one is refused before anything is decoded.
    const auto cw = side(x1, x2), ch = side(y1, y2);
    if (!cw) return std::unexpected(cw.error());
    if (!ch) return std::unexpected(ch.error());
    if (auto ok = check_canvas(*cw, *ch, 0, 0); !ok) return std::unexpected(ok.error());
    auto img = open_image(path);
    if (!img) return std::unexpected(img.error());
    return safe_crop(std::move(*img), x1, y1, x2, y2);
}

namespace {

// The stored rectangle for an upright one; the rectangle itself when the pixels are upright already or the
// header cannot be read (opening the file then reports why).
Result<Rect> stored_crop_rect(const std::string& path, const Rect& r, int orientation) {
    if (valid_orientation(orientation) == 1) return r;
    const auto shape = read_shape(path);
    if (!shape) return r;
    return stored_rect(r, shape->width, shape->height, orientation);
}

}  // namespace

Result<Image> open_cropped_upright(const std::string& path, std::int64_t x1, std::int64_t y1, std::int64_t x2,
                                   std::int64_t y2, int orientation) {
    auto r = stored_crop_rect(path, Rect{x1, y1, x2, y2}, orientation);
    if (!r) return std::unexpected(r.error());
    auto cut = open_cropped(path, r->x1, r->y1, r->x2, r->y2);
    if (!cut || valid_orientation(orientation) == 1) return cut;
    return orient(std::move(*cut), orientation);
}

std::uint64_t crop_charge(const std::string& path, std::int64_t x1, std::int64_t y1, std::int64_t x2,
                          std::int64_t y2) {
    std::uint64_t result = 0;
    if (auto w = side(x1, x2), h = side(y1, y2); w && h) image_byte_size(*w, *h, Layout::Rgba8, result);
    // The result counts twice in the charge, which covers its turned copy too.
    return job_charge({decoded_bytes_of(path), result});
}

namespace {

// With `lossless_jpeg`, the crop cut from the source's coded blocks where it can be: a picture that is not
// to be turned, a rectangle inside it. nullopt: the pixel path writes the result.
SavedBlocks crop_blocks(const CropTask& task, int orientation, Existing existing,
                        const ResultMetadata& kept) {
    if (!task.lossless_jpeg || valid_orientation(orientation) != 1) return std::nullopt;
    const auto win = window_of(task.x1, task.y1, task.x2, task.y2);
    if (!win) return std::nullopt;
    return save_crop_blocks(task.src_path, codecs::Window{win->x, win->y, win->w, win->h}, task.save_path,
                            existing, kept);
}

}  // namespace

Result<Written> crop_task(const CropTask& task, Existing existing) {
    return with_job_budget(
        crop_charge(task.src_path, task.x1, task.y1, task.x2, task.y2) + metadata_charge(task.photo),
        [&]() -> Result<Written> {
            const PhotoOptions& photo = task.photo;
            const PhotoMetadata meta =
                photo.upright || photo.keep_metadata ? read_photo_metadata(task.src_path) : PhotoMetadata{};
            ResultMetadata kept = result_metadata(meta, photo.keep_metadata, photo.upright, task.save_path);
            const int orientation = photo.upright ? meta.orientation : 1;
            if (auto blocks = crop_blocks(task, orientation, existing, kept)) {
                if (!*blocks) return std::unexpected(blocks->error());
                return Written{std::move(**blocks), false, std::move(kept.notes)};
            }
            auto cropped =
                open_cropped_upright(task.src_path, task.x1, task.y1, task.x2, task.y2, orientation);
            if (!cropped) return std::unexpected(cropped.error());
            auto saved = save_image(std::move(*cropped), task.src_path, task.save_path, existing, kept);
            if (!saved) return std::unexpected(saved.error());
            return Written{std::move(*saved), false, std::move(kept.notes)};
        });
}

Result<std::string> crop_job(const CropTask& task, Existing existing) {
    return written_path(crop_task(task, existing));
}

bool crop_one(const CropTask& task) {
    return crop_job(task, Existing::Replace).has_value();
}

Result<std::string> get_crop_preview(const std::string& path, std::int64_t x1, std::int64_t y1,
                                     std::int64_t x2, std::int64_t y2, std::uint32_t max_w,
                                     std::uint32_t max_h, bool upright) {
    const int o = orientation_to_apply(path, upright);
    // The stored part is cut and fitted; only the preview-sized copy is turned.
    auto r = stored_crop_rect(path, Rect{x1, y1, x2, y2}, o);
    if (!r) return std::unexpected(r.error());
    // A rectangle inside the picture is cut from a reduced decode where the format has one: a preview of a
    // whole 12 MP photo then decodes a quarter of its pixels or fewer.
    if (const auto win = window_of(r->x1, r->y1, r->x2, r->y2)) {
        const bool swap = swaps_sides(o);
        if (auto small = open_region_reduced(path, win->x, win->y, win->w, win->h, swap ? max_h : max_w,
                                             swap ? max_w : max_h, Filter::Triangle))
            return fit_preview_data_url(std::move(*small), max_w, max_h, o);
    }
    auto cropped = open_cropped(path, r->x1, r->y1, r->x2, r->y2);
    if (!cropped) return std::unexpected(cropped.error());
    return fit_preview_data_url(std::move(*cropped), max_w, max_h, o);
}

ResultSize result_size(const CropTask& t) {
    auto w = side(t.x1, t.x2), h = side(t.y1, t.y2);
    if (!w || !h) return std::nullopt;
    return std::pair{*w, *h};
}

}  // namespace vellumo
