// Edits on a JPEG's coded blocks: what they do not change keeps its coefficients bit for bit and decodes to
// the source's pixels; the source's quantisation tables and sampling stay; files and requests the block
// path cannot take fall back to the pixel path with the very bytes the switch off writes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "codec_test_support.hpp"
#include "imaging/codecs/codec.hpp"
#include "imaging/load.hpp"
#include "imaging/pixel_ops.hpp"
#include "imaging/save.hpp"
#include "jpeg_fixture.hpp"
#include "ops/crop.hpp"
#include "ops/watermark.hpp"
#include "test_util.hpp"

namespace vellumo {
namespace {

using test::Encoding;

using Block = std::array<JCOEF, DCTSIZE2>;

// A file's coded data as libjpeg reads it: per component its sampling, quantisation table and the blocks
// that hold picture (width_in_blocks × height_in_blocks).
struct Coded {
    // width and height are in pixels. max_h and max_v are the largest sampling factors among the
    // components, and they fix the MCU size.
    std::uint32_t width = 0, height = 0;
    int max_h = 1, max_v = 1;
    struct Component {
        // h and v are this component's sampling factors. cols and rows are its width_in_blocks and
        // height_in_blocks.
        int h, v;
        std::array<UINT16, DCTSIZE2> quant;
        JDIMENSION cols, rows;
        std::vector<Block> blocks;
        // Blocks are stored row by row, so block (col, row) sits at row * cols + col. Nothing
        // checks bounds, so callers must keep col < cols and row < rows.
        const Block& at(JDIMENSION col, JDIMENSION row) const {
            return blocks[std::size_t{row} * cols + col];
        }
    };
    std::vector<Component> comps;
    // An MCU spans 8 pixels per unit of the largest factor: 16×16 for 4:2:0, 16×8 for 4:2:2, 8×8
    // for 4:4:4 and grey.
    std::uint32_t mcu_w() const { return 8u * static_cast<std::uint32_t>(max_h); }
    std::uint32_t mcu_h() const { return 8u * static_cast<std::uint32_t>(max_v); }
};

// Reads the quantised coefficients without decoding to pixels. jpeg_std_error's default handler
// ends the process on an error, so only valid JPEGs may be passed in.
Coded read_coded(const std::vector<std::uint8_t>& data) {
    jpeg_decompress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&c, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&c);
    Coded out;
    out.width = c.image_width;
    out.height = c.image_height;
    out.max_h = c.max_h_samp_factor;
    out.max_v = c.max_v_samp_factor;
    for (int ci = 0; ci < c.num_components; ++ci) {
        const jpeg_component_info& comp = c.comp_info[ci];
        Coded::Component k{comp.h_samp_factor,   comp.v_samp_factor,    {},
                           comp.width_in_blocks, comp.height_in_blocks, {}};
        // The table is copied by value because it belongs to c, which is destroyed before
        // returning.
        std::memcpy(k.quant.data(), c.quant_tbl_ptrs[comp.quant_tbl_no]->quantval, sizeof k.quant);
        for (JDIMENSION r = 0; r < k.rows; ++r) {
            // Fetches one block row for reading only. Just cols blocks are copied, so any blocks
            // libjpeg pads beyond the picture to fill the last MCU are left out.
            JBLOCKARRAY row =
                (*c.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&c), arrays[ci], r, 1, FALSE);
            for (JDIMENSION col = 0; col < k.cols; ++col) {
                Block b;
                std::memcpy(b.data(), row[0][col], sizeof(JBLOCK));
                k.blocks.push_back(b);
            }
        }
        out.comps.push_back(std::move(k));
    }
    jpeg_destroy_decompress(&c);
    return out;
}

// The result has the source's components, sampling factors and quantisation tables.
void expect_same_coding(const Coded& got, const Coded& src) {
    // An ASSERT here returns only from this helper, so the calling test goes on after a mismatch.
    ASSERT_EQ(got.comps.size(), src.comps.size());
    for (std::size_t ci = 0; ci < got.comps.size(); ++ci) {
        EXPECT_EQ(got.comps[ci].h, src.comps[ci].h) << "component " << ci;
        EXPECT_EQ(got.comps[ci].v, src.comps[ci].v) << "component " << ci;
        EXPECT_EQ(got.comps[ci].quant, src.comps[ci].quant) << "component " << ci;
    }
}

// Compares all 64 coefficients exactly, so any requantisation or re-encoding of a block shows up.
bool same_block(const Block& a, const Block& b) {
    return a == b;
}

// Pixel rectangle [x0, x1) × [y0, y1).
struct Box {
    // The box is half-open, so Box{0, 0, 0, 0} contains nothing and callers use it to count every
    // pixel.
    std::int64_t x0, y0, x1, y1;
    bool contains(std::int64_t x, std::int64_t y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// Pixels of `a` and `b` (same size, 8-bit, `channels` each) that differ outside `keep_out`.
std::size_t differing_outside(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t w, std::uint32_t h,
                              unsigned channels, const Box& keep_out) {
    std::size_t n = 0;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // Each pixel is compared as one run of `channels` bytes, so a pixel counts once
            // however many of its channels differ.
            const std::size_t i = (std::size_t{y} * w + x) * channels;
            if (!keep_out.contains(x, y) && std::memcmp(a + i, b + i, channels) != 0) ++n;
        }
    return n;
}

// A failed decode records a test failure and returns an empty Image, so the caller can carry on.
Image decode(const std::vector<std::uint8_t>& data) {
    auto img = codecs::jpeg_decode(data, {});
    EXPECT_TRUE(img) << img.error();
    return img ? std::move(*img) : Image{};
}

// The sampling layouts and codings a photo comes in; all 3-component YCbCr.
const Encoding kColour[] = {
    {"4:4:4", 3, 1, 1, false, 0},
    {"4:2:0", 3, 2, 2, false, 0},
    {"4:2:2", 3, 2, 1, false, 0},
    {"4:2:0 progressive", 3, 2, 2, true, 0},
    {"4:2:0 restart markers", 3, 2, 2, false, 1},
    {"4:4:4 progressive", 3, 1, 1, true, 0},
};

TEST(JpegCropBlocks, OnTheGridCopiesTheBlocksAtTheExactSize) {
    // 301 × 203 is not a multiple of 8 or 16, so every layout ends in a partial MCU on the right
    // and at the bottom.
    constexpr std::uint32_t W = 301, H = 203;
    std::vector<Encoding> encodings(std::begin(kColour), std::end(kColour));
    encodings.push_back({"grey", 1, 1, 1, false, 0});
    for (const Encoding& e : encodings) {
        SCOPED_TRACE(e.name);
        const auto data = test::encode(e, W, H, 70);
        const Coded src = read_coded(data);
        const Image src_px = decode(data);
        const std::uint32_t mw = src.mcu_w(), mh = src.mcu_h();
        // The windows are: the whole picture, an interior crop, one reaching the right and bottom
        // edges, a single pixel, and one at the left edge ending inside an MCU. Each starts on the
        // MCU grid.
        const codecs::Window windows[] = {{0, 0, W, H},
                                          {2 * mw, 3 * mh, 100, 77},
                                          {mw, mh, W - mw, H - mh},
                                          {4 * mw, 2 * mh, 1, 1},
                                          {0, mh, 13, 9}};
        for (const codecs::Window& w : windows) {
            SCOPED_TRACE(testing::Message() << w.w << "x" << w.h << "+" << w.x << "+" << w.y);
            const auto out = codecs::jpeg_crop_blocks(data, w, nullptr);
            ASSERT_TRUE(out);
            const Coded got = read_coded(*out);
            EXPECT_EQ(got.width, w.w);
            EXPECT_EQ(got.height, w.h);
            expect_same_coding(got, src);
            for (std::size_t ci = 0; ci < got.comps.size(); ++ci) {
                const auto& g = got.comps[ci];
                const auto& s = src.comps[ci];
                // A window starting at MCU column w.x / mw begins h blocks per MCU further in. For
                // 4:2:0 with x = 32 and mw = 16, luma starts at block column 4 and chroma (h = 1)
                // at column 2.
                const JDIMENSION c0 = w.x / mw * static_cast<JDIMENSION>(s.h);
                const JDIMENSION r0 = w.y / mh * static_cast<JDIMENSION>(s.v);
                std::size_t moved = 0;
                for (JDIMENSION r = 0; r < g.rows; ++r)
                    for (JDIMENSION c = 0; c < g.cols; ++c)
                        moved += !same_block(g.at(c, r), s.at(c0 + c, r0 + r));
                EXPECT_EQ(moved, 0u) << "component " << ci;
            }
            // Away from its edges (where a decoder's chroma upsampling sees the cut), the crop decodes to the
            // source's pixels; without subsampling, everywhere.
            const Image px = decode(*out);
            auto want = crop_window(src_px, w.x, w.y, w.w, w.h);
            ASSERT_TRUE(want);
            // With subsampled chroma, a decoder interpolates chroma from neighbouring samples, so
            // the crop's outermost pixel ring may differ from the source. 4:4:4 and grey must
            // match everywhere.
            const std::int64_t ring = e.h * e.v > 1 ? 1 : 0;
            const Box edges_out{ring, ring, std::int64_t{w.w} - ring, std::int64_t{w.h} - ring};
            std::size_t inside = 0;
            for (std::uint32_t y = 0; y < w.h; ++y)
                for (std::uint32_t x = 0; x < w.w; ++x)
                    if (edges_out.contains(x, y) &&
                        std::memcmp(px.row(y) + x * px.channels(), want->row(y) + x * px.channels(),
                                    px.channels()))
                        ++inside;
            EXPECT_EQ(inside, 0u);
        }
    }
}

// applies means jpeg_crop_blocks gave output. Otherwise it returns nothing and the caller must
// crop pixels. With 4:4:4's 8-pixel MCU, (8, 24) is on the grid, and 64 + 60 overruns the width of
// 120.
TEST(JpegCropBlocks, WhatTheGridOrTheFileDoesNotAllowIsLeftToThePixelPath) {
    struct Case {
        Encoding e;
        codecs::Window w;
        bool applies;
    };
    const Case cases[] = {
        {{"4:4:4", 3, 1, 1, false, 0}, {8, 24, 30, 30}, true},
        {{"4:2:0", 3, 2, 2, false, 0}, {8, 16, 30, 30}, false},  // left edge inside an MCU of 16
        {{"4:2:0", 3, 2, 2, false, 0}, {16, 8, 30, 30}, false},  // top edge inside an MCU of 16
        {{"4:2:2", 3, 2, 1, false, 0}, {16, 8, 30, 30}, true},   // MCU 16 × 8
        {{"4:4:4", 3, 1, 1, false, 0}, {1, 0, 30, 30}, false},
        {{"4:4:4", 3, 1, 1, false, 0}, {64, 0, 60, 30}, false},  // past the right edge
        {{"4:4:4", 3, 1, 1, false, 0}, {0, 0, 0, 30}, false},    // empty
        {{"cmyk", 4, 1, 1, false, 0}, {0, 0, 30, 30}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.e.name << " " << c.w.x << "," << c.w.y);
        EXPECT_EQ(codecs::jpeg_crop_blocks(test::encode(c.e, 120, 90), c.w, nullptr).has_value(), c.applies);
    }
    // A four-byte input cut off after its first marker must be refused with an empty result.
    EXPECT_FALSE(
        codecs::jpeg_crop_blocks(std::vector<std::uint8_t>{0xff, 0xd8, 0xff, 0xe0}, {0, 0, 8, 8}, nullptr));
}

// Paints `area` of the picture a translucent red, as a watermark would.
codecs::PaintFn red_over(const Box& area) {
    // The callback receives a piece of the picture as RGB, with (x0, y0) its place in the whole
    // picture, so `area` is tested in picture coordinates. Red moves three quarters of the way
    // toward 255, so 100 becomes (100 + 765) / 4 = 216, while green and blue drop to a quarter.
    return [area](Image& rgb, std::uint32_t x0, std::uint32_t y0) {
        for (std::uint32_t y = 0; y < rgb.height(); ++y)
            for (std::uint32_t x = 0; x < rgb.width(); ++x) {
                if (!area.contains(std::int64_t{x0} + x, std::int64_t{y0} + y)) continue;
                std::uint8_t* p = rgb.row(y) + std::size_t{x} * 3;
                p[0] = static_cast<std::uint8_t>((p[0] + 3 * 255) / 4);
                p[1] = static_cast<std::uint8_t>(p[1] / 4);
                p[2] = static_cast<std::uint8_t>(p[2] / 4);
            }
    };
}

TEST(JpegRepaintBlocks, OnlyTheChangedMcusAreCodedAgain) {
    constexpr std::uint32_t W = 301, H = 203;
    // The Window {37, 29, 50, 40} covers the same pixels as the Box painted, since x1 = x + w and
    // y1 = y + h.
    const codecs::Window area{37, 29, 50, 40};
    const Box painted{37, 29, 87, 69};
    for (const Encoding& e : kColour) {
        SCOPED_TRACE(e.name);
        const auto data = test::encode(e, W, H, 70);
        const Coded src = read_coded(data);
        const std::uint32_t mw = src.mcu_w(), mh = src.mcu_h();
        const auto out = codecs::jpeg_repaint_blocks(data, area, red_over(painted), nullptr);
        ASSERT_TRUE(out);
        const Coded got = read_coded(*out);
        EXPECT_EQ(got.width, W);
        EXPECT_EQ(got.height, H);
        // The box of MCUs the area touches.
        const Box mcus{painted.x0 / mw, painted.y0 / mh, (painted.x1 + mw - 1) / mw,
                       (painted.y1 + mh - 1) / mh};
        expect_same_coding(got, src);
        for (std::size_t ci = 0; ci < got.comps.size() && ci < src.comps.size(); ++ci) {
            const auto& g = got.comps[ci];
            const auto& s = src.comps[ci];
            std::size_t outside_changed = 0, inside_changed = 0;
            for (JDIMENSION r = 0; r < g.rows; ++r)
                for (JDIMENSION c = 0; c < g.cols; ++c) {
                    // In this component each MCU holds h × v blocks, so block (c, r) belongs to
                    // MCU (c / h, r / v).
                    const bool changed = !same_block(g.at(c, r), s.at(c, r));
                    (mcus.contains(c / s.h, r / s.v) ? inside_changed : outside_changed) += changed;
                }
            EXPECT_EQ(outside_changed, 0u) << "component " << ci;
            // Every component, chroma included, must change inside the box, because the red tint
            // alters Cb and Cr as well as luma.
            EXPECT_GT(inside_changed, 0u) << "component " << ci;
        }
        // Decoded: outside the MCU box (and the one pixel a chroma upsampler blends across its edge) the
        // source's pixels; inside the painted area close to the painted source.
        const Image before = decode(data), after = decode(*out);
        const std::int64_t ring = e.h * e.v > 1 ? 1 : 0;
        // The MCU box converted to pixels and widened by the chroma ring on every side.
        const Box box{mcus.x0 * mw - ring, mcus.y0 * mh - ring, mcus.x1 * mw + ring, mcus.y1 * mh + ring};
        EXPECT_EQ(differing_outside(before.data(), after.data(), W, H, 3, box), 0u);
        // Inside, as close to the painted picture as a whole encode of it with the same tables and sampling.
        Image want = *before.clone();
        red_over(painted)(want, 0, 0);
        // The reference is the painted picture encoded whole, with the same encoding and quality
        // as the source.
        const Image whole = decode(test::encode_pixels(e, want.data(), W, H, 70));
        const auto error = [&](const Image& img) {
            double sum = 0;
            for (std::int64_t y = painted.y0; y < painted.y1; ++y)
                for (std::int64_t x = painted.x0; x < painted.x1; ++x)
                    for (int k = 0; k < 3; ++k)
                        sum += std::abs(int{img.row(y)[x * 3 + k]} - int{want.row(y)[x * 3 + k]});
            return sum / (50.0 * 40 * 3);
        };
        // The repainted pixels may have a mean absolute error at most 10 % plus a quarter of a
        // level above the whole encode. The error is averaged over the 50 × 40 × 3 samples of the
        // painted area.
        EXPECT_LE(error(after), error(whole) * 1.1 + 0.25) << error(after) << " against " << error(whole);
    }
}

// At 160 × 96, 4:2:0 has 10 × 6 MCUs of 16 pixels, which is why there are 10 * 6 flags, indexed
// row * 10 + column.
TEST(JpegRepaintBlocks, McusThePaintLeavesAloneKeepTheirBlocks) {
    const auto data = test::encode({"4:2:0", 3, 2, 2, false, 0}, 160, 96);
    const Coded src = read_coded(data);
    // The area is the whole picture, but only pixels inside MCU (3, 2) change; an empty area changes none.
    const Box painted{50, 36, 60, 44};
    struct Case {
        codecs::Window area;
        std::size_t changed_mcus;
    };
    // Even with the whole picture as the area, MCUs the paint leaves unchanged must keep their
    // coded blocks. An area wholly outside the picture must still give output, with nothing
    // changed.
    for (const Case& c : {Case{{0, 0, 160, 96}, 1}, Case{{0, 0, 0, 0}, 0}, Case{{500, 500, 10, 10}, 0}}) {
        const auto out = codecs::jpeg_repaint_blocks(data, c.area, red_over(painted), nullptr);
        ASSERT_TRUE(out);
        const Coded got = read_coded(*out);
        std::vector<bool> mcu_changed(10 * 6);
        for (std::size_t ci = 0; ci < got.comps.size(); ++ci) {
            const auto& g = got.comps[ci];
            for (JDIMENSION r = 0; r < g.rows; ++r)
                for (JDIMENSION col = 0; col < g.cols; ++col)
                    if (!same_block(g.at(col, r), src.comps[ci].at(col, r)))
                        mcu_changed[(r / g.v) * 10 + col / g.h] = true;
        }
        EXPECT_EQ(static_cast<std::size_t>(std::count(mcu_changed.begin(), mcu_changed.end(), true)),
                  c.changed_mcus);
        if (c.changed_mcus > 0) {
            // MCU row 2, column 3, the one the painted box falls in.
            EXPECT_TRUE(mcu_changed[2 * 10 + 3]);
        }
    }
}

// Both layouts are refused before any painting: the callback never runs.
TEST(JpegRepaintBlocks, GreyAndCmykAreLeftToThePixelPath) {
    for (const Encoding& e : {Encoding{"grey", 1, 1, 1, false, 0}, Encoding{"cmyk", 4, 1, 1, false, 0}}) {
        SCOPED_TRACE(e.name);
        bool painted = false;
        const auto out = codecs::jpeg_repaint_blocks(
            test::encode(e, 64, 48), {0, 0, 10, 10},
            [&](Image&, std::uint32_t, std::uint32_t) { painted = true; }, nullptr);
        EXPECT_FALSE(out);
        EXPECT_FALSE(painted);
    }
}

// Both block edits take the metadata to write. Reading each output back must give the same EXIF
// and ICC bytes that were passed in.
TEST(JpegBlocks, MetadataIsWrittenAsTheEncoderWritesIt) {
    const auto data = test::encode({"4:2:0", 3, 2, 2, false, 0}, 64, 48);
    const std::vector<std::uint8_t> exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
    const std::vector<std::uint8_t> icc(300, 7);
    const codecs::MetadataOut meta{icc, exif};
    const auto crop = codecs::jpeg_crop_blocks(data, {16, 16, 20, 20}, &meta);
    const auto paint = codecs::jpeg_repaint_blocks(data, {0, 0, 4, 4}, red_over({0, 0, 4, 4}), &meta);
    for (const auto& out : {crop, paint}) {
        ASSERT_TRUE(out);
        auto kept = codecs::jpeg_metadata(*out);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->exif, exif);
        EXPECT_EQ(kept->icc, icc);
    }
}

// ---- the jobs with `lossless_jpeg` ----

class LosslessJpegJobTest : public testing::Test {
  protected:
    // Writes a quality-70 test JPEG, 240 × 160 unless told otherwise, into the fixture's folder
    // and returns its path.
    std::string write_jpeg(const std::string& name, const Encoding& e, std::uint32_t w = 240,
                           std::uint32_t h = 160) {
        const std::string path = dir_ / name;
        test::write_bytes(path, test::encode(e, w, h, 70));
        return path;
    }
    // Builds a watermark task: the 20 × 15 PNG from SetUp drawn at 40 × 30 at (101, 53), with 60 %
    // opacity and turned 15 degrees.
    MergeTask merge(const std::string& base, const std::string& save) {
        MergeTask t;
        t.base_path = base;
        t.wm_path = dir_ / "mark.png";
        t.wm_w = 40;
        t.wm_h = 30;
        t.x = 101;
        t.y = 53;
        t.opacity = 0.6f;
        t.rotate_z = 15;
        t.save_path = save;
        return t;
    }
    // Runs before each test, so the mark.png that every merge() task points at exists.
    void SetUp() override {
        auto png = codecs::png_encode(test::pattern(20, 15, Layout::Rgba8));
        ASSERT_TRUE(png);
        test::write_bytes(dir_ / "mark.png", *png);
    }
    test::TempDir dir_;
};

// The pixel path's bytes: the same task with the switch off.
template <class Task, class Job>
std::vector<std::uint8_t> switched_off(Task task, Job job) {
    // The task arrives by value, so the caller's copy keeps its switch and save path. The
    // ".off.jpg" suffix keeps the two outputs apart.
    task.lossless_jpeg = false;
    task.save_path += ".off.jpg";
    auto w = job(task, Existing::Replace);
    EXPECT_TRUE(w) << w.error();
    // After recording a failure it returns empty bytes, which differ from any real output.
    return w ? test::read_bytes(w->path) : std::vector<std::uint8_t>{};
}

TEST_F(LosslessJpegJobTest, WatermarkKeepsTheSourceOutsideTheMarkAsPillowReadsIt) {
    for (const Encoding& e :
         {Encoding{"4:2:0", 3, 2, 2, false, 0}, Encoding{"4:4:4 progressive", 3, 1, 1, true, 0}}) {
        SCOPED_TRACE(e.name);
        const std::string base = write_jpeg("photo.jpg", e);
        MergeTask task = merge(base, dir_ / "out/photo.jpg");
        task.lossless_jpeg = true;
        auto written = merge_task(task, Existing::Replace);
        ASSERT_TRUE(written) << written.error();
        const auto out = test::read_bytes(written->path);
        const Coded src = read_coded(test::read_bytes(base)), got = read_coded(out);
        expect_same_coding(got, src);
        // The switched-off bytes must differ from the block path's output, showing the block path
        // was taken.
        EXPECT_NE(out, switched_off(task, merge_task));

        // Without Pillow the test ends here, which also skips the encodings still left in the
        // loop.
        if (!test::pillow_python()) GTEST_SKIP() << "Pillow is not installed";
        const auto a = test::pillow_read(base), b = test::pillow_read(written->path);
        ASSERT_TRUE(a && b);
        ASSERT_EQ(b->width, 240u);
        ASSERT_EQ(b->height, 160u);
        // The turned mark's frame lies within (90, 42)-(152, 94); outwards to the MCU grid, plus the one
        // pixel a chroma upsampler blends across for 4:2:0.
        const std::int64_t mw = src.mcu_w(), mh = src.mcu_h(), ring = e.h * e.v > 1 ? 1 : 0;
        // For 4:2:0: 90/16*16 = 80 up to ceil(152/16)*16 = 160, and 32 up to 96, then widened by
        // one to 79..161 × 31..97. For 4:4:4 with 8-pixel MCUs: 88..152 × 40..96, with no ring.
        const Box box{90 / mw * mw - ring, 42 / mh * mh - ring, (152 + mw - 1) / mw * mw + ring,
                      (94 + mh - 1) / mh * mh + ring};
        EXPECT_EQ(differing_outside(a->rgba.data(), b->rgba.data(), 240, 160, 4, box), 0u);
        // Box{0, 0, 0, 0} excludes nothing, so this counts every differing pixel: the mark must
        // have changed something.
        EXPECT_GT(differing_outside(a->rgba.data(), b->rgba.data(), 240, 160, 4, Box{0, 0, 0, 0}), 0u);
    }
}

// For inputs the block path refuses, turning the switch on must give exactly the switch-off bytes.
TEST_F(LosslessJpegJobTest, WatermarkFallsBackToThePixelPathByteForByte) {
    struct Case {
        const char* name;
        Encoding e;
        const char* save;
    };
    const Case cases[] = {
        {"grey.jpg", {"grey", 1, 1, 1, false, 0}, "out/grey.jpg"},
        {"cmyk.jpg", {"cmyk", 4, 1, 1, false, 0}, "out/cmyk.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MergeTask task = merge(write_jpeg(c.name, c.e), dir_ / c.save);
        task.lossless_jpeg = true;
        auto on = merge_task(task, Existing::Replace);
        ASSERT_TRUE(on) << on.error();
        EXPECT_EQ(test::read_bytes(on->path), switched_off(task, merge_task));
    }
    // A PNG base written as a JPEG is not a JPEG source.
    auto png = codecs::png_encode(test::pattern(64, 48, Layout::Rgb8));
    ASSERT_TRUE(png);
    test::write_bytes(dir_ / "plain.png", *png);
    MergeTask task = merge(dir_ / "plain.png", dir_ / "out/plain.jpg");
    task.lossless_jpeg = true;
    auto on = merge_task(task, Existing::Replace);
    ASSERT_TRUE(on) << on.error();
    EXPECT_EQ(test::read_bytes(on->path), switched_off(task, merge_task));
    // Unreadable inputs fail with the loaders' texts, the base's first, as with the switch off.
    task.base_path = dir_ / "missing.jpg";
    task.wm_path = dir_ / "missing.png";
    auto failed = merge_task(task, Existing::Replace);
    ASSERT_FALSE(failed);
    // The error must equal open_image's text for the base, so the base is opened before the
    // missing mark.
    EXPECT_EQ(failed.error(), open_image(task.base_path).error());
}

TEST_F(LosslessJpegJobTest, CropOnTheGridCopiesOffTheGridFallsBack) {
    const std::string src = write_jpeg("photo.jpg", {"4:2:0", 3, 2, 2, false, 0});
    const Coded coded = read_coded(test::read_bytes(src));
    struct Case {
        std::int64_t x1, y1, x2, y2;
        bool blocks;
    };
    // With 4:2:0's 16-pixel MCU, only a start on multiples of 16 and a rectangle inside 240 × 160
    // takes the block path.
    const Case cases[] = {
        {32, 16, 131, 100, true},  // on the 16-pixel grid, trimmed inside the last MCU
        {0, 0, 240, 160, true},
        {33, 16, 131, 100, false},  // off the grid
        {32, 8, 131, 100, false},
        {-16, 0, 100, 100, false},  // reaching outside: transparent there, so pixels
        {200, 0, 260, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2);
        CropTask task{src, c.x1, c.y1, c.x2, c.y2, dir_ / "out/crop.jpg"};
        task.lossless_jpeg = true;
        auto on = crop_task(task, Existing::Replace);
        ASSERT_TRUE(on) << on.error();
        const auto bytes = test::read_bytes(on->path);
        const auto off = switched_off(task, crop_task);
        if (!c.blocks) {
            EXPECT_EQ(bytes, off);
            continue;
        }
        EXPECT_NE(bytes, off);
        const Coded got = read_coded(bytes);
        // For the first case that is 131 − 32 = 99 wide and 100 − 16 = 84 high.
        EXPECT_EQ(got.width, c.x2 - c.x1);
        EXPECT_EQ(got.height, c.y2 - c.y1);
        EXPECT_EQ(got.comps[0].quant, coded.comps[0].quant);
        // Chroma is stored at one block per MCU across, matching the source.
        EXPECT_EQ(got.comps[1].h, 1);
        EXPECT_EQ(got.comps[0].h, 2);  // 4:2:0 kept, where the pixel path writes 4:4:4
    }
}

// A photo that "Turn photos upright" would turn is cut from pixels; left as stored, from its blocks.
TEST_F(LosslessJpegJobTest, APhotoToBeTurnedIsCutFromPixels) {
    // An EXIF block recording orientation 6 (a quarter turn clockwise).
    const std::vector<std::uint8_t> exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3,
                                            0,   0,   0, 1,  0, 6, 0, 0, 0, 0, 0,    0,    0, 0};
    // This metadata carries only EXIF, with no ICC profile.
    const codecs::MetadataOut meta{{}, exif};
    auto bytes = codecs::jpeg_encode_quality(test::pattern(96, 64, Layout::Rgb8), 80, &meta);
    ASSERT_TRUE(bytes);
    const std::string src = dir_ / "phone.jpg";
    test::write_bytes(src, *bytes);
    for (const bool upright : {true, false}) {
        SCOPED_TRACE(upright ? "upright" : "as stored");
        CropTask task{src, 8, 16, 40, 48, dir_ / "out/phone.jpg"};
        task.lossless_jpeg = true;
        task.photo.upright = upright;
        auto on = crop_task(task, Existing::Replace);
        ASSERT_TRUE(on) << on.error();
        // The bytes equal the switch-off bytes exactly when upright is set. As stored, the block
        // path is taken and its output differs from the pixel path's.
        EXPECT_EQ(test::read_bytes(on->path) == switched_off(task, crop_task), upright);
    }
}

}  // namespace
}  // namespace vellumo
