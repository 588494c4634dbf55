// Edits on a JPEG's coded blocks: a crop that copies them, and a repaint that codes again only the blocks
// whose pixels it changes. Everything else keeps its quantised DCT coefficients bit for bit, so it decodes to
// exactly what the source decodes to, with none of a second lossy pass's loss.
//
// The grid. A JPEG stores each component as 8 × 8 blocks of DCT coefficients, a component sampled at h × v
// (its sampling factors) against the largest factors Hmax × Vmax covering 8·Hmax/h × 8·Vmax/v pixels per
// block. Blocks are grouped into MCUs of 8·Hmax × 8·Vmax pixels (16 × 16 for 4:2:0, 16 × 8 for 4:2:2,
// 8 × 8 for 4:4:4 and grey), each holding h × v blocks of every component. A pixel column x that is a
// multiple of the MCU width 8·Hmax starts block column x / (8·Hmax) · h of a component with factor h, and
// likewise for rows: an MCU-aligned rectangle of pixels is a rectangle of whole blocks in every component.
//
// The crop. A rectangle whose left and top edges lie on the grid is a block rectangle starting at
// (x1 / MCU width · h, y1 / MCU height · v) in each component. The result's header declares exactly the
// rectangle's size; its last block column and row may hold pixels beyond the right and bottom edges, which
// every decoder drops (the same as at the right and bottom of any JPEG whose sides are not MCU multiples).
//
// The repaint. The area the caller will change is widened outwards to the grid (the box). The box's pixels
// are those of a full decode: the blocks of the box and one MCU around it (where the picture has them) are
// written as a small JPEG and decoded, and the margin is dropped. The margin matters for subsampled chroma:
// the decoder's upsampler blends each chroma sample with its neighbour, so a pixel at the box's edge depends
// on the chroma block beyond it; the IDCT itself never reaches past a block. The caller paints into those
// pixels; the painted box is coded by libjpeg with the source's own quantisation tables and sampling
// factors (RGB to YCbCr, chroma downsampling by averaging within each MCU, forward DCT, quantisation). Since
// the box starts on the grid, its MCUs are the source's MCUs, and each MCU's blocks depend on that MCU's
// pixels alone. Only the MCUs whose pixels the paint changed take the new blocks; the others (the mark's
// transparent surroundings) keep theirs. The blocks go back into the source's coefficient arrays, which are
// then entropy-coded as one sequential JPEG with the standard Huffman tables.
//
// A decoder's chroma upsampling at the edge of a changed MCU blends in a changed chroma sample, so for
// subsampled files the one pixel row and column just outside a changed MCU can decode differently even though
// its blocks are unchanged; for 4:4:4 and grey there is no such blend.
//
// Files these edits take: 8-bit YCbCr in three components (the crop takes grey too; a repainted grey photo
// would have to become colour), sampling factors that divide the largest (so an MCU holds whole blocks),
// baseline or progressive, with or without restart markers. Anything else answers nullopt and the caller
// takes the pixel path.
#include <cstring>

#include "imaging/codecs/codec.hpp"
#include "imaging/codecs/jpeg_lib.hpp"
#include "imaging/pixel_ops.hpp"

namespace vellumo::codecs {
namespace {

using jpeg_lib::Decoder;
using jpeg_lib::Encoder;
using jpeg_lib::guarded;

// Runs body with libjpeg's errors from either object caught (the block arrays of one are read while the
// other writes).
template <class Body>
bool guarded_both(jpeg_lib::ErrorState& a, jpeg_lib::ErrorState& b, Body&& body) {
    bool inner = false;
    const bool outer = guarded(a, [&] { inner = guarded(b, body); });
    return outer && inner;
}

bool editable(const jpeg_decompress_struct& c, bool grey_ok) {
    if (c.data_precision != 8) return false;
    const bool ycc = c.jpeg_color_space == JCS_YCbCr && c.num_components == 3;
    const bool grey = grey_ok && c.jpeg_color_space == JCS_GRAYSCALE && c.num_components == 1;
    if (!ycc && !grey) return false;
    for (int i = 0; i < c.num_components; ++i) {
        const jpeg_component_info& ci = c.comp_info[i];
        if (ci.h_samp_factor < 1 || ci.v_samp_factor < 1 || c.max_h_samp_factor % ci.h_samp_factor != 0 ||
            c.max_v_samp_factor % ci.v_samp_factor != 0)
            return false;
    }
    return true;
}

JDIMENSION mcu_width(const jpeg_decompress_struct& c) {
    return static_cast<JDIMENSION>(c.max_h_samp_factor) * DCTSIZE;
}
JDIMENSION mcu_height(const jpeg_decompress_struct& c) {
    return static_cast<JDIMENSION>(c.max_v_samp_factor) * DCTSIZE;
}

JDIMENSION round_up(JDIMENSION v, int m) {
    return (v + static_cast<JDIMENSION>(m) - 1) / static_cast<JDIMENSION>(m) * static_cast<JDIMENSION>(m);
}

// A component's allocated blocks across `pixels` of the picture: ceil(pixels · h / Hmax / 8) blocks, which is
// ceil(pixels · h / MCU side), rounded up to h as libjpeg allocates them (pixels ≤ 65535, h ≤ 4: no
// overflow).
JDIMENSION blocks_across(JDIMENSION pixels, int samp, JDIMENSION mcu) {
    return round_up((pixels * static_cast<JDIMENSION>(samp) + mcu - 1) / mcu, samp);
}

// A source read down to its coefficients: one array of blocks per component, as libjpeg allocates them
// (block rows and columns rounded up to the component's sampling factors).
struct Source {
    Decoder d;
    jvirt_barray_ptr* blocks = nullptr;

    // The header, for a file these edits take.
    bool open(Bytes data, bool grey_ok) {
        const std::uint64_t limit = DecodeOptions{}.max_bytes;
        return d.read_header(data, limit) && editable(d.cinfo, grey_ok) &&
               jpeg_lib::coefficient_bytes(d.cinfo) <= limit;
    }
    bool read_blocks() {
        return guarded(d.err, [&] { blocks = jpeg_read_coefficients(&d.cinfo); }) && blocks;
    }
};

// One component's block array with the object that owns it and its allocated size in blocks.
struct Plane {
    j_common_ptr owner;
    jvirt_barray_ptr array;
    JDIMENSION cols, rows;
};

Plane plane_of(j_decompress_ptr c, jvirt_barray_ptr* arrays, int ci) {
    const jpeg_component_info& comp = c->comp_info[ci];
    return Plane{reinterpret_cast<j_common_ptr>(c), arrays[ci],
                 round_up(comp.width_in_blocks, comp.h_samp_factor),
                 round_up(comp.height_in_blocks, comp.v_samp_factor)};
}

// Inside a guard of both owners: copies cols × rows blocks from (fx, fy) of `from` to (tx, ty) of `to`,
// clipped to both arrays. Rows of `to` are written in order, as libjpeg's arrays require.
void copy_blocks(const Plane& from, JDIMENSION fx, JDIMENSION fy, const Plane& to, JDIMENSION tx,
                 JDIMENSION ty, JDIMENSION cols, JDIMENSION rows) {
    if (fx >= from.cols || tx >= to.cols) return;
    const JDIMENSION n = std::min({cols, from.cols - fx, to.cols - tx});
    for (JDIMENSION r = 0; r < rows && fy + r < from.rows && ty + r < to.rows; ++r) {
        JBLOCKARRAY src = (*from.owner->mem->access_virt_barray)(from.owner, from.array, fy + r, 1, FALSE);
        JBLOCKARRAY dst = (*to.owner->mem->access_virt_barray)(to.owner, to.array, ty + r, 1, TRUE);
        std::memcpy(dst[0] + tx, src[0] + fx, std::size_t{n} * sizeof(JBLOCK));
    }
}

// The JPEG of the blocks of `win` (its left and top on the grid), `win.w` × `win.h` pixels, the source's
// tables and sampling kept, `segments` after the header. nullopt when libjpeg fails.
std::optional<Buffer> write_window(Source& src, const Window& win, const jpeg_lib::Segments& segments) {
    jpeg_decompress_struct& s = src.d.cinfo;
    const bool whole = win.x == 0 && win.y == 0 && win.w == s.image_width && win.h == s.image_height;
    Encoder e;
    if (!e.create()) return std::nullopt;
    jpeg_compress_struct& c = e.cinfo;
    jvirt_barray_ptr arrays[MAX_COMPONENTS]{};
    const bool ok = guarded_both(src.d.err, e.err, [&] {
        jpeg_copy_critical_parameters(&s, &c);
        c.image_width = win.w;
        c.image_height = win.h;
        jvirt_barray_ptr* out = src.blocks;
        if (!whole) {
            const JDIMENSION mcu_col = win.x / mcu_width(s), mcu_row = win.y / mcu_height(s);
            Plane to[MAX_COMPONENTS];
            for (int ci = 0; ci < s.num_components; ++ci) {
                const jpeg_component_info& comp = s.comp_info[ci];
                const JDIMENSION cols = blocks_across(win.w, comp.h_samp_factor, mcu_width(s));
                const JDIMENSION rows = blocks_across(win.h, comp.v_samp_factor, mcu_height(s));
                arrays[ci] =
                    (*c.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE, TRUE, cols,
                                                  rows, static_cast<JDIMENSION>(comp.v_samp_factor));
                to[ci] = Plane{reinterpret_cast<j_common_ptr>(&c), arrays[ci], cols, rows};
            }
            (*c.mem->realize_virt_arrays)(reinterpret_cast<j_common_ptr>(&c));
            for (int ci = 0; ci < s.num_components; ++ci)
                copy_blocks(plane_of(&s, src.blocks, ci), mcu_col * s.comp_info[ci].h_samp_factor,
                            mcu_row * s.comp_info[ci].v_samp_factor, to[ci], 0, 0, to[ci].cols, to[ci].rows);
            out = arrays;
        }
        jpeg_write_coefficients(&c, out);
        jpeg_lib::write_segments(c, segments);
        jpeg_finish_compress(&c);
    });
    if (!ok) return std::nullopt;
    return e.bytes();
}

}  // namespace

std::optional<Buffer> jpeg_crop_blocks(Bytes data, const Window& win, const MetadataOut* meta) {
    Source src;
    if (!src.open(data, true)) return std::nullopt;
    const jpeg_decompress_struct& s = src.d.cinfo;
    if (win.w == 0 || win.h == 0 || win.x % mcu_width(s) != 0 || win.y % mcu_height(s) != 0 ||
        win.x >= s.image_width || win.w > s.image_width - win.x || win.y >= s.image_height ||
        win.h > s.image_height - win.y)
        return std::nullopt;
    const jpeg_lib::Segments segments = jpeg_lib::segments_of(meta);
    if (!src.read_blocks()) return std::nullopt;
    return write_window(src, win, segments);
}

namespace {

// The area widened outwards to the grid and clipped to the picture; w or h 0 when nothing of it is inside.
Window aligned_box(const jpeg_decompress_struct& s, const Window& area) {
    if (area.w == 0 || area.h == 0 || area.x >= s.image_width || area.y >= s.image_height) return Window{};
    const std::uint64_t mw = mcu_width(s), mh = mcu_height(s);
    const std::uint64_t x0 = area.x / mw * mw, y0 = area.y / mh * mh;
    const std::uint64_t x1 =
        std::min<std::uint64_t>((std::uint64_t{area.x} + area.w + mw - 1) / mw * mw, s.image_width);
    const std::uint64_t y1 =
        std::min<std::uint64_t>((std::uint64_t{area.y} + area.h + mh - 1) / mh * mh, s.image_height);
    return Window{static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0),
                  static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)};
}

// The box's pixels as a full decode gives them: the blocks of the box and one MCU around it decoded, the
// margin dropped (see the file's header).
std::optional<Image> decode_box(Source& src, const Window& box) {
    const jpeg_decompress_struct& s = src.d.cinfo;
    const std::uint32_t mw = mcu_width(s), mh = mcu_height(s);
    const std::uint32_t gx = box.x >= mw ? box.x - mw : 0, gy = box.y >= mh ? box.y - mh : 0;
    const std::uint32_t gx1 = std::min<std::uint32_t>(s.image_width, box.x + box.w + mw);
    const std::uint32_t gy1 = std::min<std::uint32_t>(s.image_height, box.y + box.h + mh);
    const auto coded = write_window(src, Window{gx, gy, gx1 - gx, gy1 - gy}, {});
    if (!coded) return std::nullopt;
    auto grown = jpeg_decode(*coded, DecodeOptions{});
    if (!grown || grown->layout() != Layout::Rgb8) return std::nullopt;
    auto pixels = crop_window(*grown, box.x - gx, box.y - gy, box.w, box.h);
    if (!pixels) return std::nullopt;
    return std::move(*pixels);
}

// The painted box coded with the source's tables and sampling factors (colour conversion, downsampling,
// forward DCT and quantisation by libjpeg, as for any encode).
std::optional<Buffer> code_box(Source& src, const Image& rgb) {
    Encoder e;
    if (!e.create()) return std::nullopt;
    jpeg_compress_struct& c = e.cinfo;
    const bool ok = guarded_both(src.d.err, e.err, [&] {
        jpeg_copy_critical_parameters(&src.d.cinfo, &c);
        c.image_width = rgb.width();
        c.image_height = rgb.height();
        c.in_color_space = JCS_RGB;  // the coded colour space stays the source's YCbCr
        c.input_components = 3;
        jpeg_start_compress(&c, TRUE);
        while (c.next_scanline < c.image_height) {
            JSAMPROW row = const_cast<JSAMPROW>(rgb.row(c.next_scanline));
            if (jpeg_write_scanlines(&c, &row, 1) != 1) break;
        }
        jpeg_finish_compress(&c);
    });
    if (!ok) return std::nullopt;
    return e.bytes();
}

// Whether the paint changed any pixel of the MCU at column mx, row my of the box.
bool mcu_changed(const Image& before, const Image& after, std::uint32_t mx, std::uint32_t my,
                 std::uint32_t mw, std::uint32_t mh) {
    const std::uint32_t x0 = mx * mw, x1 = std::min(before.width(), x0 + mw);
    const std::uint32_t y1 = std::min(before.height(), my * mh + mh);
    for (std::uint32_t y = my * mh; y < y1; ++y)
        if (std::memcmp(before.row(y) + std::size_t{x0} * 3, after.row(y) + std::size_t{x0} * 3,
                        std::size_t{x1 - x0} * 3) != 0)
            return true;
    return false;
}

// Puts the blocks of the changed MCUs of the coded box into the source's arrays. False when libjpeg fails.
bool put_back(Source& src, const Window& box, Bytes coded, const Image& before, const Image& after) {
    Decoder d;
    if (!d.read_header(coded, DecodeOptions{}.max_bytes)) return false;
    jvirt_barray_ptr* blocks = nullptr;
    if (!guarded(d.err, [&] { blocks = jpeg_read_coefficients(&d.cinfo); }) || !blocks) return false;
    jpeg_decompress_struct& s = src.d.cinfo;
    const std::uint32_t mw = mcu_width(s), mh = mcu_height(s);
    const std::uint32_t across = (box.w + mw - 1) / mw, down = (box.h + mh - 1) / mh;
    std::vector<std::uint8_t> changed(std::size_t{across} * down);
    for (std::uint32_t my = 0; my < down; ++my)
        for (std::uint32_t mx = 0; mx < across; ++mx)
            changed[std::size_t{my} * across + mx] = mcu_changed(before, after, mx, my, mw, mh);
    return guarded_both(src.d.err, d.err, [&] {
        for (int ci = 0; ci < s.num_components; ++ci) {
            const int h = s.comp_info[ci].h_samp_factor, v = s.comp_info[ci].v_samp_factor;
            const Plane from = plane_of(&d.cinfo, blocks, ci), to = plane_of(&s, src.blocks, ci);
            for (std::uint32_t my = 0; my < down; ++my)
                for (std::uint32_t mx = 0; mx < across; ++mx)
                    if (changed[std::size_t{my} * across + mx])
                        copy_blocks(from, mx * h, my * v, to, (box.x / mw + mx) * h, (box.y / mh + my) * v, h,
                                    v);
        }
    });
}

}  // namespace

std::optional<Buffer> jpeg_repaint_blocks(Bytes data, const Window& area, const PaintFn& paint,
                                          const MetadataOut* meta) {
    Source src;
    if (!src.open(data, false)) return std::nullopt;
    const Window box = aligned_box(src.d.cinfo, area);
    const jpeg_lib::Segments segments = jpeg_lib::segments_of(meta);
    if (!src.read_blocks()) return std::nullopt;
    if (box.w > 0 && box.h > 0) {
        auto before = decode_box(src, box);
        if (!before) return std::nullopt;
        auto after = before->clone();
        if (!after) return std::nullopt;
        paint(*after, box.x, box.y);
        const auto coded = code_box(src, *after);
        if (!coded || !put_back(src, box, *coded, *before, *after)) return std::nullopt;
    }
    const jpeg_decompress_struct& s = src.d.cinfo;
    return write_window(src, Window{0, 0, s.image_width, s.image_height}, segments);
}

}  // namespace vellumo::codecs
