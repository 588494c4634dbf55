#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "ops/folders.hpp"
#include "test_util.hpp"

namespace vellumo {
namespace {

using test::fixture;
using test::TempDir;

void copy_as(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

TEST(FormatFileSize, MixesStepsOf1024And1000) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 bytes"},          {1023, "1023 bytes"},
        {1024, "1.00 KB"},       {1536, "1.50 KB"},
        {1023999, "1000.00 KB"}, {1024000, "1.00 MB"},
        {5000000, "4.88 MB"},    {1023999999, "1000.00 MB"},
        {1024000000, "1.00 GB"}, {UINT64_MAX, "18014398509.48 GB"},
    };
    for (const auto& [n, text] : cases) EXPECT_EQ(format_file_size(n), text) << n;
}

TEST(GetImageInfo, ReadsTheHeaderAndTheFileSize) {
    auto info = get_image_info(fixture("core/tall.png"));
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->name, "tall.png");
    EXPECT_EQ(info->width, 100u);
    EXPECT_EQ(info->height, 400u);
    EXPECT_EQ(info->path, fixture("core/tall.png"));
    EXPECT_EQ(info->file_size, format_file_size(std::filesystem::file_size(fixture("core/tall.png"))));

    auto gif = get_image_info(fixture("core/anim_first.gif"));  // not listed in folders, but readable here
    ASSERT_TRUE(gif) << gif.error();
    EXPECT_EQ(gif->width, 12u);

    EXPECT_EQ(get_image_info("/no/such/file.png").error(), "Cannot read image dimensions");
    EXPECT_EQ(get_image_info(fixture("core/not_image.txt")).error(), "Cannot read image dimensions");
}

class FolderListing : public ::testing::Test {
  protected:
    void SetUp() override {
        copy_as(fixture("core/tall.png"), dir / "b.PNG");   // 100 × 400
        copy_as(fixture("core/wide.jpg"), dir / "A.jpg");   // 300 × 200
        copy_as(fixture("core/tall.png"), dir / "c.apng");  // readable but not a listed type
        copy_as(fixture("core/not_image.txt"), dir / "d.txt");
        copy_as(fixture("core/not_image.txt"), dir / "e.xpm");  // no codec reads it: not a listed type
        copy_as(fixture("core/not_image.txt"), dir / "broken.png");
        copy_as(fixture("core/tall.png"), dir / ".png");  // whole name is ".png": no extension
        std::filesystem::create_directory(dir / "sub.png");
        copy_as(fixture("core/tall.png"), dir / "sub.png/inner.png");
        ::symlink((dir / "A.jpg").c_str(), (dir / "link.jpeg").c_str());
    }
    TempDir dir;
};

TEST_F(FolderListing, ListsListedTypesSortedByNameBytes) {
    auto list = get_folder_images(dir.path());
    ASSERT_TRUE(list) << list.error();
    std::vector<std::string> names;
    for (const auto& i : *list) names.push_back(i.name);
    EXPECT_EQ(names, (std::vector<std::string>{"A.jpg", "b.PNG", "link.jpeg"}));
    EXPECT_EQ((*list)[0].width, 300u);
    EXPECT_EQ((*list)[0].path, dir / "A.jpg");
    EXPECT_EQ((*list)[1].height, 400u);
    EXPECT_FALSE((*list)[1].file_size.empty());
}

TEST_F(FolderListing, StatsTakeEachExtremeIndependently) {
    auto s = get_folder_stats(dir.path());
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->min_width, 100u);
    EXPECT_EQ(s->min_height, 200u);
    EXPECT_EQ(s->max_width, 300u);
    EXPECT_EQ(s->max_height, 400u);
    EXPECT_EQ(s->count, 3u);
}

// The statistics size the crop tab's "All in the Folder" limits: they must describe exactly the images the
// listing shows, or a crop sized by them reaches outside a listed image (or is held smaller than it must be).
TEST(FolderStatsOfTheListing, CountOnlyTheImagesTheListingShows) {
    TempDir t;
    copy_as(fixture("core/wide.jpg"), t / "shown.jpg");  // 300 × 200
    // 10 × 3 under a name that is no UTF-8, which the listing leaves out.
    copy_as(fixture("core/ten_by_three.png"), t / "a\xff.png");
    auto list = get_folder_images(t.path());
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 1u);
    auto s = get_folder_stats(t.path());
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->count, 1u);
    EXPECT_EQ(s->min_width, (*list)[0].width);
    EXPECT_EQ(s->min_height, (*list)[0].height);
}

// Every type the format table lists is listed (GIF and TIFF too), and what a listing leaves out of a listed
// type is counted by the statistics, so the page can say how many files it could not show.
TEST(FolderStatsOfTheListing, CountTheFilesTheListingLeavesOut) {
    TempDir t;
    copy_as(fixture("core/wide.jpg"), t / "shown.jpg");
    copy_as(fixture("core/anim_first.gif"), t / "anim.gif");
    copy_as(fixture("gif_tiff_exr/grey16.tif"), t / "scan.TIFF");
    copy_as(fixture("core/not_image.txt"), t / "text.jpg");  // no decoder reads it
    test::write_text(t / "empty.png", "");
    copy_as(fixture("core/ten_by_three.png"), t / "a\xff.png");  // a name that is no UTF-8
    copy_as(fixture("core/not_image.txt"), t / "notes.txt");     // not a listed type: not counted
    auto list = get_folder_images(t.path());
    ASSERT_TRUE(list) << list.error();
    std::vector<std::string> names;
    for (const auto& i : *list) names.push_back(i.name);
    EXPECT_EQ(names, (std::vector<std::string>{"anim.gif", "scan.TIFF", "shown.jpg"}));
    auto s = get_folder_stats(t.path());
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->count, 3u);
    EXPECT_EQ(s->unreadable, 2u);
    EXPECT_EQ(s->unnamed, 1u);
}

TEST(FolderListingErrors, EmptyFolderAndMissingFolder) {
    TempDir t;
    test::write_text(t / "notes.txt", "x");
    auto empty = get_folder_images(t.path());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(get_folder_stats(t.path()).error(), "No images found in folder");
    EXPECT_EQ(get_folder_images(t / "nope").error(),
              "Cannot read folder '" + (t / "nope") + "': No such file or directory (os error 2)");
    EXPECT_EQ(get_folder_stats(t / "nope").error(), "No such file or directory (os error 2)");
}

TEST(FolderListingErrors, ImageOrderIsByteOrderNotNatural) {
    TempDir t;
    for (const char* n : {"img2.png", "img10.png", "Z.png", "a.png"})
        copy_as(fixture("core/ten_by_three.png"), t / n);
    auto list = get_folder_images(t.path());
    ASSERT_TRUE(list);
    std::vector<std::string> names;
    for (const auto& i : *list) names.push_back(i.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Z.png", "a.png", "img10.png", "img2.png"}));
}

}  // namespace
}  // namespace vellumo

namespace vellumo {
namespace {

// A tree: images at every level, and everything a tree listing must pass by.
TEST(FolderTree, ListsSubFoldersAndPassesByHiddenLinksAndOurs) {
    TempDir dir;
    namespace fs = std::filesystem;
    const std::string png = fixture("core/tall.png");
    for (const char* sub :
         {"2024/May", "2024/June", ".hidden", "rds_pics", "crp_pics", "mrg_pics", "a b", "elsewhere"})
        fs::create_directories(dir / sub);
    for (const char* f :
         {"top.png", "2024/y.png", "2024/May/IMG_1.png", "2024/June/IMG_2.png", ".hidden/h.png",
          "rds_pics/r.png", "crp_pics/c.png", "mrg_pics/m.png", "a b/x.png", "elsewhere/e.png"})
        copy_as(png, dir / f);
    fs::create_directory_symlink(dir / "elsewhere", dir / "link_to_folder");
    fs::create_directory_symlink(dir.path(), dir / "2024/loop");    // a loop back to the top
    fs::create_symlink(dir / "top.png", dir / "link_to_file.png");  // a link to a file still counts

    auto list = get_folder_images(dir.path(), false, true);
    ASSERT_TRUE(list) << list.error();
    std::vector<std::string> rel;
    for (const auto& i : *list) {
        ASSERT_TRUE(i.relative_path);
        EXPECT_EQ(i.path, dir / *i.relative_path);
        EXPECT_EQ(i.name, fs::path(*i.relative_path).filename().string());
        rel.push_back(*i.relative_path);
    }
    EXPECT_EQ(rel, (std::vector<std::string>{"2024/June/IMG_2.png", "2024/May/IMG_1.png", "2024/y.png",
                                             "a b/x.png", "elsewhere/e.png", "link_to_file.png", "top.png"}));
    auto stats = get_folder_stats(dir.path(), false, true);
    ASSERT_TRUE(stats) << stats.error();
    EXPECT_EQ(stats->count, rel.size());

    // Without the switch: the folder alone, and no relative paths.
    auto flat = get_folder_images(dir.path());
    ASSERT_TRUE(flat);
    ASSERT_EQ(flat->size(), 2u);
    EXPECT_FALSE(flat->front().relative_path);
}

TEST(FolderTree, GoesAtMost32LevelsDown) {
    TempDir dir;
    std::string rel;
    for (int level = 1; level <= kMaxFolderDepth + 2; ++level) {
        rel += (rel.empty() ? "" : "/") + std::string("d");
        std::filesystem::create_directories(dir / rel);
        copy_as(fixture("core/tall.png"), dir / (rel + "/i" + std::to_string(level) + ".png"));
    }
    auto list = get_folder_images(dir.path(), false, true);
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(list->size(), static_cast<std::size_t>(kMaxFolderDepth));
    std::set<std::string> names;
    for (const auto& i : *list) names.insert(i.name);
    EXPECT_TRUE(names.contains("i32.png"));  // 32 levels below the folder
    EXPECT_FALSE(names.contains("i33.png"));
}

}  // namespace
}  // namespace vellumo
