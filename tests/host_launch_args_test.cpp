// The desktop program's command line: options, tabs, paths, URIs and what becomes a note; then what the
// paths are on disk.
#if VELLUMO_HOST_CORE
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "host/launch_args.hpp"

namespace vellumo::host {
namespace {

// Wraps the initializer list in a span and parses it against the fixed working folder
// "/home/me/Pictures", which relative paths are joined to.
LaunchArgs parse(std::initializer_list<std::string_view> args) {
    return parse_launch_args(std::span<const std::string_view>(args.begin(), args.size()),
                             "/home/me/Pictures");
}

using Strings = std::vector<std::string>;

TEST(LaunchArgs, ReadsTabsPathsAndUris) {
    struct Case {
        std::vector<std::string_view> args;
        std::optional<std::string> tab;
        Strings paths;
        Strings notes;
    };
    // Each case gives the arguments after the program name and the expected tab, paths and notes.
    // Relative paths are made absolute and normalized: "x/../y/c.jpg" becomes
    // "/home/me/Pictures/y/c.jpg", and "./holiday/" loses its "./" and its trailing slash.
    const Case cases[] = {
        {{}, std::nullopt, {}, {}},
        {{"--tab", "reduce", "a.jpg", "/tmp/b.png"}, "reduce", {"/home/me/Pictures/a.jpg", "/tmp/b.png"}, {}},
        {{"--tab=watermark", "x/../y/c.jpg"}, "watermark", {"/home/me/Pictures/y/c.jpg"}, {}},
        {{"a.jpg", "--tab", "crop"}, "crop", {"/home/me/Pictures/a.jpg"}, {}},
        {{"./holiday/"}, std::nullopt, {"/home/me/Pictures/holiday"}, {}},
        // File URIs are decoded the way a drop's are; other schemes and remote hosts are notes.
        {{"file:///tmp/My%20Photos/%C3%A9t%C3%A9.jpg"}, std::nullopt, {"/tmp/My Photos/été.jpg"}, {}},
        {{"file://localhost/tmp/a.jpg", "FILE:///tmp/b.jpg"}, std::nullopt, {"/tmp/a.jpg", "/tmp/b.jpg"}, {}},
        {{"https://example.com/a.jpg"},
         std::nullopt,
         {},
         {"Not a local file: \"https://example.com/a.jpg\""}},
        {{"file://server/share/a.jpg"},
         std::nullopt,
         {},
         {"Not a local file: \"file://server/share/a.jpg\""}},
        {{"file:///tmp/bad%zz.jpg"}, std::nullopt, {}, {"Not a local file: \"file:///tmp/bad%zz.jpg\""}},
        // A name with a colon but no scheme is a file.
        {{"12:30 sunset.jpg"}, std::nullopt, {"/home/me/Pictures/12:30 sunset.jpg"}, {}},
        // After "--" everything is a path, even what looks like an option.
        {{"--", "--tab", "-x.jpg"},
         std::nullopt,
         {"/home/me/Pictures/--tab", "/home/me/Pictures/-x.jpg"},
         {}},
        // Mistakes are notes; the rest of the line still counts.
        {{"--frobnicate", "a.jpg"},
         std::nullopt,
         {"/home/me/Pictures/a.jpg"},
         {"Unknown option \"--frobnicate\""}},
        {{"--tab", "resize", "a.jpg"},
         std::nullopt,
         {"/home/me/Pictures/a.jpg"},
         {"Unknown tab \"resize\" (crop, watermark or reduce)"}},
        {{"--tab"}, std::nullopt, {}, {"--tab needs crop, watermark or reduce"}},
        // An option after --tab is not taken for its name.
        {{"--tab", "--frob"},
         std::nullopt,
         {},
         {"--tab needs crop, watermark or reduce", "Unknown option \"--frob\""}},
        {{"--tab="}, std::nullopt, {}, {"--tab needs crop, watermark or reduce"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto got = parse_launch_args(c.args, "/home/me/Pictures");
        EXPECT_EQ(got.tab, c.tab);
        EXPECT_EQ(got.paths, c.paths);
        EXPECT_EQ(got.notes, c.notes);
        // None of these arguments asks for help, the version or automation, so all three flags
        // must stay false.
        EXPECT_FALSE(got.help || got.version || got.automation);
    }
}

// Here "-h" still sets help when a path follows it, and "--automation" with "--tab" keeps the tab
// and adds no note.
TEST(LaunchArgs, FlagsThatEndOrChangeTheRun) {
    EXPECT_TRUE(parse({"--help"}).help);
    EXPECT_TRUE(parse({"-h", "a.jpg"}).help);
    EXPECT_TRUE(parse({"--version"}).version);
    auto automated = parse({"--automation", "--tab", "reduce"});
    EXPECT_TRUE(automated.automation);
    EXPECT_EQ(automated.tab, "reduce");
    EXPECT_TRUE(automated.notes.empty());
}

// Each test gets a folder holding an "album" subfolder, a readable "a.jpg" and a "locked.jpg"
// whose mode 0 makes opening it fail for a non-root user. TearDown removes the whole tree.
class LaunchResolve : public testing::Test {
  protected:
    void SetUp() override {
        // The process id in the name keeps test processes that run at the same time out of each
        // other's folders.
        dir_ = std::filesystem::temp_directory_path() / ("vellumo-launch-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_ / "album");
        std::ofstream(dir_ / "a.jpg") << "x";
        std::ofstream(dir_ / "locked.jpg") << "x";
        ::chmod((dir_ / "locked.jpg").c_str(), 0);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string at(const char* name) const { return (dir_ / name).string(); }
    std::filesystem::path dir_;
};

TEST_F(LaunchResolve, SortsFilesFromAFolderAndReportsWhatCannotBeOpened) {
    LaunchArgs args;
    args.tab = "reduce";
    args.notes = {"Unknown option \"--x\""};
    args.paths = {at("a.jpg"), at("missing.jpg")};
    // The tab and the notes passed in are kept. A file that exists goes into files, and one that
    // cannot be opened adds a "Cannot open" note that ends with the system's error text.
    auto got = resolve_launch(args);
    EXPECT_EQ(got.tab, "reduce");
    EXPECT_EQ(got.files, Strings{at("a.jpg")});
    EXPECT_EQ(got.folder, "");
    EXPECT_EQ(got.notes, (Strings{"Unknown option \"--x\"",
                                  "Cannot open \"" + at("missing.jpg") + "\": No such file or directory"}));

    // A folder alone is the tab's folder; among files it goes with the files, as a drop would.
    args = {};
    args.paths = {at("album")};
    got = resolve_launch(args);
    EXPECT_EQ(got.folder, at("album"));
    EXPECT_TRUE(got.files.empty());
    // Given in the order album, a.jpg, the files come out as a.jpg then album, and folder stays
    // empty.
    args.paths = {at("album"), at("a.jpg")};
    got = resolve_launch(args);
    EXPECT_EQ(got.folder, "");
    EXPECT_EQ(got.files, (Strings{at("a.jpg"), at("album")}));
}

TEST_F(LaunchResolve, AnUnreadableFileIsANote) {
    // Root ignores permission bits, so "locked.jpg" would open and no note would appear.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    LaunchArgs args;
    args.paths = {at("locked.jpg")};
    auto got = resolve_launch(args);
    EXPECT_TRUE(got.files.empty());
    EXPECT_EQ(got.notes, Strings{"Cannot open \"" + at("locked.jpg") + "\": Permission denied"});
}

TEST(LaunchArgs, UsageNamesEveryTab) {
    const std::string usage = launch_usage();
    // Each name in kLaunchTabs must appear somewhere in the usage text.
    for (auto tab : kLaunchTabs) EXPECT_NE(usage.find(tab), std::string::npos) << tab;
}

}  // namespace
}  // namespace vellumo::host
#endif
