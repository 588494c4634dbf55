#include <gtest/gtest.h>
#include <sys/stat.h>

#include <tuple>

#include "imaging/paths.hpp"
#include "test_util.hpp"

namespace vellumo {
namespace {

using test::TempDir;
using test::write_text;

TEST(PathParts, SplitsLikeTheUsualRules) {
    struct Case {
        const char* path;
        std::optional<std::string> parent, name, stem, ext;
    };
    const Case cases[] = {
        {"/p/photo.jpg", "/p", "photo.jpg", "photo", "jpg"},
        {"/p/x.tar.gz", "/p", "x.tar.gz", "x.tar", "gz"},
        {"/p/README", "/p", "README", "README", std::nullopt},
        {"/p/.bashrc", "/p", ".bashrc", ".bashrc", std::nullopt},
        {"/p/.hidden.png", "/p", ".hidden.png", ".hidden", "png"},
        {"name.png", "", "name.png", "name", "png"},
        {"/a", "/", "a", "a", std::nullopt},
        {"/", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"/p/dir/", "/p", "dir", "dir", std::nullopt},
        {"/p/..", "/p", std::nullopt, std::nullopt, std::nullopt},
        {"/p/trailing.", "/p", "trailing.", "trailing", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(path_parent(c.path), c.parent);
        EXPECT_EQ(path_file_name(c.path), c.name);
        EXPECT_EQ(path_stem(c.path), c.stem);
        EXPECT_EQ(path_extension(c.path), c.ext);
    }
}

TEST(UnicodeLower, LowersBeyondAscii) {
    EXPECT_EQ(unicode_lower("JPEG"), "jpeg");
    EXPECT_EQ(unicode_lower("ÄÖÜ"), "äöü");
    EXPECT_EQ(unicode_lower("ΣΑΣ"), "σας");  // final sigma needs a real Unicode routine
    EXPECT_EQ(ascii_lower("ÄPNG"), "Äpng");
}

TEST(EnsureParent, CreatesEveryMissingFolderAndIsIdempotent) {
    TempDir t;
    const std::string file = t / "a/b/c/out.png";
    ASSERT_TRUE(ensure_parent(file));
    EXPECT_TRUE(test::file_exists(t / "a/b/c"));
    EXPECT_TRUE(ensure_parent(file));
    EXPECT_TRUE(ensure_parent("bare-name.png"));
    EXPECT_TRUE(ensure_parent("/"));
}

TEST(EnsureParent, FailsWithTheSystemTextWhenAFileIsInTheWay) {
    TempDir t;
    write_text(t / "a", "x");
    auto r = ensure_parent(t / "a/b/out.png");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Not a directory (os error 20)");
}

TEST(UniquePath, FollowsTheDigitCycle) {
    TempDir t;
    // Nothing there: unchanged, even when the folder does not exist.
    EXPECT_EQ(unique_path(t / "nowhere/photo.jpg"), t / "nowhere/photo.jpg");

    write_text(t / "photo.jpg", "");
    EXPECT_EQ(unique_path(t / "photo.jpg"), t / "photo_1.jpg");
    for (int i = 1; i <= 8; ++i) write_text(t / ("photo_" + std::to_string(i) + ".jpg"), "");
    EXPECT_EQ(unique_path(t / "photo.jpg"), t / "photo_9.jpg");
    write_text(t / "photo_9.jpg", "");
    EXPECT_EQ(unique_path(t / "photo.jpg"), t / "photo_0.jpg");

    write_text(t / "IMG_0041.png", "");
    EXPECT_EQ(unique_path(t / "IMG_0041.png"), t / "IMG_0042.png");
    write_text(t / "IMG_0042.png", "");
    EXPECT_EQ(unique_path(t / "IMG_0041.png"), t / "IMG_0043.png");

    write_text(t / "IMG_0049.png", "");
    EXPECT_EQ(unique_path(t / "IMG_0049.png"), t / "IMG_0040.png");  // no carry
}

TEST(UniquePath, KeepsOtherPartsOfTheName) {
    TempDir t;
    write_text(t / "x.tar.gz", "");
    EXPECT_EQ(unique_path(t / "x.tar.gz"), t / "x.tar_1.gz");
    write_text(t / "README", "");
    EXPECT_EQ(unique_path(t / "README"), t / "README_1");
    write_text(t / ".png", "");
    EXPECT_EQ(unique_path(t / ".png"), t / ".png_1");
}

TEST(UniquePath, EndsWithAFreeNameWhenTheWholeCycleIsTaken) {
    TempDir t;
    write_text(t / "photo.jpg", "");
    for (int i = 0; i <= 9; ++i) write_text(t / ("photo_" + std::to_string(i) + ".jpg"), "");
    const std::string p = unique_path(t / "photo.jpg");
    EXPECT_EQ(p, t / "photo_10.jpg");
    write_text(p, "");
    EXPECT_EQ(unique_path(t / "photo.jpg"), t / "photo_11.jpg");

    // A stem ending in a digit: all ten variants taken, including the wanted name itself.
    for (int i = 0; i <= 9; ++i) write_text(t / ("shot" + std::to_string(i) + ".png"), "");
    const std::string q = unique_path(t / "shot4.png");
    EXPECT_EQ(q, t / "shot4_10.png");
    EXPECT_FALSE(test::file_exists(q));
}

TEST(UniquePath, EveryDirectoryEntryIsTaken) {
    TempDir t;
    // A dangling link is an entry the final rename would not replace, so its name is taken like any other.
    ASSERT_EQ(::symlink((t / "missing-target").c_str(), (t / "dangling.png").c_str()), 0);
    EXPECT_EQ(unique_path(t / "dangling.png"), t / "dangling_1.png");
    ASSERT_EQ(::mkfifo((t / "pipe.png").c_str(), 0600), 0);
    EXPECT_EQ(unique_path(t / "pipe.png"), t / "pipe_1.png");
}

}  // namespace
}  // namespace vellumo
