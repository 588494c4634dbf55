// The format table is the one list of extensions: the folder listing, the open dialog and the local-file
// scheme read their columns from it, so these checks keep the columns consistent with the codecs.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "imaging/codecs/registry.hpp"
#include "imaging/convert.hpp"
#include "imaging/io.hpp"
#include "ops/folders.hpp"
#include "test_util.hpp"

namespace vellumo::codecs {
namespace {

TEST(FormatTable, EveryExtensionBelongsToOneFormat) {
    std::set<std::string_view> seen;
    for (const Format& f : formats()) {
        ASSERT_FALSE(f.extensions.empty()) << f.name;
        for (const Extension& e : f.extensions) {
            EXPECT_TRUE(seen.insert(e.name).second) << e.name << " is claimed twice";
            EXPECT_EQ(format_for_extension(e.name), &f) << e.name;
        }
    }
}

// A file the listing shows (and so the dialog offers and a drop takes) or the scheme serves must be one the
// codecs can read; and what the listing shows the page must be able to display through the scheme.
TEST(FormatTable, ListedOfferedAndServedExtensionsAreReadable) {
    for (const Format& f : formats())
        for (const Extension& e : f.extensions) {
            if (e.listed || !e.mime.empty()) {
                EXPECT_TRUE(f.readable()) << e.name;
            }
            if (e.listed) {
                EXPECT_FALSE(e.mime.empty()) << e.name << " is shown but not served";
            }
            if (!e.mime.empty()) {
                EXPECT_TRUE(e.mime.starts_with("image/")) << e.name;
            }
        }
}

// The common types (TIFF and GIF among them: the codecs read and write both), and the photos phones and the
// web make: HEIC/HEIF (".hif" from cameras), AVIF and JPEG XL.
TEST(FormatTable, ListingAndDialogShowTheCommonAndPhoneTypes) {
    std::set<std::string_view> listed;
    for (const Format& f : formats())
        for (const Extension& e : f.extensions)
            if (e.listed) listed.insert(e.name);
    EXPECT_EQ(listed, (std::set<std::string_view>{"png", "jpg", "jpeg", "bmp", "webp", "gif", "tif", "tiff",
                                                  "heic", "heif", "hif", "avif", "jxl"}));
    // The dialog's order is the table's.
    EXPECT_EQ(listed_extensions(),
              (std::vector<std::string_view>{"png", "jpg", "jpeg", "bmp", "webp", "gif", "tif", "tiff",
                                             "heic", "heif", "hif", "avif", "jxl"}));
    for (const Format& f : formats())
        for (const Extension& e : f.extensions)
            if (e.listed) {
                EXPECT_TRUE(f.encode) << e.name << " is taken in but cannot be written back";
            }

    for (const char* yes : {"a.png", "B.PNG", "c.JpG", "d.jpeg", "f.bmp", "g.WebP", "IMG_0001.HEIC", "h.heif",
                            "DSC_0001.HIF", "i.avif", "j.JXL", "k.GIF", "l.tif", "m.TIFF"})
        EXPECT_TRUE(is_listed_image_name(yes)) << yes;
    for (const char* no : {"a.xpm", "b.ico", "c.apng", "d.jfif", "e.dib", "f.ff", ".png", "png", "x.png.txt"})
        EXPECT_FALSE(is_listed_image_name(no)) << no;
}

// ---- capability slots: each is checked against the codec it names ----

Image copy_of(const Image& img) {
    auto c = img.clone();
    EXPECT_TRUE(c);
    return std::move(*c);
}

// The pixels as 8-bit RGBA, whatever layout a decoder gave.
Image rgba8(Image img) {
    auto c = convert(std::move(img), Layout::Rgba8);
    EXPECT_TRUE(c) << c.error();
    return c ? std::move(*c) : Image{};
}

TEST(FormatCapabilities, QualityEncodersAgreeWithTheGenericWriterAndTheirRowEncoders) {
    ASSERT_NE(format_for_extension("jpg")->quality.encode, nullptr);
    const Image img = test::pattern(37, 23, Layout::Rgb8);
    for (const Format& f : formats()) {
        SCOPED_TRACE(f.name);
        if (!f.quality.encode) {
            // The other quality facts mean nothing without the encoder.
            EXPECT_EQ(f.quality.rows, nullptr);
            EXPECT_EQ(f.quality.default_quality, 0);
            EXPECT_EQ(f.quality.source_quality, 0);
            continue;
        }
        auto coded = f.quality.encode(copy_of(img), 60, nullptr);
        ASSERT_TRUE(coded) << coded.error();
        if (f.readable()) {
            auto back = f.decode(*coded, DecodeOptions{});
            ASSERT_TRUE(back) << back.error();
            EXPECT_EQ(std::pair(back->width(), back->height()), std::pair(37u, 23u));
        }
        if (f.quality.default_quality) {
            auto generic = f.encode(img, f.extensions.front().name);
            ASSERT_TRUE(generic) << generic.error();
            EXPECT_EQ(*generic, *f.quality.encode(copy_of(img), f.quality.default_quality, nullptr));
        }
        if (f.quality.rows) {
            auto rows = f.quality.rows();
            ASSERT_TRUE(rows->start(img.width(), img.height(), false, 60));
            for (std::uint32_t y = 0; y < img.height(); ++y) {
                const std::uint8_t* row = img.row(y);
                ASSERT_TRUE(rows->write(&row, 1));
            }
            auto streamed = rows->finish();
            ASSERT_TRUE(streamed) << streamed.error();
            EXPECT_EQ(*streamed, *coded);
        }
    }
}

// The first width at which `fits` says no (height 1), searched up to 2^24; 0 when there is none.
std::uint32_t first_width_refused(FitsFn fits) {
    std::uint32_t lo = 1, hi = 1;
    while (fits(hi, 1) && hi < (1u << 24)) lo = hi, hi *= 2;
    if (fits(hi, 1)) return 0;
    while (hi - lo > 1) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        (fits(mid, 1) ? lo : hi) = mid;
    }
    return hi;
}

TEST(FormatCapabilities, SizeBoundsAreTheWritersOwn) {
    ASSERT_NE(format_for_extension("jpg")->fits, nullptr);
    for (const Format& f : formats()) {
        if (!f.fits) continue;
        SCOPED_TRACE(f.name);
        const std::uint32_t refused = first_width_refused(f.fits);
        ASSERT_GT(refused, 1u);
        const std::string fits_error = f.fits(refused, 1).error();
        auto write = [&f](std::uint32_t w) {
            Image img = test::pattern(w, 1, Layout::Rgb8);
            return f.quality.encode ? f.quality.encode(std::move(img), 50, nullptr)
                                    : f.encode(img, f.extensions.front().name);
        };
        EXPECT_TRUE(write(refused - 1));
        auto too_wide = write(refused);
        ASSERT_FALSE(too_wide);
        EXPECT_EQ(too_wide.error(), fits_error);
        EXPECT_FALSE(f.fits(1, refused)) << "the bound holds for heights too";
    }
}

TEST(FormatCapabilities, AlphaColumnSaysWhetherFilesKeepTransparency) {
    // A transparent block in an opaque image; a format keeps alpha when any of its extensions brings it back
    // (HEIF and JPEG XL code alpha lossily, so the block is larger than a pixel, 4 × 4 at 4, 4 in 16 × 12,
    // and its levels are allowed a little room).
    Image img = test::pattern(16, 12, Layout::Rgba8);
    for (std::uint32_t y = 0; y < img.height(); ++y)
        for (std::uint32_t x = 0; x < img.width(); ++x)
            img.row(y)[x * 4 + 3] = x >= 4 && x < 8 && y >= 4 && y < 8 ? 0 : 255;
    std::set<std::string_view> keeping;
    for (const Format& f : formats()) {
        if (!f.readable() || !f.encode) continue;
        bool kept = false;
        for (const Extension& e : f.extensions) {
            auto coded = f.encode(img, e.name);
            if (!coded) continue;
            auto back = f.decode(*coded, DecodeOptions{});
            ASSERT_TRUE(back) << f.name << " " << e.name << ": " << back.error();
            const bool alpha_channel = has_alpha(back->layout());
            const Image px = rgba8(std::move(*back));
            kept = kept || (alpha_channel && px.row(5)[5 * 4 + 3] <= 8 && px.row(0)[3] >= 247);
        }
        EXPECT_EQ(kept, f.alpha) << f.name;
        if (kept) keeping.insert(f.name);
    }
    EXPECT_TRUE(keeping.contains("PNG"));
    EXPECT_FALSE(keeping.contains("JPEG"));
}

TEST(FormatCapabilities, MetadataWritersAreReadBackByTheirReaders) {
    // An ICC-like profile (colour space "RGB ") and an EXIF block with an empty first directory.
    std::vector<std::uint8_t> icc(132, 7);
    std::memcpy(icc.data() + 16, "RGB ", 4);
    std::memcpy(icc.data() + 36, "acsp", 4);
    const std::vector<std::uint8_t> exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
    const MetadataOut meta{icc, exif};
    // Which writers carry the EXIF block too (a TIFF result keeps the profile only), and which keep this
    // profile: libjxl parses a profile and refuses one it cannot (this one has no tags), so a JPEG XL result
    // is written as sRGB instead.
    struct Carries {
        bool exif, icc;
    };
    const std::map<std::string_view, Carries> writes = {
        {"JPEG", {true, true}}, {"PNG", {true, true}},  {"WebP", {true, true}},    {"TIFF", {false, true}},
        {"HEIF", {true, true}}, {"AVIF", {true, true}}, {"JPEG XL", {true, false}}};
    std::set<std::string_view> writers;
    test::TempDir t;
    for (const Format& f : formats()) {
        if (!f.encode_with) continue;
        SCOPED_TRACE(f.name);
        writers.insert(f.name);
        ASSERT_TRUE(f.metadata.readable()) << "what is written must be readable";
        auto coded = f.encode_with(test::pattern(9, 7, Layout::Rgb8), &meta);
        ASSERT_TRUE(coded) << coded.error();
        Result<FileMetadata> read = fail("no reader");
        if (f.metadata.bytes) {
            read = f.metadata.bytes(*coded);
        } else {
            const std::string path = t / ("m." + std::string(f.extensions.front().name));
            test::write_bytes(path, *coded);
            auto file = ReadFile::open(path);
            ASSERT_TRUE(file);
            read = f.metadata.file(file->fd(), file->size());
        }
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(read->icc, writes.at(f.name).icc ? icc : std::vector<std::uint8_t>{});
        EXPECT_EQ(read->exif, writes.at(f.name).exif ? exif : std::vector<std::uint8_t>{});
        // Without metadata the writer is the generic one.
        EXPECT_EQ(*f.encode_with(test::pattern(9, 7, Layout::Rgb8), nullptr),
                  *f.encode(test::pattern(9, 7, Layout::Rgb8), f.extensions.front().name));
    }
    std::set<std::string_view> expected;
    for (const auto& [name, _] : writes) expected.insert(name);
    EXPECT_EQ(writers, expected);
}

}  // namespace
}  // namespace vellumo::codecs
