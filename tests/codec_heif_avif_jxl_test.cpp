// HEIF, AVIF and JPEG XL reading, checked against fixtures made by heif-enc, avifenc and cjxl and the pixels
// heif-convert, avifdec and djxl decode from them (heif_avif_jxl/make.sh).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "codec_test_support.hpp"
#include "imaging/codecs/codec.hpp"
#include "imaging/codecs/heif_boxes.hpp"
#include "imaging/codecs/registry.hpp"
#include "imaging/convert.hpp"
#include "imaging/load.hpp"
#include "imaging/metadata.hpp"
#include "imaging/orientation.hpp"
#include "ops/folders.hpp"
#include "test_util.hpp"

namespace vellumo::test::heif_avif_jxl {
namespace {

using codecs::Buffer;
using codecs::Bytes;

std::string at(const std::string& name) {
    return fixture("heif_avif_jxl/" + name);
}

Buffer bytes(const std::string& name) {
    return read_bytes(at(name));
}

// The pixels an independent decoder gave for fixture `name` (RGBA, 8 or 16 bits).
Image expected(const std::string& name) {
    auto img = codecs::pnm_decode(bytes(name + ".pam"), {});
    return img ? std::move(*img) : Image{};
}

// Every sample of `got`, brought to the expectation's layout, within `tolerance`; names the first that is
// not.
testing::AssertionResult same_pixels(const Image& got, const Image& want, unsigned tolerance) {
    if (want.empty()) return testing::AssertionFailure() << "no expected pixels";
    if (got.width() != want.width() || got.height() != want.height())
        return testing::AssertionFailure() << "size " << got.width() << "x" << got.height() << ", want "
                                           << want.width() << "x" << want.height();
    auto same = convert(got, want.layout());
    if (!same) return testing::AssertionFailure() << same.error();
    double worst = 0;
    std::string first;
    for (std::uint32_t y = 0; y < want.height(); ++y)
        for (std::uint32_t x = 0; x < want.width(); ++x)
            for (unsigned c = 0; c < 4; ++c) {
                const double d = std::abs(sample(*same, x, y, c) - sample(want, x, y, c));
                if (d > tolerance && first.empty())
                    first = "(" + std::to_string(x) + "," + std::to_string(y) + ") channel " +
                            std::to_string(c) + ": got " + std::to_string(sample(*same, x, y, c)) +
                            ", want " + std::to_string(sample(want, x, y, c));
                worst = std::max(worst, d);
            }
    if (first.empty()) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "largest difference " << worst << ", first beyond " << tolerance << " at " << first;
}

struct DecodeCase {
    const char* file;  // the fixture; its expected pixels are <name>.pam
    const char* format;
    std::uint32_t width, height;
    Layout layout;
    unsigned tolerance;  // in the expectation's sample scale
};

// The header tells the decoded size and layout before any pixel; the pixels are the independent decoder's.
// Lossless files and files both sides decode through the same codec library match exactly; 10- and 12-bit
// samples differ only in how they are stretched to 16 bits (heif-convert shifts, we scale to the full range:
// at most 63 apart), and heif-convert's AVIF conversion may round a lossy file's colours one step apart from
// libavif's.
TEST(HeifAvifJxl, DecodesAsTheIndependentDecodersDo) {
    const DecodeCase cases[] = {
        {"heic_q90.heic", "HEIF", 48, 32, Layout::Rgb8, 0},
        {"heic_lossless.heic", "HEIF", 48, 32, Layout::Rgb8, 0},
        {"heic_alpha.heic", "HEIF", 48, 32, Layout::Rgba8, 0},
        {"heic_10bit.heic", "HEIF", 48, 32, Layout::Rgb16, 63},
        {"heic_thumb.heic", "HEIF", 48, 32, Layout::Rgb8, 0},
        // The file's own turns are part of the picture: a quarter turn anticlockwise, and three quarters
        // then a top-bottom mirror.
        {"heic_rot90.heic", "HEIF", 32, 48, Layout::Rgb8, 0},
        {"heic_rot270_mirror.heic", "HEIF", 32, 48, Layout::Rgb8, 0},
        {"heic_exif6.heic", "HEIF", 32, 48, Layout::Rgb8, 0},
        {"heic_exif6_rot180.heic", "HEIF", 32, 48, Layout::Rgb8, 0},
        {"avif_lossless.avif", "AVIF", 48, 32, Layout::Rgb8, 0},
        {"avif_420.avif", "AVIF", 48, 32, Layout::Rgb8, 0},
        {"avif_alpha.avif", "AVIF", 48, 32, Layout::Rgba8, 0},
        {"avif_10bit.avif", "AVIF", 48, 32, Layout::Rgb16, 0},
        {"avif_12bit.avif", "AVIF", 48, 32, Layout::Rgb16, 0},
        {"avif_rot90_mirror.avif", "AVIF", 32, 48, Layout::Rgb8, 0},
        {"avif_clap.avif", "AVIF", 36, 26, Layout::Rgb8, 0},
        {"avif_exif6.avif", "AVIF", 48, 32, Layout::Rgb8, 2},
        {"jxl_lossless.jxl", "JPEG XL", 48, 32, Layout::Rgb8, 0},
        {"jxl_lossy.jxl", "JPEG XL", 48, 32, Layout::Rgb8, 0},
        {"jxl_alpha.jxl", "JPEG XL", 48, 32, Layout::Rgba8, 0},
        {"jxl_16bit.jxl", "JPEG XL", 48, 32, Layout::Rgb16, 0},
        {"jxl_grey.jxl", "JPEG XL", 48, 32, Layout::L8, 0},
    };
    for (const DecodeCase& t : cases) {
        SCOPED_TRACE(t.file);
        const Buffer data = bytes(t.file);
        ASSERT_FALSE(data.empty());
        const codecs::Format* by_signature = codecs::format_for_signature(data);
        ASSERT_NE(by_signature, nullptr);
        EXPECT_EQ(by_signature->name, t.format);
        auto header = by_signature->header(data);
        ASSERT_TRUE(header) << header.error();
        EXPECT_EQ(header->width, t.width);
        EXPECT_EQ(header->height, t.height);
        EXPECT_EQ(header->layout, t.layout);
        auto img = open_image(at(t.file));
        ASSERT_TRUE(img) << img.error();
        EXPECT_EQ(img->layout(), t.layout);
        const std::string name(t.file, std::strrchr(t.file, '.'));
        EXPECT_TRUE(same_pixels(*img, expected(name), t.tolerance));
    }
}

// Lossless files keep every sample of the picture make.sh started from (gen.py's formula).
TEST(HeifAvifJxl, LosslessFilesKeepTheSourcePicture) {
    auto rgb = [](std::uint32_t x, std::uint32_t y, unsigned c) -> unsigned {
        if (x < 8 && y < 6) return 255;
        const unsigned v[3] = {x * 5 % 256, y * 7 % 256, (x * 3 + y * 4) % 256};
        return v[c];
    };
    for (const char* file : {"jxl_lossless.jxl", "avif_lossless.avif", "jxl_alpha.jxl"}) {
        SCOPED_TRACE(file);
        auto img = open_image(at(file));
        ASSERT_TRUE(img) << img.error();
        for (std::uint32_t y = 0; y < 32; ++y)
            for (std::uint32_t x = 0; x < 48; ++x)
                for (unsigned c = 0; c < 3; ++c)
                    ASSERT_EQ(sample(*img, x, y, c), rgb(x, y, c)) << x << "," << y;
    }
    // The alpha fades over the right half, colour under it kept.
    auto alpha = open_image(at("jxl_alpha.jxl"));
    ASSERT_TRUE(alpha);
    for (std::uint32_t x = 0; x < 48; ++x)
        EXPECT_EQ(sample(*alpha, x, 5, 3), x < 24 ? 255 : 255 - (x - 24) * 5.0);
}

// A HEIC whose colour is stored premultiplied by its alpha (and says so) gives straight colour: the
// picture's, to the rounding of multiplying by an alpha of at least 140 and dividing again, and the one level
// this "lossless" coding is off by.
TEST(HeifAvifJxl, PremultipliedHeicGivesStraightColour) {
    auto img = open_image(at("heic_premultiplied.heic"));
    ASSERT_TRUE(img) << img.error();
    ASSERT_EQ(img->layout(), Layout::Rgba8);
    for (std::uint32_t y = 0; y < 32; ++y)
        for (std::uint32_t x = 8; x < 48; ++x) {
            const double want[4] = {double(x * 5 % 256), double(y * 7 % 256), double((x * 3 + y * 4) % 256),
                                    x < 24 ? 255.0 : 255.0 - (x - 24) * 5};
            for (unsigned c = 0; c < 4; ++c) ASSERT_NEAR(sample(*img, x, y, c), want[c], 3) << x << "," << y;
        }
}

// Every rotation and mirror an AVIF file can carry (avifenc's --irot and --imir, made here) gives the picture
// heif-convert shows for it.
TEST(HeifAvifJxl, EveryAvifTurnAndMirrorAsHeifConvertShowsIt) {
    if (!have_command("avifenc") || !have_command("heif-convert") || !have_command("convert"))
        GTEST_SKIP() << "avifenc, heif-convert or ImageMagick is not installed";
    TempDir dir;
    const std::string src = dir / "src.png";
    ASSERT_EQ(std::system(("convert " + at("heic_lossless.pam") + " -alpha off " + src).c_str()), 0);
    for (int turns = 0; turns < 4; ++turns)
        for (int mirror = -1; mirror <= 1; ++mirror) {
            const std::string name = "t" + std::to_string(turns) + "m" + std::to_string(mirror);
            SCOPED_TRACE(name);
            const std::string avif = dir / (name + ".avif"), png = dir / (name + ".png"),
                              pam = dir / (name + ".pam");
            const std::string options =
                " --irot " + std::to_string(turns) + (mirror >= 0 ? " --imir " + std::to_string(mirror) : "");
            ASSERT_EQ(
                std::system(("avifenc -s 9 -l" + options + " " + src + " " + avif + " >/dev/null").c_str()),
                0);
            ASSERT_EQ(std::system(("heif-convert " + avif + " " + png + " >/dev/null").c_str()), 0);
            ASSERT_EQ(std::system(("convert " + png + " -alpha on " + pam).c_str()), 0);
            auto want = codecs::pnm_decode(read_bytes(pam), {});
            ASSERT_TRUE(want);
            auto img = open_image(avif);
            ASSERT_TRUE(img) << img.error();
            EXPECT_TRUE(same_pixels(*img, *want, 0));
        }
}

// A JPEG XL file keeps its pixels as stored and its orientation in the header: djxl shows the picture turned
// by it, which the upright switch gives too.
TEST(HeifAvifJxl, JpegXlOrientationIsLeftToTheUprightSwitch) {
    const std::string file = at("jxl_exif6.jxl");
    auto stored = open_image(file);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->width(), 32u);
    EXPECT_EQ(stored->height(), 48u);
    const PhotoMetadata meta = read_photo_metadata(file);
    EXPECT_EQ(meta.orientation, 6);
    EXPECT_EQ(exif_orientation(meta.exif), 6) << "the EXIF box is read as well";
    auto upright = open_image_turned(file, orientation_to_apply(file, true));
    ASSERT_TRUE(upright);
    EXPECT_TRUE(same_pixels(*upright, expected("jxl_exif6"), 0));
    auto info = get_image_info(file, true);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 48u);
    EXPECT_EQ(info->height, 32u);
    EXPECT_EQ(info->orientation, 6);
}

struct OrientationCase {
    const char* file;
    int orientation;       // what the upright switch applies
    int exif_orientation;  // what the file's EXIF block says (1 without one)
    std::uint32_t upright_w, upright_h;
};

// A HEIF or AVIF file that turns its picture itself (rotation, mirror) has those turns applied always, and
// its EXIF orientation, a stale copy beside them, never applied again. Without turns of its own the EXIF
// orientation counts under the upright switch, as in other formats.
TEST(HeifAvifJxl, TurnsOfTheFileWinOverItsExifOrientation) {
    const OrientationCase cases[] = {
        {"heic_exif6_rot180.heic", 1, 6, 32, 48},  // EXIF says a quarter turn, the file a half turn
        {"heic_rot90.heic", 1, 1, 32, 48},
        {"avif_exif6.avif", 1, 6, 48, 32},  // avifenc made the EXIF orientation the file's own turn
        {"avif_rot90_mirror.avif", 1, 1, 32, 48},
        {"heic_exif6.heic", 6, 6, 48, 32},  // heif-enc kept the EXIF block and added no turn
        {"heic_q90.heic", 1, 1, 48, 32},
    };
    for (const OrientationCase& t : cases) {
        SCOPED_TRACE(t.file);
        const std::string file = at(t.file);
        const PhotoMetadata meta = read_photo_metadata(file);
        EXPECT_EQ(meta.orientation, t.orientation);
        EXPECT_EQ(exif_orientation(meta.exif), t.exif_orientation);
        auto info = get_image_info(file, true);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->width, t.upright_w);
        EXPECT_EQ(info->height, t.upright_h);
        EXPECT_EQ(info->orientation, t.orientation);
        auto upright = open_image_turned(file, orientation_to_apply(file, true));
        ASSERT_TRUE(upright);
        EXPECT_EQ(upright->width(), t.upright_w);
        // What the decoder gives is heif-convert's picture: the file's turns, never the EXIF one.
        auto stored = open_image(file);
        ASSERT_TRUE(stored);
        const std::string name(t.file, std::strrchr(t.file, '.'));
        EXPECT_TRUE(same_pixels(*stored, expected(name), 2));
    }
}

// The colour profile travels from each format: Display P3 files keep theirs; an sRGB JPEG XL file, which
// names its colour space rather than carrying a profile, gives none.
TEST(HeifAvifJxl, ReadsTheColourProfile) {
    for (const char* file : {"heic_p3.heic", "avif_p3.avif", "jxl_p3.jxl"}) {
        SCOPED_TRACE(file);
        const PhotoMetadata meta = read_photo_metadata(at(file));
        ASSERT_GE(meta.icc.size(), 128u);
        EXPECT_EQ(std::string(meta.icc.begin() + 36, meta.icc.begin() + 40),
                  "acsp");  // the profile signature
        EXPECT_TRUE(icc_matches_components(meta.icc, 3));
    }
    EXPECT_TRUE(read_photo_metadata(at("jxl_lossless.jxl")).icc.empty());
    EXPECT_TRUE(read_photo_metadata(at("avif_lossless.avif")).icc.empty());
}

// heif-enc stored a 16 × 10 thumbnail with the 48 × 32 picture: it serves requests up to its size, nothing
// larger, and shows the same picture.
TEST(HeifAvifJxl, HeicThumbnailServesRequestsUpToItsSize) {
    const Buffer data = bytes("heic_thumb.heic");
    auto thumb = codecs::heif_thumbnail(data, 12, 8, {});
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width(), 16u);
    EXPECT_EQ(thumb->height(), 10u);
    EXPECT_FALSE(codecs::heif_thumbnail(data, 17, 8, {}));
    EXPECT_FALSE(codecs::heif_thumbnail(data, 16, 11, {}));
    EXPECT_FALSE(codecs::heif_thumbnail(bytes("heic_q90.heic"), 1, 1, {})) << "a file without one";
    // The white mark of the top-left corner (8 × 6 of 48 × 32) is there; the top-right corner is far from
    // white.
    for (unsigned c = 0; c < 3; ++c) EXPECT_GT(sample(*thumb, 0, 0, c), 200);
    EXPECT_LT(sample(*thumb, 15, 0, 1), 100);

    // Fitted copies come out at the size the whole picture gives, from the thumbnail or not.
    for (auto [mw, mh, w, h] :
         {std::array<std::uint32_t, 4>{12, 12, 12, 8}, {30, 30, 30, 20}, {100, 100, 48, 32}}) {
        auto fitted = open_image_fitted(at("heic_thumb.heic"), mw, mh, Filter::Nearest);
        ASSERT_TRUE(fitted) << fitted.error();
        EXPECT_EQ(fitted->width(), w);
        EXPECT_EQ(fitted->height(), h);
    }
}

TEST(HeifAvifJxl, SignaturesTellTheFormatsApart) {
    auto ftyp = [](const char* major, std::initializer_list<const char*> compatible) {
        Buffer b = {0, 0, 0, 0, 'f', 't', 'y', 'p'};
        b.insert(b.end(), major, major + 4);
        b.insert(b.end(), {0, 0, 0, 0});
        for (const char* c : compatible) b.insert(b.end(), c, c + 4);
        b[3] = static_cast<std::uint8_t>(b.size());
        return b;
    };
    struct Case {
        Buffer head;
        const char* format;  // nullptr: none
    };
    const Case cases[] = {
        {ftyp("heic", {"mif1", "heic"}), "HEIF"},
        {ftyp("heix", {"mif1"}), "HEIF"},
        {ftyp("mif1", {"mif1", "miaf", "MiHE", "MiPr", "heic"}), "HEIF"},  // the coding in the fifth brand
        {ftyp("mif1", {"mif1"}), "HEIF"},                                  // any coding: libheif decides
        {ftyp("avif", {"avif", "mif1", "miaf"}), "AVIF"},
        {ftyp("avis", {"avis", "msf1"}), "AVIF"},
        {ftyp("mif1", {"mif1", "avif"}), "AVIF"},
        {ftyp("isom", {"isom", "mp42"}), nullptr},  // a video
        {ftyp("crx ", {"crx "}), nullptr},
        {{0xff, 0x0a, 0xfa}, "JPEG XL"},
        {{0, 0, 0, 0x0c, 'J', 'X', 'L', ' ', 0x0d, 0x0a, 0x87, 0x0a, 0, 0, 0, 0x14}, "JPEG XL"},
        {{0xff, 0xd8, 0xff, 0xe0}, "JPEG"},
    };
    for (const Case& t : cases) {
        const codecs::Format* f = codecs::format_for_signature(t.head);
        EXPECT_EQ(f ? f->name : "none", std::string_view(t.format ? t.format : "none"))
            << std::string(t.head.begin(), t.head.begin() + std::min<std::size_t>(t.head.size(), 12));
    }
    // A cut box names no brand.
    const Buffer heic = ftyp("heic", {"mif1"});
    EXPECT_EQ(codecs::heif_coding(Bytes(heic).first(11)), codecs::HeifCoding::None);
}

// A file claiming 16384 × 16384 pixels is refused from its header, before any pixel buffer exists; the
// header itself still reads.
TEST(HeifAvifJxl, HugeClaimsInTinyFilesAreRefusedByTheBound) {
    // The 'ispe' property of the primary item (and every other, here the one image) made 16384 × 16384.
    auto claim_huge = [](Buffer data) {
        for (std::size_t i = 0; i + 20 <= data.size(); ++i)
            if (std::memcmp(data.data() + i, "ispe", 4) == 0)
                for (std::size_t k = 0; k < 8; ++k) data[i + 8 + k] = k % 4 == 2 ? 0x40 : 0;
        return data;
    };
    // A bare JPEG XL codestream header: not a multiple of 8, height in 18 bits (16383 + 1), 1:1 ratio, all
    // metadata default; then nothing.
    const Buffer jxl = {0xff, 0x0a, 0xfc, 0xff, 0x21, 0x01, 0x00, 0x00};
    struct Case {
        const char* name;
        Buffer data;
        const char* path;  // a name for load's format choice
    };
    TempDir dir;
    const Case cases[] = {{"HEIC", claim_huge(bytes("heic_q90.heic")), "huge.heic"},
                          {"AVIF", claim_huge(bytes("avif_lossless.avif")), "huge.avif"},
                          {"JPEG XL", jxl, "huge.jxl"}};
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        const codecs::Format* f = codecs::format_for_signature(t.data);
        ASSERT_NE(f, nullptr);
        auto header = f->header(t.data);
        ASSERT_TRUE(header) << header.error();
        EXPECT_EQ(header->width, 16384u);
        EXPECT_EQ(header->height, 16384u);
        auto img = f->decode(t.data, {});
        ASSERT_FALSE(img);
        EXPECT_EQ(img.error(), "Memory limit exceeded");
        write_bytes(dir / t.path, t.data);
        auto opened = open_image(dir / t.path);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), "Memory limit exceeded");
    }
}

// Cut and damaged files fail with the codec's text and never crash.
TEST(HeifAvifJxl, DamagedFilesFailWithTheCodecsText) {
    for (const char* file : {"heic_q90.heic", "avif_alpha.avif", "jxl_lossy.jxl", "heic_alpha.heic"}) {
        SCOPED_TRACE(file);
        const Buffer data = bytes(file);
        const codecs::Format* f = codecs::format_for_signature(data);
        ASSERT_NE(f, nullptr);
        const std::string prefix = "Format error decoding " + std::string(f->name) + ": ";
        for (std::size_t keep : {data.size() / 4, data.size() / 2, data.size() - 1}) {
            auto img = f->decode(Bytes(data).first(keep), {});
            ASSERT_FALSE(img) << keep;
            EXPECT_TRUE(img.error().starts_with(prefix)) << img.error();
        }
        Buffer noisy = data;
        for (std::size_t i = noisy.size() / 2; i < noisy.size(); i += 7) noisy[i] ^= 0x5a;
        (void)f->decode(noisy, {});  // may decode to noise or fail; it must return
    }
}

// Photos larger than the part of a file read first for a header: the header and metadata of a HEIC and an
// AVIF come from their boxes (and the HEIC's EXIF item behind its picture) through positioned reads.
TEST(HeifAvifJxl, LargeFilesAreReadThroughTheirBoxes) {
    if (!have_command("heif-enc") || !have_command("avifenc") || !have_command("exiftool") ||
        !have_imagemagick())
        GTEST_SKIP() << "heif-enc, avifenc, exiftool or ImageMagick is not installed";
    TempDir dir;
    const std::string jpg = dir / "noise.jpg", heic = dir / "noise.heic", avif = dir / "noise.avif";
    // Noise codes to several hundred kilobytes; the JPEG says it is stored sideways.
    ASSERT_EQ(std::system(("convert -size 640x480 xc:gray +noise Random -quality 98 " + jpg +
                           " && exiftool -q -overwrite_original -Orientation#=6 " + jpg +
                           " && heif-enc -q 98 " + jpg + " -o " + heic + " >/dev/null && avifenc -s 9 -l " +
                           jpg + " " + avif + " >/dev/null")
                              .c_str()),
              0);
    for (const std::string& file : {heic, avif}) {
        SCOPED_TRACE(file);
        ASSERT_GT(std::filesystem::file_size(file), 300u * 1024);  // beyond the 256 KiB read first
        auto dims = read_dimensions(file);
        ASSERT_TRUE(dims);
        const PhotoMetadata meta = read_photo_metadata(file);
        EXPECT_EQ(exif_orientation(meta.exif), 6);
        // heif-enc keeps the block without a turn of the file's own; avifenc makes it the file's rotation.
        if (file == heic) {
            EXPECT_EQ(*dims, (std::pair<std::uint32_t, std::uint32_t>{640, 480}));
            EXPECT_EQ(meta.orientation, 6);
        } else {
            EXPECT_EQ(*dims, (std::pair<std::uint32_t, std::uint32_t>{480, 640}));
            EXPECT_EQ(meta.orientation, 1);
        }
    }
}

TEST(HeifAvifJxl, FoldersListThePhoneAndWebFormats) {
    TempDir dir;
    for (const char* file : {"heic_rot90.heic", "avif_clap.avif", "jxl_alpha.jxl"})
        write_bytes(dir / file, bytes(file));
    write_bytes(dir / "IMG_0001.HEIC", bytes("heic_q90.heic"));
    write_bytes(dir / "DSC_0002.HIF", bytes("heic_q90.heic"));
    auto list = get_folder_images(dir.path(), false);
    ASSERT_TRUE(list) << list.error();
    std::vector<std::string> names;
    for (const ImageInfo& i : *list)
        names.push_back(i.name + " " + std::to_string(i.width) + "x" + std::to_string(i.height));
    EXPECT_EQ(names,
              (std::vector<std::string>{"DSC_0002.HIF 48x32", "IMG_0001.HEIC 48x32", "avif_clap.avif 36x26",
                                        "heic_rot90.heic 32x48", "jxl_alpha.jxl 48x32"}));
    auto stats = get_folder_stats(dir.path(), false);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->count, 5u);
    EXPECT_EQ(stats->min_width, 32u);
    EXPECT_EQ(stats->max_height, 48u);
}

}  // namespace
}  // namespace vellumo::test::heif_avif_jxl
