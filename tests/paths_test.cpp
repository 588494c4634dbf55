#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <tuple>
#include <vector>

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

TEST(UniquePath, AppendsACountToTheStemAndNeverChangesItsDigits) {
    struct Case {
        const char* wanted;
        std::vector<const char*> present;  // files already in the folder
        const char* expected;
    };
    const Case cases[] = {
        {"photo.jpg", {}, "photo.jpg"},
        {"photo.jpg", {"photo.jpg"}, "photo_1.jpg"},
        {"photo.jpg", {"photo.jpg", "photo_1.jpg"}, "photo_2.jpg"},
        {"photo.jpg", {"photo.jpg", "photo_1.jpg", "photo_3.jpg"}, "photo_2.jpg"},
        // The digits of the stem are the photo's number: IMG_1001 never becomes another photo's name.
        {"IMG_1001.jpg", {"IMG_1001.jpg", "IMG_1002.jpg"}, "IMG_1001_1.jpg"},
        {"IMG_1009.png", {"IMG_1009.png"}, "IMG_1009_1.png"},
        {"shot_1.png", {"shot_1.png"}, "shot_1_1.png"},
        // Letter case alone does not make another name.
        {"IMG_1014.jpg", {"IMG_1014.JPG"}, "IMG_1014_1.jpg"},
        {"photo.jpg", {"photo.jpg", "PHOTO_1.JPG"}, "photo_2.jpg"},
        {"Ärger.png", {"ärger.PNG"}, "Ärger_1.png"},
        {"x.tar.gz", {"x.tar.gz"}, "x.tar_1.gz"},
        {"README", {"README"}, "README_1"},
        {"README", {"readme"}, "README_1"},
        {".png", {".png"}, ".png_1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted);
        TempDir t;
        for (const char* p : c.present) write_text(t / p, "");
        EXPECT_EQ(unique_path(t / c.wanted), t / c.expected);
    }
    // Nothing there: unchanged, even when the folder does not exist.
    TempDir t;
    EXPECT_EQ(unique_path(t / "nowhere/photo.jpg"), t / "nowhere/photo.jpg");
}

TEST(FolderNames, CountsOnWithoutRescanningAndSkipsTakenNumbers) {
    TempDir t;
    for (const char* p : {"a.jpg", "a_2.jpg", "A_4.JPG", "b.png"}) write_text(t / p, "");
    FolderNames names(t.path());
    EXPECT_TRUE(names.taken("A.JPG"));
    EXPECT_FALSE(names.taken("a_1.jpg"));
    ASSERT_NE(names.on_disk("a_4.jpg"), nullptr);
    EXPECT_EQ(*names.on_disk("a_4.jpg"), "A_4.JPG");
    EXPECT_EQ(names.on_disk("c.jpg"), nullptr);
    // Each name given is taken at once; files on disk and names given are both skipped.
    const std::vector<std::string> given = {names.take_numbered("a.jpg"), names.take_numbered("a.jpg"),
                                            names.take_numbered("A.jpg"), names.take_numbered("b.png")};
    EXPECT_EQ(given, (std::vector<std::string>{"a_1.jpg", "a_3.jpg", "A_5.jpg", "b_1.png"}));
    names.take("b_2.png");
    EXPECT_EQ(names.take_numbered("b.png"), "b_3.png");
}

TEST(NameKey, FoldsCaseAndComposition) {
    EXPECT_EQ(name_key("IMG_1014.JPG"), name_key("img_1014.jpg"));
    EXPECT_EQ(name_key("STRASSE.png"), name_key("straße.png"));
    EXPECT_EQ(name_key("Cafe\xcc\x81.jpg"), name_key("caf\xc3\xa9.jpg"));  // e + combining acute, é
    EXPECT_NE(name_key("a.jpg"), name_key("b.jpg"));
    // Not UTF-8: ASCII letters fold, the other bytes are kept as they are.
    EXPECT_EQ(name_key(std::string("A\xff.JPG")), std::string("a\xff.jpg"));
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
