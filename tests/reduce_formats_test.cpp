// Reduce to AVIF and JPEG XL (and HEIF through "original"): the quality rule on each encoder's scale, and the
// outputs as avifdec, djxl, heif-convert and exiftool read them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codec_test_support.hpp"
#include "imaging/codecs/registry.hpp"
#include "imaging/load.hpp"
#include "imaging/metadata.hpp"
#include "imaging/resize.hpp"
#include "ops/reduce.hpp"

namespace vellumo::test::reduce_formats {
namespace {

std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool tools_present() {
    static const bool ok = have_command("avifdec") && have_command("djxl") && have_command("heif-convert") &&
                           have_command("exiftool") && have_command("vips") && have_imagemagick() &&
                           pillow_python().has_value();
    return ok;
}

#define REQUIRE_TOOLS()   \
    if (!tools_present()) \
    GTEST_SKIP() << "avifdec, djxl, heif-convert, exiftool, vips, ImageMagick or Pillow is missing"

std::string tag(const std::string& path, const std::string& name) {
    auto out = run_output("exiftool -s3 -n -" + name + " " + quote(path) + " 2>/dev/null");
    if (!out) return "?";
    while (!out->empty() && out->back() == '\n') out->pop_back();
    return *out;
}

// The file decoded by an independent decoder into a PNG, read by Pillow: avifdec, djxl or heif-convert; with
// `as_shown`, heif-convert for AVIF too (avifdec leaves a file's rotation and mirror to the viewer).
std::optional<PillowImage> decode_independently(const std::string& path, const std::string& png,
                                                bool as_shown = false) {
    const std::string cmd = path.ends_with(".avif") && !as_shown ? "avifdec " + quote(path) + " " + quote(png)
                            : path.ends_with(".jxl") ? "djxl " + quote(path) + " " + quote(png) + " --quiet"
                                                     : "heif-convert " + quote(path) + " " + quote(png);
    if (!run_output(cmd + " >/dev/null 2>&1")) return std::nullopt;
    return pillow_read(png);
}

// The red, green and blue primaries of an ICC profile (the rXYZ, gXYZ and bXYZ tags); empty when it has
// none.
std::vector<double> primaries(const std::vector<std::uint8_t>& icc) {
    auto u32 = [&](std::size_t at) {
        return at + 4 <= icc.size()
                   ? std::uint32_t{icc[at]} << 24 | icc[at + 1] << 16 | icc[at + 2] << 8 | icc[at + 3]
                   : 0u;
    };
    std::vector<double> out;
    for (const char* tag : {"rXYZ", "gXYZ", "bXYZ"})
        for (std::uint32_t i = 0, n = u32(128); i < n; ++i) {
            const std::size_t entry = 132 + 12 * std::size_t{i};
            if (entry + 12 > icc.size() || std::memcmp(icc.data() + entry, tag, 4) != 0) continue;
            const std::uint32_t at = u32(entry + 4);
            for (int k = 0; k < 3; ++k)
                out.push_back(static_cast<std::int32_t>(u32(at + 8 + 4 * k)) / 65536.0);
        }
    return out;
}

testing::AssertionResult same_primaries(const std::vector<std::uint8_t>& a,
                                        const std::vector<std::uint8_t>& b) {
    const auto pa = primaries(a), pb = primaries(b);
    if (pa.size() != 9 || pb.size() != 9) return testing::AssertionFailure() << "a profile without primaries";
    for (int i = 0; i < 9; ++i)
        if (std::abs(pa[i] - pb[i]) > 0.002)
            return testing::AssertionFailure()
                   << "primary value " << i << ": " << pa[i] << " against " << pb[i];
    return testing::AssertionSuccess();
}

ReduceTask task(const std::string& src, const std::string& dest, const std::string& format,
                std::uint32_t pct) {
    ReduceTask t;
    t.src_path = src;
    t.save_path = dest;
    t.quality_pct = pct;
    t.output_format = format;
    return t;
}

// Quality percentages as the page sends them, through the reduce rule (95 − pct, at least 1), on each scale.
TEST(ReduceFormats, QualityRuleOnEachEncodersScale) {
    struct Row {
        std::uint32_t pct;
        int q, avif_quantizer;
        float jxl_distance;
    };
    const Row rows[] = {
        {0, 95, 3, 0.55f},     {20, 75, 16, 2.35f},   {50, 45, 35, 5.05f},   {65, 30, 44, 6.4f},
        {66, 29, 45, 6.5077f}, {90, 5, 60, 19.6917f}, {94, 1, 62, 23.8677f}, {1000, 1, 62, 23.8677f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pct);
        const codecs::LossyQuality l = codecs::lossy_quality(reduce_quality(r.pct));
        EXPECT_EQ(l.jpeg, r.q);
        EXPECT_EQ(l.webp, r.q);
        EXPECT_EQ(l.heif, r.q);
        EXPECT_EQ(l.avif_quantizer, r.avif_quantizer);
        EXPECT_NEAR(l.jxl_distance, r.jxl_distance, 1e-3);
    }
    // Better quality never codes coarser, on any scale; the two pieces of the distance rule meet at 30.
    for (int q = 2; q <= 95; ++q) {
        EXPECT_LE(codecs::lossy_quality(q).avif_quantizer, codecs::lossy_quality(q - 1).avif_quantizer) << q;
        EXPECT_LT(codecs::lossy_quality(q).jxl_distance, codecs::lossy_quality(q - 1).jxl_distance) << q;
    }
}

class ReduceFormatsOutput : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!tools_present()) return;
        dir_ = new TempDir;
        // A photo-like 256 × 192 picture (soft shapes and grain), and a Display P3 photo stored sideways with
        // camera data saying so (orientation 6).
        ok_ = run_output("convert -seed 7 -size 256x192 plasma:fractal -attenuate 0.3 +noise Gaussian " +
                         quote(*dir_ / "photo.png") + " 2>/dev/null")
                  .has_value() &&
              run_output("convert -size 64x48 gradient:red-blue " + quote(*dir_ / "grad.png")).has_value() &&
              run_output("vips icc_transform " + quote(*dir_ / "grad.png") + " " + quote(*dir_ / "p3.jpg") +
                         " p3")
                  .has_value() &&
              run_output("exiftool -q -overwrite_original -Orientation#=6 -Make=Testmaker " +
                         quote(*dir_ / "p3.jpg"))
                  .has_value();
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        REQUIRE_TOOLS();
        ASSERT_TRUE(ok_) << "the source pictures could not be made";
    }
    static std::string at(const std::string& name) { return *dir_ / name; }

    static inline TempDir* dir_ = nullptr;
    static inline bool ok_ = false;
};

// Mean absolute difference of the 8-bit RGB samples of two same-sized pictures.
double mean_difference(const PillowImage& a, const Image& b) {
    auto rgba = convert(b, Layout::Rgba8);
    if (!rgba || a.rgba.size() != rgba->byte_size()) return 1e9;
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.rgba.size(); ++i)
        if (i % 4 != 3) sum += std::abs(int(a.rgba[i]) - int(rgba->data()[i])), ++n;
    return sum / static_cast<double>(n);
}

// Halved and coded at three qualities: the independent decoder sees the halved picture, closely at the best
// quality (on this grainy picture cjxl itself stays about 4 levels off at that distance), and lower qualities
// make smaller files further from it.
TEST_F(ReduceFormatsOutput, AvifAndJpegXlDecodeBackAtTheirQuality) {
    auto source = open_image(at("photo.png"));
    ASSERT_TRUE(source);
    auto halved = resize(*source, 128, 96, Filter::Lanczos3);
    ASSERT_TRUE(halved);
    for (const char* format : {"avif", "jxl"}) {
        SCOPED_TRACE(format);
        std::vector<std::uintmax_t> sizes;
        std::vector<double> diffs;
        for (std::uint32_t pct : {0u, 40u, 80u}) {
            const std::string out = at("q" + std::to_string(pct) + "." + format);
            ReduceTask t = task(at("photo.png"), out, format, pct);
            t.resize_pct = -50;
            auto written = reduce_job(t, Existing::Replace);
            ASSERT_TRUE(written) << written.error();
            EXPECT_EQ(*written, out);
            sizes.push_back(std::filesystem::file_size(out));
            auto theirs = decode_independently(out, out + ".png");
            ASSERT_TRUE(theirs);
            EXPECT_EQ(theirs->width, 128u);
            EXPECT_EQ(theirs->height, 96u);
            diffs.push_back(mean_difference(*theirs, *halved));
        }
        EXPECT_LT(diffs[0], 5.0);
        EXPECT_LT(diffs[0], diffs[1]);
        EXPECT_LT(diffs[1], diffs[2]);
        EXPECT_LT(diffs[2], 15.0);
        EXPECT_GT(sizes[0], sizes[1]);
        EXPECT_GT(sizes[1], sizes[2]);
    }
}

// keep_metadata carries the profile and the camera data. Without upright the stored pixels go out with the
// orientation recorded where each format's viewers look (AVIF: its own rotation, which heif-convert
// applies; JPEG XL: its header, which djxl applies); with upright the pixels are turned and 1 recorded.
TEST_F(ReduceFormatsOutput, KeptMetadataAndOrientation) {
    const std::string src = at("p3.jpg");
    const PhotoMetadata source = read_photo_metadata(src);
    ASSERT_EQ(source.orientation, 6);
    ASSERT_FALSE(source.icc.empty());
    for (const char* format : {"avif", "jxl", "heic"}) {
        for (bool upright : {false, true}) {
            SCOPED_TRACE(std::string(format) + (upright ? " upright" : " stored"));
            const std::string out = at(std::string("kept_") + (upright ? "u." : "s.") + format);
            ReduceTask t = task(src, out, format, 10);
            t.photo = PhotoOptions{upright, true};
            auto written = reduce_job(t, Existing::Replace);
            ASSERT_TRUE(written) << written.error();
            EXPECT_EQ(tag(out, "Make"), "Testmaker");
            EXPECT_EQ(tag(out, "Orientation"), upright ? "1" : "6");
            // The same colour space; libjxl names Display P3 itself and makes its own profile for it.
            const PhotoMetadata kept = read_photo_metadata(out);
            EXPECT_TRUE(same_primaries(kept.icc, source.icc));
            // Shown upright either way: 48 wide, 64 high.
            auto theirs = decode_independently(out, out + ".png", true);
            ASSERT_TRUE(theirs);
            EXPECT_EQ(theirs->width, 48u);
            EXPECT_EQ(theirs->height, 64u);
        }
        // Without keep_metadata nothing travels.
        const std::string bare = at(std::string("bare.") + format);
        ASSERT_TRUE(reduce_job(task(src, bare, format, 10), Existing::Replace));
        EXPECT_TRUE(read_photo_metadata(bare).icc.empty());
        EXPECT_TRUE(read_photo_metadata(bare).exif.empty());
    }
}

// "original" on an AVIF, JPEG XL or HEIC source keeps the format and codes it at the reduce quality: a lower
// quality gives a smaller file.
TEST_F(ReduceFormatsOutput, OriginalKeepsTheNewFormatsAtTheReduceQuality) {
    for (const char* ext : {"avif", "jxl", "heic"}) {
        SCOPED_TRACE(ext);
        const std::string src = at(std::string("source.") + ext);
        ASSERT_TRUE(reduce_job(task(at("photo.png"), src, ext, 0), Existing::Replace));
        std::vector<std::uintmax_t> sizes;
        for (std::uint32_t pct : {0u, 70u}) {
            const std::string out = at("orig" + std::to_string(pct) + "." + ext);
            auto written = reduce_job(task(src, out, "original", pct), Existing::Replace);
            ASSERT_TRUE(written) << written.error();
            auto back = open_image(out);
            ASSERT_TRUE(back) << back.error();
            EXPECT_EQ(back->width(), 256u);
            sizes.push_back(std::filesystem::file_size(out));
        }
        EXPECT_GT(sizes[0], sizes[1]);
    }
}

}  // namespace
}  // namespace vellumo::test::reduce_formats
