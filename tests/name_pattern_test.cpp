/*
 * Covers naming outputs from patterns. check_name_pattern validates a pattern and reports whether
 * it uses the size or date fields, and expand_name_pattern fills {name}, {n}, {w}, {h} and {date}
 * from a NameFields into one safe UTF-8 stem. with_stem places that stem in a path, and
 * capture_date supplies the date. A fixture runs crop batches through run_bulk to check that
 * patterned names stay distinct and that kept dates reach the outputs.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/io.hpp"
#include "imaging/save.hpp"
#include "ops/batch.hpp"
#include "ops/crop.hpp"
#include "ops/name_pattern.hpp"
#include "photo_test_util.hpp"
#include "test_util.hpp"

namespace vellumo {
namespace {

using test::names_in;
using test::TempDir;

// The defaults are picture one of one, with no size and no date, so each case sets only the fields
// it tests.
NameFields fields(std::string name, std::uint64_t n = 1, std::uint64_t count = 1, std::uint32_t w = 0,
                  std::uint32_t h = 0, std::string date = "") {
    NameFields f;
    f.name = std::move(name);
    f.n = n;
    f.count = count;
    f.w = w;
    f.h = h;
    f.date = std::move(date);
    return f;
}

TEST(NamePattern, ExpandsEveryFieldSafely) {
    // {n} is zero-padded to the digits of count: 7 of 120 gives 007, 2 of 10 gives 02, and 12 of 9
    // keeps both digits. Slashes, backslashes, control characters and a leading dot become
    // underscores, while dots inside stay. A non-UTF-8 byte becomes U+FFFD (EF BF BD), and an
    // empty expansion falls back to the source name.
    const struct {
        const char* what;
        const char* pattern;
        NameFields f;
        const char* want;
    } cases[] = {
        {"the name alone", "{name}", fields("IMG_1001"), "IMG_1001"},
        {"literal text around fields", "web-{name}-small", fields("IMG"), "web-IMG-small"},
        {"literal text alone", "holiday", fields("IMG"), "holiday"},
        {"{n} padded to the list's width", "{n}", fields("a", 7, 120), "007"},
        {"{n} of a list under ten", "{n}", fields("a", 3, 9), "3"},
        {"{n} at the width's end", "{n}", fields("a", 100, 100), "100"},
        {"{n} beyond the count keeps its digits", "{n}", fields("a", 12, 9), "12"},
        {"size", "{name}_{w}x{h}", fields("IMG", 1, 1, 2048, 1536), "IMG_2048x1536"},
        {"date", "{date} {name}", fields("IMG", 1, 1, 0, 0, "2024-05-01"), "2024-05-01 IMG"},
        {"every field", "{date}_{n}_{name}_{w}_{h}", fields("p", 2, 10, 3, 4, "2020-01-02"),
         "2020-01-02_02_p_3_4"},
        {"a lone } is literal", "a}b", fields("x"), "a}b"},
        {"a slash cannot make a folder", "{name}/x", fields("IMG"), "IMG_x"},
        {"a backslash neither", "a\\b", fields("IMG"), "a_b"},
        {"parent folder", "../{name}", fields("IMG"), "___IMG"},
        {"dot dot alone", "..", fields("IMG"), "__"},
        {"a hidden name", ".{name}", fields("IMG"), "_IMG"},
        {"dots inside stay", "a..b", fields("IMG"), "a..b"},
        {"control characters",
         "a\tb\x01"
         "c\x7f",
         fields("IMG"), "a_b_c_"},
        {"a slash inside the source's name field", "{name}", fields("a/b"), "a_b"},
        {"not UTF-8 is mended", "{name}", fields("caf\xe9"), "caf\xef\xbf\xbd"},
        {"UTF-8 kept", "été {name}", fields("Ω"), "été Ω"},
        {"empty expansion gives the name", "{date}", fields("IMG"), "IMG"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(check_name_pattern(c.pattern)) << c.what;
        EXPECT_EQ(expand_name_pattern(c.pattern, c.f, 3), c.want) << c.what;
    }
}

TEST(NamePattern, LongNamesAreCutAtACharacterBoundary) {
    std::string pattern;
    for (int i = 0; i < 200; ++i) pattern += "é";  // 400 bytes
    const std::string stem = expand_name_pattern(pattern, fields("x"), 4);
    // The pattern has no fields, so the stem is all two-byte é. Leaving 1 + 4 + 11 of 255 bytes
    // caps it at 239, and valid UTF-8 rounds that down to 238, so more than 200 shows the cut
    // lands near the bound.
    EXPECT_LE(stem.size() + 1 + 4 + 11, 255u);
    EXPECT_GT(stem.size(), 200u);
    EXPECT_TRUE(is_valid_utf8(stem));
}

TEST(NamePattern, CheckNamesTheFaultAndTheFieldsUsed) {
    // Errors are matched by substring. Field names are case-sensitive, an empty pattern is
    // accepted, and braces do not nest: a{b{name}} reports the text from the first { to the first
    // }. {w} or {h} sets size, and {date} sets date.
    const struct {
        const char* pattern;
        const char* error;  // nullptr: accepted
        bool size, date;
    } cases[] = {
        {"{name}", nullptr, false, false},
        {"{w}", nullptr, true, false},
        {"{h}-{date}", nullptr, true, true},
        {"", nullptr, false, false},
        {"{x}", "unknown field `{x}`", false, false},
        {"{}", "unknown field `{}`", false, false},
        {"{Name}", "unknown field `{Name}`", false, false},
        {"{name", "unclosed `{`", false, false},
        {"a{b{name}}", "unknown field `{b{name}`", false, false},
    };
    for (const auto& c : cases) {
        auto used = check_name_pattern(c.pattern);
        if (!c.error) {
            ASSERT_TRUE(used) << c.pattern << ": " << used.error();
            EXPECT_EQ(used->size, c.size) << c.pattern;
            EXPECT_EQ(used->date, c.date) << c.pattern;
        } else {
            ASSERT_FALSE(used) << c.pattern;
            EXPECT_NE(used.error().find(c.error), std::string::npos) << used.error();
        }
    }
}

// The dot in v1.2 belongs to the folder, the extension keeps its case, and a name without an
// extension gets none.
TEST(NamePattern, WithStemKeepsFolderAndExtension) {
    EXPECT_EQ(with_stem("/out/rds_pics/IMG.webp", "web_1"), "/out/rds_pics/web_1.webp");
    EXPECT_EQ(with_stem("/out/noext", "n"), "/out/n");
    EXPECT_EQ(with_stem("/out/v1.2/IMG.JPG", "x"), "/out/v1.2/x.JPG");
}

// The file's modification date stands in when a picture has no EXIF date.
TEST(NamePattern, CaptureDateFallsBackToTheFileDate) {
    TempDir dir;
    const std::string p = dir / "a.png";
    ASSERT_TRUE(save_image(test::pattern(4, 4, Layout::Rgb8), p, p));
    // tm_mon counts from zero, so 6 is July and the local stamp reads 2019-07-14; a missing file
    // gives an empty string, not an error.
    std::tm tm{};
    tm.tm_year = 2019 - 1900;
    tm.tm_mon = 6;
    tm.tm_mday = 14;
    tm.tm_hour = 12;
    const timespec t{std::mktime(&tm), 0};
    ASSERT_TRUE(set_file_mtime(p, t));
    EXPECT_EQ(capture_date(p), "2019-07-14");
    EXPECT_EQ(capture_date(dir / "missing.png"), "");
}

// The camera's date wins over the file's: DateTimeOriginal first, then DateTime; malformed ones count as
// none.
TEST(NamePattern, CaptureDateReadsExif) {
    if (std::system("command -v exiftool >/dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool is not installed";
    TempDir dir;
    // exiftool's ModifyDate is the DateTime tag, so the first case has both and the original wins,
    // while the second has only DateTime. The # suffix writes the zero date unconverted; it counts
    // as none and leaves the file date.
    const struct {
        const char* tags;
        const char* want;
    } cases[] = {
        {"'-DateTimeOriginal=2021:03:04 05:06:07' '-ModifyDate=2022:01:01 00:00:00'", "2021-03-04"},
        {"'-ModifyDate=2022:11:30 10:00:00'", "2022-11-30"},
        {"'-DateTimeOriginal#=0000:00:00 00:00:00'", "2019-07-14"},
    };
    for (const auto& c : cases) {
        const std::string p = dir / "photo.jpg";
        ASSERT_TRUE(save_image(test::pattern(8, 8, Layout::Rgb8), p, p));
        ASSERT_EQ(
            std::system(("exiftool -q -overwrite_original " + std::string(c.tags) + " '" + p + "'").c_str()),
            0);
        std::tm tm{};
        tm.tm_year = 2019 - 1900;
        tm.tm_mon = 6;
        tm.tm_mday = 14;
        tm.tm_hour = 12;
        // This is set after exiftool, whose rewrite of the file would replace any earlier time.
        ASSERT_TRUE(set_file_mtime(p, timespec{std::mktime(&tm), 0}));
        EXPECT_EQ(capture_date(p), c.want) << c.tags;
    }
}

class PatternedBatch : public ::testing::Test {
  protected:
    void SetUp() override {
        // The sources are made in the order b, a, c, so task order differs from name order and {n}
        // shows which one it follows.
        for (const char* name : {"b.png", "a.png", "c.png"}) {
            const std::string p = dir / name;
            ASSERT_TRUE(save_image(test::pattern(20, 10, Layout::Rgb8), p, p));
            sources.push_back(p);
        }
    }
    std::vector<CropTask> tasks(const std::string& pattern, bool keep_dates = false) {
        std::vector<CropTask> out;
        // Each crop starts at the corner, side wide and side + 1 high, with side from 4, giving
        // 4×5, 5×6 and 6×7. The save path keeps the source name, which an empty pattern leaves
        // unchanged.
        std::int64_t side = 4;
        for (const auto& s : sources) {
            CropTask t{s,    0,        0,
                       side, side + 1, dir / ("out/" + std::filesystem::path(s).filename().string())};
            t.file.name_pattern = pattern;
            t.file.keep_dates = keep_dates;
            out.push_back(t);
            ++side;
        }
        return out;
    }
    TempDir dir;
    std::vector<std::string> sources;
};

// Names come from the pattern in task order, and the free-name rule still holds against files already there
// and against each other.
TEST_F(PatternedBatch, NamesFollowThePatternAndNeverCollide) {
    const struct {
        const char* pattern;
        std::vector<std::string> want;
    } cases[] = {
        {"{n}_{name}", {"1_b.png", "2_a.png", "3_c.png"}},
        {"{w}x{h}", {"4x5.png", "5x6.png", "6x7.png"}},
        {"same", {"same.png", "same_1.png", "same_2.png"}},
        {"../escape", {"___escape.png", "___escape_1.png", "___escape_2.png"}},
    };
    for (const auto& c : cases) {
        // The folder is cleared each time so the previous pattern's outputs force no suffixes.
        std::filesystem::remove_all(dir / "out");
        auto n = run_bulk(tasks(c.pattern), OutputRule(true), dir / "out", crop_job);
        ASSERT_TRUE(n) << n.error();
        EXPECT_EQ(*n, 3u);
        auto want = c.want;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(names_in(dir / "out"), want) << c.pattern;
    }
    // A file already named so pushes the results on.
    std::filesystem::remove_all(dir / "out");
    std::filesystem::create_directory(dir / "out");
    // The existing same.png keeps its bytes, and the three results take the next free names, _1 to
    // _3.
    test::write_bytes(dir / "out/same.png", {1, 2, 3});
    ASSERT_TRUE(run_bulk(tasks("same"), OutputRule(true), dir / "out", crop_job));
    EXPECT_EQ(names_in(dir / "out"),
              (std::vector<std::string>{"same.png", "same_1.png", "same_2.png", "same_3.png"}));
    EXPECT_EQ(test::read_bytes(dir / "out/same.png"), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(PatternedBatch, KeepDatesGivesTheSourcesTime) {
    const timespec old{1'000'000'000, 0};  // 2001
    for (const auto& s : sources) ASSERT_TRUE(set_file_mtime(s, old));
    // With keep_dates the output for a.png carries the source's time; without it, the time of
    // writing.
    for (bool keep : {true, false}) {
        std::filesystem::remove_all(dir / "out");
        ASSERT_TRUE(run_bulk(tasks("", keep), OutputRule(true), dir / "out", crop_job));
        const auto t = file_mtime(dir / "out/a.png");
        ASSERT_TRUE(t);
        EXPECT_EQ(t->tv_sec == old.tv_sec, keep) << keep;
    }
    // In place, the source's own time survives its replacement.
    auto in_place = tasks("", true);
    // Saving over the source itself must still leave the source's old time on the replacement.
    in_place[0].save_path = sources[0];
    auto written = run_single(in_place[0], OutputRule(false), "Failed to crop: ", crop_job);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(file_mtime(sources[0])->tv_sec, old.tv_sec);
}

}  // namespace
}  // namespace vellumo
