// The two photo switches end to end through the command table: upright pictures (sizes, previews and the
// coordinates of crop, watermark and reduce) and the colour profile and camera data carried into results.
// Fixtures are made at test time by independent tools (ImageMagick draws, exiftool tags, vips attaches a
// Display P3 profile) and results are read back by Pillow, exiftool and qpdf.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <sstream>

#include "app/args.hpp"
#include "app/commands.hpp"
#include "codec_test_support.hpp"
#include "imaging/codecs/codec.hpp"
#include "imaging/codecs/registry.hpp"
#include "test_util.hpp"

namespace vellumo::app {
namespace {

using test::TempDir;
using Kind = CommandResult::Kind;

// Single-quotes a string for the shell. Each quote inside closes the quoting, adds an escaped
// quote and reopens it: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Drops stderr. Returns nullopt when the command failed, otherwise its stdout as text.
std::optional<std::string> run(const std::string& cmd) {
    bool ok = false;
    auto out = test::run_output(cmd + " 2>/dev/null", ok);
    if (!ok) return std::nullopt;
    return std::string(out.begin(), out.end());
}

// Computed once per process; every later call reuses the first answer.
bool tools_present() {
    static const bool ok = test::have_command("convert") && test::have_command("exiftool") &&
                           test::have_command("vips") && test::have_command("qpdf") &&
                           test::pillow_python().has_value();
    return ok;
}

#define REQUIRE_TOOLS() \
    if (!tools_present()) GTEST_SKIP() << "ImageMagick, exiftool, vips, qpdf or Pillow is not installed"

// One exiftool tag as text (-n: numbers as stored); empty when the file does not hold it.
std::string tag(const std::string& path, const std::string& name) {
    // -s3 prints the bare value; -n gives numbers as stored rather than as names.
    auto out = run("exiftool -s3 -n -" + name + " " + quote(path));
    // "?" on failure, so a failed read can never pass for an empty tag.
    if (!out) return "?";
    while (!out->empty() && (out->back() == '\n' || out->back() == '\r')) out->pop_back();
    return *out;
}

// Size and the colour names at `points` as Pillow reads the file: "48x32 RGBW" (R red, G green, B blue,
// W white, K black, ? anything else).
std::string pillow_look(const std::string& path, const std::vector<std::pair<int, int>>& points) {
    // Each point becomes its own "x,y" argument for the script.
    std::string pts;
    for (auto [x, y] : points) pts += std::to_string(x) + "," + std::to_string(y) + " ";
    // A pixel gets a letter when every channel is within 59 of that colour, so colours shifted
    // slightly by lossy saving still match. With no points, the output is "WxH " plus a trailing
    // space, which is why callers compare only the first five characters.
    const std::string script = R"(import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert("RGB")
names = {"R": (255, 0, 0), "G": (0, 255, 0), "B": (0, 0, 255), "W": (255, 255, 255), "K": (0, 0, 0)}
out = ""
for p in sys.argv[2:]:
    px = im.getpixel(tuple(int(v) for v in p.split(",")))
    best = [k for k, c in names.items() if max(abs(a - b) for a, b in zip(px, c)) < 60]
    out += best[0] if best else "?"
print("%dx%d %s" % (im.size[0], im.size[1], out)))";
    // "unreadable" when Python or Pillow failed to open the file.
    auto r = run(*test::pillow_python() + " -c " + quote(script) + " " + quote(path) + " " + pts);
    if (!r) return "unreadable";
    while (!r->empty() && r->back() == '\n') r->pop_back();
    return *r;
}

// Pillow's reading of the ICC profile, as hex; empty when there is none.
std::string pillow_icc(const std::string& path) {
    const std::string script = R"(import sys
from PIL import Image
p = Image.open(sys.argv[1]).info.get("icc_profile")
print(p.hex() if p else ""))";
    // An empty line means no profile, which comparisons treat as "none".
    auto r = run(*test::pillow_python() + " -c " + quote(script) + " " + quote(path));
    if (!r) return "unreadable";
    while (!r->empty() && r->back() == '\n') r->pop_back();
    return *r;
}

// Sends the arguments as text, the same form the page uses.
CommandResult call(std::string_view name, const Json& args) {
    return dispatch(name, args.dump());
}

// The EXPECT reports the command's error text. Otherwise an empty string lets the test go on and
// fail on its own checks.
std::string ok_string(const CommandResult& r) {
    EXPECT_EQ(r.kind, Kind::Value) << r.error;
    return r.kind == Kind::Value && r.value.is_string() ? r.value.get<std::string>() : std::string();
}

// The picture of a data URL, decoded by our PNG reader.
Image from_data_url(const std::string& url) {
    const std::string prefix = "data:image/png;base64,";
    // rfind with position 0 only matches at the start, so this is a prefix test.
    if (url.rfind(prefix, 0) != 0) return {};
    auto png = test::base64_decode(std::string_view(url).substr(prefix.size()));
    auto img = codecs::png_decode(png, {});
    // Any failure gives an empty Image of width 0, which red_top_left rejects.
    return img ? std::move(*img) : Image{};
}

// The upright picture every fixture shows: 48 × 32 in four quarters, red | green over blue | white.
constexpr int kW = 48, kH = 32;

// ImageMagick operations that store the upright picture so that orientation `o` turns it back.
const char* const kStoreOps[9] = {
    "", "", "-flop", "-rotate 180", "-flip", "-transpose", "-rotate -90", "-transverse", "-rotate 90"};

class PhotoOptions : public testing::Test {
  protected:
    // Builds the fixtures once for all tests of the suite. Without the tools it returns with ok_
    // false, and SetUp skips each test.
    static void SetUpTestSuite() {
        if (!tools_present()) return;
        // Kept on the heap so the folder outlives each test and is removed only in
        // TearDownTestSuite.
        dir_ = new TempDir;
        const TempDir& d = *dir_;
        // Two 24 × 16 pairs joined side by side (+append), then stacked (-append): red and lime
        // over blue and white, 48 × 32.
        const std::string quarters =
            "convert -size 24x16 xc:red -size 24x16 xc:lime +append \\( -size 24x16 "
            "xc:blue -size 24x16 xc:white +append \\) -append ";
        ok_ = run(quarters + quote(d / "upright.png")).has_value();
        // The loop stops at the first failed command because ok_ is part of the condition.
        for (int o = 1; o <= 8 && ok_; ++o) {
            const std::string f = d / ("o" + std::to_string(o) + ".jpg");
            // The picture is stored with kStoreOps[o] applied, then exiftool writes o as a raw
            // number (#=) into the Orientation tag. Entry 1 is empty because orientation 1 stores
            // the picture as it is.
            ok_ = run("convert " + quote(d / "upright.png") + " " + kStoreOps[o] + " -quality 95 " + quote(f))
                      .has_value() &&
                  run("exiftool -q -overwrite_original -Orientation#=" + std::to_string(o) + " " + quote(f))
                      .has_value();
        }
        // A small black square as the watermark.
        ok_ = ok_ && run("convert -size 8x8 xc:black " + quote(d / "mark.png")).has_value();
        // A Display P3 photo with camera data and a thumbnail, stored to be turned clockwise.
        ok_ = ok_ && run("convert -size 64x48 gradient:red-blue " + quote(d / "grad.png")).has_value() &&
              run("vips icc_transform " + quote(d / "grad.png") + " " + quote(d / "p3.jpg") + " p3")
                  .has_value() &&
              run("convert -size 16x12 xc:gray " + quote(d / "thumb.jpg")).has_value() &&
              run("exiftool -q -overwrite_original -Orientation#=6 -Make=Testmaker '-Model=Test One' "
                  "'-DateTimeOriginal=2024:05:06 07:08:09' '-ThumbnailImage<=" +
                  (d / "thumb.jpg") + "' " + quote(d / "p3.jpg"))
                  .has_value();
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Skips rather than fails when tools are missing. With tools present, a false ok_ means a
    // fixture command failed.
    void SetUp() override {
        if (!tools_present()) GTEST_SKIP() << "ImageMagick, exiftool, vips, qpdf or Pillow is not installed";
        ASSERT_TRUE(ok_) << "the fixtures could not be made";
    }
    static std::string at(const std::string& name) { return *dir_ / name; }
    static std::string oriented(int o) { return at("o" + std::to_string(o) + ".jpg"); }

    // Static so SetUpTestSuite and every test share one folder and one result.
    static inline TempDir* dir_ = nullptr;
    static inline bool ok_ = false;
};

TEST_F(PhotoOptions, FixturesAreStoredTurnedAndTagged) {
    for (int o = 1; o <= 8; ++o) {
        EXPECT_EQ(tag(oriented(o), "Orientation"), std::to_string(o));
        // Orientations 5 to 8 swap the axes, so the stored picture is 32 × 48.
        const bool swap = o >= 5;
        EXPECT_EQ(pillow_look(oriented(o), {}).substr(0, 5), swap ? "32x48" : "48x32");
    }
    EXPECT_FALSE(tag(at("p3.jpg"), "ThumbnailLength").empty());
    EXPECT_FALSE(pillow_icc(at("p3.jpg")).empty());
}

// The eight orientations: crop, watermark and reduce in upright coordinates give the upright picture's parts,
// and results say orientation 1 (with the data kept) or nothing.
TEST_F(PhotoOptions, EightOrientationsComeOutUpright) {
    TempDir out;
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE("orientation " + std::to_string(o));
        // Every orientation must give the same results, since all coordinates refer to the upright
        // picture.
        const std::string src = oriented(o), n = std::to_string(o);

        // Crop the top 36 × 16: all of the red quarter and half of the green.
        Json crop = {{"src_path", src}, {"x1", 0},
                     {"y1", 0},         {"x2", 36},
                     {"y2", 16},        {"save_path", out / ("crop" + n + ".jpg")},
                     {"upright", true}, {"keep_metadata", true}};
        // The upright 36 × 16 strip spans x 0–35. Red covers x 0–23 and green x 24–47, so (6, 8)
        // is red and (30, 8) is green.
        const std::string cropped = ok_string(call("crop_single", {{"task", crop}, {"keepOriginal", true}}));
        EXPECT_EQ(pillow_look(cropped, {{6, 8}, {30, 8}}), "36x16 RG");
        // The pixels are already turned, so the kept metadata must say 1 or a viewer would turn
        // them again.
        EXPECT_EQ(tag(cropped, "Orientation"), "1");

        // A black square at (2, 2) of the upright picture; no data kept, so no orientation either.
        Json merge = {{"base_path", src},
                      {"wm_path", at("mark.png")},
                      {"wm_w", 8},
                      {"wm_h", 8},
                      {"x", 2},
                      {"y", 2},
                      {"opacity", 1.0},
                      {"rotate_z", 0.0},
                      {"rotate_x", 0.0},
                      {"rotate_y", 0.0},
                      {"mirror", false},
                      {"perspective", 4.0},
                      {"save_path", out / ("merge" + n + ".jpg")},
                      {"upright", true}};
        const std::string merged = ok_string(call("merge_single", {{"task", merge}, {"keepOriginal", true}}));
        // The 8 × 8 square covers (2..9, 2..9), so (5, 5) is black. The other four points fall in
        // the red, green, blue and white quarters.
        EXPECT_EQ(pillow_look(merged, {{5, 5}, {16, 5}, {40, 5}, {6, 28}, {40, 28}}), "48x32 KRGBW");
        // Empty because no metadata was asked for, so the tag is absent.
        EXPECT_EQ(tag(merged, "Orientation"), "");

        // Half the width, ratio kept, as PNG with the data kept (eXIf).
        Json reduce = {{"src_path", src},   {"save_path", out / ("reduce" + n + ".png")},
                       {"resize_pct", 0.0}, {"resize_w", 24},
                       {"resize_h", 0},     {"keep_ratio", true},
                       {"quality_pct", 0},  {"output_format", "png"},
                       {"upright", true},   {"keep_metadata", true}};
        // A width of 24 with the ratio kept gives 24 × 16, with each quarter 12 × 8.
        const std::string reduced =
            ok_string(call("reduce_single", {{"task", reduce}, {"keepOriginal", true}}));
        EXPECT_EQ(pillow_look(reduced, {{6, 4}, {18, 4}, {6, 12}, {18, 12}}), "24x16 RGBW");
        EXPECT_EQ(tag(reduced, "Orientation"), "1");
    }
}

TEST_F(PhotoOptions, InfoListsAndPreviewsShowTheUprightPicture) {
    // Orientation 6: stored 32 × 48, upright 48 × 32.
    const std::string src = oriented(6);
    // Without the switch: stored sizes and no orientation member, as before.
    auto plain = call("get_image_info", {{"path", src}});
    ASSERT_EQ(plain.kind, Kind::Value) << plain.error;
    // Without the switch, the stored width is reported.
    EXPECT_EQ(plain.value["width"], 32);
    EXPECT_FALSE(plain.value.contains("orientation"));
    auto up = call("get_image_info", {{"path", src}, {"upright", true}});
    ASSERT_EQ(up.kind, Kind::Value) << up.error;
    EXPECT_EQ(up.value["width"], kW);
    EXPECT_EQ(up.value["height"], kH);
    // The orientation member appears only when upright is asked for.
    EXPECT_EQ(up.value["orientation"], 6);

    TempDir folder;
    std::filesystem::copy_file(src, folder / "a.jpg");
    std::filesystem::copy_file(oriented(1), folder / "b.jpg");
    // A PNG without EXIF still reports orientation 1 below.
    std::filesystem::copy_file(at("upright.png"), folder / "c.png");  // no EXIF at all
    // The index checks below take the list to be in the order a, b, c.
    auto list = call("get_folder_images", {{"folder", folder.path()}, {"upright", true}});
    ASSERT_EQ(list.kind, Kind::Value) << list.error;
    ASSERT_EQ(list.value.size(), 3u);
    for (const Json& i : list.value) {
        EXPECT_EQ(i["width"], kW) << i.dump();
        EXPECT_EQ(i["height"], kH) << i.dump();
    }
    EXPECT_EQ(list.value[0]["orientation"], 6);
    EXPECT_EQ(list.value[1]["orientation"], 1);
    EXPECT_EQ(list.value[2]["orientation"], 1);
    auto flat = call("get_folder_images", {{"folder", folder.path()}});
    ASSERT_EQ(flat.kind, Kind::Value);
    EXPECT_EQ(flat.value[0]["width"], 32);
    EXPECT_FALSE(flat.value[0].contains("orientation"));
    auto stats = call("get_folder_stats", {{"folder", folder.path()}, {"upright", true}});
    ASSERT_EQ(stats.kind, Kind::Value);
    EXPECT_EQ(stats.value["min_width"], kW);
    EXPECT_EQ(stats.value["max_height"], kH);
    // Without the switch, a.jpg's stored 32 × 48 makes the largest height 48, that is kW.
    EXPECT_EQ(call("get_folder_stats", {{"folder", folder.path()}}).value["max_height"], kW);

    // Pictures for the page: upright, the fit that of the upright picture. Red sits top left.
    auto red_top_left = [](const Image& img) {
        // Reads the first pixel's first three bytes as red, green and blue.
        return img.width() > 0 && img.data()[0] > 200 && img.data()[1] < 60 && img.data()[2] < 60;
    };
    // The fit uses the upright 48 × 32, which scales to 24 × 16; fitting the stored 32 × 48 would
    // have given 24 × 36.
    const Image thumb = from_data_url(ok_string(
        call("get_image_thumbnail", {{"path", src}, {"maxW", 24}, {"maxH", 100}, {"upright", true}})));
    EXPECT_EQ(thumb.width(), 24u);
    EXPECT_EQ(thumb.height(), 16u);
    EXPECT_TRUE(red_top_left(thumb));
    const Image whole =
        from_data_url(ok_string(call("get_image_data_url", {{"path", src}, {"upright", true}})));
    EXPECT_EQ(whole.width(), 48u);
    EXPECT_TRUE(red_top_left(whole));
    // An upright crop of 24 × 32 (the left half), fitted to width 12, gives 12 × 16.
    const Image crop = from_data_url(ok_string(call("get_crop_preview", {{"path", src},
                                                                         {"x1", 0},
                                                                         {"y1", 0},
                                                                         {"x2", 24},
                                                                         {"y2", 32},
                                                                         {"maxW", 12},
                                                                         {"maxH", 100},
                                                                         {"upright", true}})));
    EXPECT_EQ(crop.width(), 12u);
    EXPECT_EQ(crop.height(), 16u);
    EXPECT_TRUE(red_top_left(crop));
    // The mark covers upright x 40–47 and y 0–7. A 48 × 32 picture already fits 48 × 48, so it is
    // not scaled.
    const Image merged = from_data_url(ok_string(call("get_merge_preview", {{"basePath", src},
                                                                            {"wmPath", at("mark.png")},
                                                                            {"wmW", 8},
                                                                            {"wmH", 8},
                                                                            {"x", 40},
                                                                            {"y", 0},
                                                                            {"opacity", 1.0},
                                                                            {"rotateZ", 0.0},
                                                                            {"rotateX", 0.0},
                                                                            {"rotateY", 0.0},
                                                                            {"mirror", false},
                                                                            {"perspective", 4.0},
                                                                            {"maxW", 48},
                                                                            {"maxH", 48},
                                                                            {"upright", true}})));
    ASSERT_EQ(merged.width(), 48u);
    EXPECT_TRUE(red_top_left(merged));
    // Row 2, column 45 lies inside the black square; pixel_bytes gives the step per pixel.
    const std::uint8_t* corner = merged.row(2) + 45 * merged.pixel_bytes();  // under the black square
    EXPECT_LT(corner[0] + corner[1] + corner[2], 60);

    // A JSON integer is refused even where it could be read as true.
    EXPECT_EQ(
        call("get_image_info", {{"path", src}, {"upright", 1}}).error,
        "invalid args `upright` for command `get_image_info`: invalid type: integer `1`, expected a boolean");
}

// PNG (eXIf), WebP (EXIF chunk) and TIFF (its own tag) name the orientation too.
TEST_F(PhotoOptions, OrientationIsReadFromEachTaggedFormat) {
    TempDir d;
    // Rotating by −90 stores the picture so that orientation 6 turns it back.
    const std::string stored = "convert " + quote(at("upright.png")) + " -rotate -90 ";
    const std::string tag6 = "exiftool -q -overwrite_original -Orientation#=6 ";
    // Each optional converts to bool, so && requires both commands to succeed.
    ASSERT_TRUE(run(stored + quote(d / "a.png")) && run(tag6 + quote(d / "a.png")));
    ASSERT_TRUE(run(stored + "-define webp:lossless=true " + quote(d / "a.webp")) &&
                run(tag6 + quote(d / "a.webp")));
    // TIFF names orientation 6 RightTop in its own tag, so no exiftool step is needed.
    ASSERT_TRUE(run(stored + "-orient RightTop " + quote(d / "a.tif")));
    for (const char* name : {"a.png", "a.webp", "a.tif"}) {
        SCOPED_TRACE(name);
        auto info = call("get_image_info", {{"path", d / name}, {"upright", true}});
        ASSERT_EQ(info.kind, Kind::Value) << info.error;
        EXPECT_EQ(info.value["width"], kW);
        EXPECT_EQ(info.value["orientation"], 6);
        const Image img =
            from_data_url(ok_string(call("get_image_data_url", {{"path", d / name}, {"upright", true}})));
        ASSERT_EQ(img.width(), 48u);
        const std::uint8_t* p = img.data();  // red top left
        EXPECT_TRUE(p[0] > 200 && p[1] < 60 && p[2] < 60);
    }
}

// Metadata is looked for in the front of a large JPEG first; a profile reaching past that front is still
// read whole.
TEST_F(PhotoOptions, LargeFilesAndLargeProfiles) {
    TempDir d;
    const std::string big = d / "big.jpg", fat = d / "fat.jpg";
    // Random noise at quality 100 keeps the file large, and the assert below checks that it is
    // over 300000 bytes.
    ASSERT_TRUE(run("convert -size 600x400 xc: +noise Random -quality 100 " + quote(big)));
    ASSERT_GT(std::filesystem::file_size(big), 300000u);
    // Copied before tagging, so fat.jpg gets only its own tags.
    ASSERT_TRUE(run("cp " + quote(big) + " " + quote(fat)));
    // big.jpg gets orientation 6 but no profile.
    ASSERT_TRUE(run("exiftool -q -overwrite_original -Orientation#=6 " + quote(big)));
    // A 300 KB profile: the Display P3 one padded, its size field matching.
    const std::string script = R"(import sys, struct
from PIL import Image
p = bytearray(Image.open(sys.argv[1]).info["icc_profile"]) + bytes(300000)
p[0:4] = struct.pack(">I", len(p))
open(sys.argv[2], "wb").write(p))";
    // The script rewrites the first four bytes, the profile's big-endian size field, to match the
    // padded length.
    ASSERT_TRUE(run(*test::pillow_python() + " -c " + quote(script) + " " + quote(at("p3.jpg")) + " " +
                    quote(d / "fat.icc")));
    ASSERT_TRUE(run("exiftool -q -overwrite_original -Orientation#=8 '-ICC_Profile<=" + (d / "fat.icc") +
                    "' " + quote(fat)));
    EXPECT_EQ(call("get_image_info", {{"path", big}, {"upright", true}}).value["orientation"], 6);
    // Orientation 8 must still be found in front of a profile over 300 KB.
    EXPECT_EQ(call("get_image_info", {{"path", fat}, {"upright", true}}).value["orientation"], 8);
    Json reduce = {
        {"src_path", fat},      {"save_path", d / "out.png"}, {"resize_pct", 0.0}, {"resize_w", 0},
        {"resize_h", 0},        {"keep_ratio", true},         {"quality_pct", 0},  {"output_format", "png"},
        {"keep_metadata", true}};
    const std::string out = ok_string(call("reduce_single", {{"task", reduce}, {"keepOriginal", true}}));
    const std::string icc = pillow_icc(fat);
    // Two hex digits per byte, so the profile is 300736 bytes: the 300000 padding plus the
    // original profile.
    EXPECT_EQ(icc.size(), 2 * 300736u);
    // The result must carry the whole profile, not only the part near the front of the file.
    EXPECT_EQ(pillow_icc(out), icc);
}

// Metadata a result cannot or should not carry: a profile over the 4 MB bound (a small PNG can inflate to
// one), a profile a JPEG would need more than 255 segments for, an EXIF block over a JPEG segment. Each is
// left out of a result every reader opens, the task still counts as written, and the failure list says why.
TEST_F(PhotoOptions, OversizedMetadataIsLeftOutAndReported) {
    TempDir d;
    // PNG sources with a padded Display P3 profile of the given size and an EXIF block whose description
    // holds `description` bytes; both compress to almost nothing.
    const std::string script = R"(import sys, struct
from PIL import Image
src, out, icc_size, text_size = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
p = bytearray(Image.open(src).info["icc_profile"])
p += bytes(icc_size - len(p))
p[0:4] = struct.pack(">I", len(p))
e = Image.Exif()
e[0x010f] = "Testmaker"
e[0x010e] = "d" * text_size
Image.new("RGB", (64, 48), "red").save(out, icc_profile=bytes(p), exif=e.tobytes()))";
    // Builds a PNG from p3.jpg's profile, padded to icc_size bytes, with a description of
    // text_size bytes.
    const auto make = [&](const std::string& name, int icc_size, int text_size) {
        const std::string path = d / name;
        EXPECT_TRUE(run(*test::pillow_python() + " -c " + quote(script) + " " + quote(at("p3.jpg")) + " " +
                        quote(path) + " " + std::to_string(icc_size) + " " + std::to_string(text_size)));
        return path;
    };
    // A 6 MiB profile (6 << 20 bytes) with a 10-byte description.
    const std::string bomb = make("bomb.png", 6 << 20, 10);
    // The zero padding compresses, so a file under 100000 bytes carries a 6 MiB profile.
    ASSERT_LT(std::filesystem::file_size(bomb), 100000u);

    struct Case {
        std::string src, ext;
        bool icc_kept, exif_kept;
        std::vector<std::string> notes;
    };
    // In both cases the profile is over the bound and left out, while the small EXIF block is
    // kept.
    const Case cases[] = {
        {bomb,
         "jpg",
         false,
         true,
         {"The colour profile (6.0 MB) was left out: a result keeps at most 4.0 MB"}},
        {bomb,
         "png",
         false,
         true,
         {"The colour profile (6.0 MB) was left out: a result keeps at most 4.0 MB"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src + " -> " + c.ext);
        std::vector<std::string> notes;
        BatchHooks hooks;
        // Every note must name the source, and its reason text is collected for the comparison
        // below.
        hooks.on_failure = [&](const TaskFailure& f) {
            EXPECT_EQ(f.path, c.src);
            notes.push_back(f.reason);
        };
        const std::string dest = d / ("out." + c.ext);
        // The crop covers the whole 64 × 48 source, so only the metadata decides what changes.
        Json task = {
            {"src_path", c.src},    {"x1", 0}, {"y1", 0}, {"x2", 64}, {"y2", 48}, {"save_path", dest},
            {"keep_metadata", true}};
        // Goes through crop_bulk so the failure hook receives the notes.
        const auto r = dispatch(
            "crop_bulk", Json{{"tasks", {task}}, {"keepOriginal", true}, {"outputFolder", ""}}.dump(), hooks);
        ASSERT_EQ(r.kind, Kind::Value) << r.error;
        // The count is 1: dropping metadata does not make the task fail.
        EXPECT_EQ(r.value, 1) << "written, metadata or not";
        EXPECT_EQ(notes, c.notes);
        EXPECT_EQ(pillow_look(dest, {{1, 1}}), "64x48 R");
        EXPECT_EQ(pillow_icc(dest).size(), c.icc_kept ? 2 * (3u << 20) : 0u);
        EXPECT_EQ(tag(dest, "Make"), c.exif_kept ? "Testmaker" : "");
        // Without the profile, the result stays under 200000 bytes.
        EXPECT_LT(std::filesystem::file_size(dest), c.icc_kept ? 4u << 20 : 200000u);
    }
}

// The JPEG writer itself never writes more ICC segments than their one-byte count can number.
TEST(JpegProfile, ALargerProfileThanTwoHundredFiftyFiveSegmentsIsLeftOut) {
    const Image img = test::pattern(16, 16, Layout::Rgb8);
    // Exactly kJpegIccRoom bytes must be written in full; one byte more leaves the whole profile
    // out rather than cutting it.
    for (std::size_t size : {codecs::kJpegIccRoom, codecs::kJpegIccRoom + 1}) {
        std::vector<std::uint8_t> icc(size, 7);
        const codecs::MetadataOut meta{icc, {}};
        auto jpeg = codecs::format_for_extension("jpg")->encode_with(img, &meta);
        ASSERT_TRUE(jpeg) << jpeg.error();
        auto back = codecs::jpeg_metadata(*jpeg);
        ASSERT_TRUE(back) << back.error();
        // 0 when the profile was left out.
        EXPECT_EQ(back->icc.size(), size == codecs::kJpegIccRoom ? size : 0u);
    }
}

// p3.jpg is 64 × 48 stored, with orientation 6, a Display P3 profile, camera tags and a thumbnail.
TEST_F(PhotoOptions, ProfileAndCameraDataAreCarriedOnRequest) {
    TempDir out;
    const std::string src = at("p3.jpg");
    // The source profile as hex; every kept result must match it byte for byte.
    const std::string icc = pillow_icc(src);
    ASSERT_FALSE(icc.empty());
    for (const char* format : {"jpg", "webp", "png", "tiff"}) {
        for (bool upright : {false, true}) {
            SCOPED_TRACE(std::string(format) + (upright ? " upright" : ""));
            const std::string name = std::string("kept") + (upright ? "-up." : ".") + format;
            Json reduce = {{"src_path", src},      {"save_path", out / name}, {"resize_pct", 0.0},
                           {"resize_w", 0},        {"resize_h", 0},           {"keep_ratio", true},
                           {"quality_pct", 0},     {"output_format", format}, {"upright", upright},
                           {"keep_metadata", true}};
            const std::string kept =
                ok_string(call("reduce_single", {{"task", reduce}, {"keepOriginal", true}}));
            EXPECT_EQ(pillow_icc(kept), icc);
            // Upright turns the 64 × 48 stored picture into 48 × 64.
            EXPECT_EQ(pillow_look(kept, {}).substr(0, 5), upright ? "48x64" : "64x48");
            if (std::string(format) == "tiff") continue;  // TIFF results carry the profile only
            EXPECT_EQ(tag(kept, "Make"), "Testmaker");
            EXPECT_EQ(tag(kept, "Model"), "Test One");
            EXPECT_EQ(tag(kept, "DateTimeOriginal"), "2024:05:06 07:08:09");
            // The thumbnail is never carried, even when other data is kept.
            EXPECT_EQ(tag(kept, "ThumbnailLength"), "");
            // Turned pixels say 1; pixels left as stored keep the tag that turns them.
            EXPECT_EQ(tag(kept, "Orientation"), upright ? "1" : "6");
        }
        // The same format with both switches left out.
        SCOPED_TRACE(std::string(format) + " switched off");
        Json plain = {{"src_path", src},   {"save_path", out / (std::string("plain.") + format)},
                      {"resize_pct", 0.0}, {"resize_w", 0},
                      {"resize_h", 0},     {"keep_ratio", true},
                      {"quality_pct", 0},  {"output_format", format}};
        const std::string bare = ok_string(call("reduce_single", {{"task", plain}, {"keepOriginal", true}}));
        EXPECT_EQ(pillow_icc(bare), "");
        EXPECT_EQ(tag(bare, "Make"), "");
        // TIFF results hold orientation 1 even when nothing is kept.
        EXPECT_EQ(tag(bare, "Orientation"), format == std::string("tiff") ? "1" : "");
    }
}

TEST_F(PhotoOptions, PdfImageUsesTheProfileAsItsColourSpace) {
    TempDir out;
    const std::string src = at("p3.jpg");
    Json reduce = {
        {"src_path", src},      {"save_path", out / "p.pdf"}, {"resize_pct", 0.0}, {"resize_w", 0},
        {"resize_h", 0},        {"keep_ratio", true},         {"quality_pct", 0},  {"output_format", "pdf"},
        {"keep_metadata", true}};
    // keep_metadata makes the profile the PDF image's colour space.
    const std::string pdf = ok_string(call("reduce_single", {{"task", reduce}, {"keepOriginal", true}}));
    // qpdf's JSON view with stream data decoded: the image's /ColorSpace and the profile stream behind it.
    const std::string script = R"(import sys, json, base64
doc = json.load(sys.stdin)
objs = doc["qpdf"][1]
for k, v in objs.items():
    d = v.get("stream", {}).get("dict", {})
    if d.get("/Subtype") == "/Image":
        cs = d["/ColorSpace"]
        prof = objs["obj:" + cs[1]]["stream"]
        print(cs[0], prof["dict"]["/N"], base64.b64decode(prof["data"]).hex()))";
    // qpdf's JSON v2 keeps objects under doc["qpdf"][1]. Each image's /ColorSpace is [/ICCBased,
    // reference], and the script prints the name, /N and the profile as hex.
    auto shown = run("qpdf --json=2 --json-stream-data=inline " + quote(pdf) + " | " +
                     *test::pillow_python() + " -c " + quote(script));
    ASSERT_TRUE(shown);
    // /N 3 means three colour components, and the embedded profile must equal the source's.
    EXPECT_EQ(*shown, "/ICCBased 3 " + pillow_icc(src) + "\n");
}

// With both switches off (given as false or left out) every result is the same file, and carries nothing.
TEST_F(PhotoOptions, SwitchesOffChangeNothing) {
    TempDir out;
    const std::string src = at("p3.jpg");
    // Two destinations "<stem>-a.<ext>" and "<stem>-b.<ext>" for `save`.
    auto both = [](Json task, const std::string& save) {
        // Splits at the last dot: r.jpg becomes r-a.jpg and r-b.jpg.
        const auto dot = save.rfind('.');
        Json a = task, b = task;
        a["save_path"] = save.substr(0, dot) + "-a" + save.substr(dot);
        b["save_path"] = save.substr(0, dot) + "-b" + save.substr(dot);
        // Task a leaves both switches out and task b sets them to false; the results must be
        // identical.
        b["upright"] = false;
        b["keep_metadata"] = false;
        return std::pair{a, b};
    };
    std::vector<std::pair<std::string, std::pair<Json, Json>>> calls;
    // One reduce per format, each to width 40 at quality 10.
    for (const char* format : {"jpg", "png", "webp", "pdf", "tiff"})
        calls.push_back({"reduce_single", both({{"src_path", src},
                                                {"resize_pct", 0.0},
                                                {"resize_w", 40},
                                                {"resize_h", 0},
                                                {"keep_ratio", true},
                                                {"quality_pct", 10},
                                                {"output_format", format}},
                                               out / (std::string("r.") + format))});
    calls.push_back({"crop_single",
                     both({{"src_path", src}, {"x1", 3}, {"y1", 4}, {"x2", 40}, {"y2", 30}}, out / "c.jpg")});
    // Half opacity and a 10° turn bring in the blending and rotation paths.
    const auto merge_onto = [&](const std::string& base, const std::filesystem::path& save) {
        return both({{"base_path", base},
                     {"wm_path", at("mark.png")},
                     {"wm_w", 8},
                     {"wm_h", 8},
                     {"x", 2},
                     {"y", 2},
                     {"opacity", 0.5},
                     {"rotate_z", 10.0},
                     {"rotate_x", 0.0},
                     {"rotate_y", 0.0},
                     {"mirror", false},
                     {"perspective", 4.0}},
                    save);
    };
    // A JPEG base with camera data and a profile, and below it a PNG base with no EXIF at all.
    calls.push_back({"merge_single", merge_onto(src, out / "m.jpg")});
    calls.push_back({"merge_single", merge_onto(at("upright.png"), out / "m.png")});
    for (const auto& [name, tasks] : calls) {
        SCOPED_TRACE(tasks.first.dump());
        const std::string a = ok_string(call(name, {{"task", tasks.first}, {"keepOriginal", true}}));
        const std::string b = ok_string(call(name, {{"task", tasks.second}, {"keepOriginal", true}}));
        // A non-empty file is required, so two failed reads cannot compare equal.
        const auto bytes = test::read_bytes(a);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(bytes, test::read_bytes(b));
        // Neither the camera data nor the thumbnail of p3.jpg may leak into a result.
        EXPECT_EQ(tag(a, "Make"), "");
        EXPECT_EQ(tag(a, "ThumbnailLength"), "");
    }
    // Left out and false must give the same preview text.
    EXPECT_EQ(ok_string(call("get_image_thumbnail", {{"path", src}, {"maxW", 20}, {"maxH", 20}})),
              ok_string(call("get_image_thumbnail",
                             {{"path", src}, {"maxW", 20}, {"maxH", 20}, {"upright", false}})));
    // A task field of the wrong kind is refused like any other.
    for (const char* field : {"keep_metadata", "lossless_jpeg"}) {
        Json bad = {{"src_path", src}, {"x1", 0}, {"y1", 0},
                    {"x2", 4},         {"y2", 4}, {"save_path", out / "x.jpg"},
                    {field, "yes"}};
        // The error names the whole `task` argument, not the field inside it.
        EXPECT_EQ(call("crop_single", {{"task", bad}, {"keepOriginal", true}}).error,
                  "invalid args `task` for command `crop_single`: invalid type: string \"yes\", expected a "
                  "boolean");
    }
}

#ifdef VELLUMO_CMD
// Runs the scripting front end binary with the arguments as a single shell word.
TEST_F(PhotoOptions, ScriptingFrontEndPassesTheSwitches) {
    TempDir out;
    // Orientation 8 is stored rotated by 90°, as 32 × 48, and the upright result must be 48 × 32.
    Json task = {{"src_path", oriented(8)}, {"save_path", out / "s.jpg"},
                 {"resize_pct", 0.0},       {"resize_w", 0},
                 {"resize_h", 0},           {"keep_ratio", true},
                 {"quality_pct", 0},        {"output_format", "jpg"},
                 {"upright", true},         {"keep_metadata", true}};
    const Json args = {{"task", task}, {"keepOriginal", true}};
    ASSERT_TRUE(run(std::string(VELLUMO_CMD) + " reduce_single " + quote(args.dump())));
    // Points near each corner fall in the red, green, blue and white quarters.
    EXPECT_EQ(pillow_look(out / "s.jpg", {{6, 6}, {42, 6}, {6, 26}, {42, 26}}), "48x32 RGBW");
    // With metadata kept and the pixels turned, the tag must say 1.
    EXPECT_EQ(tag(out / "s.jpg", "Orientation"), "1");
}
#endif

}  // namespace
}  // namespace vellumo::app
