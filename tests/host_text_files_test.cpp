// The preset file's reads and writes: whole UTF-8 files of at most a megabyte, written in one piece.
#if VELLUMO_HOST_CORE
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/text_files.hpp"
#include "test_util.hpp"

namespace vellumo::host {
namespace {

std::string error_of(const Result<std::string>& r) {
    return r ? std::string("(read)") : r.error();
}

TEST(HostTextFiles, WrittenTextReadsBackAndReplacesTheOldFile) {
    test::TempDir dir;
    const std::string file = dir / "presets.json";
    test::write_text(file, "an older, longer file that must not leave a tail behind");
    const std::string text = "{\"vellumo_presets\": 1, \"presets\": [{\"name\": \"Zoë 2048\"}]}\n";
    ASSERT_TRUE(write_text_file(file, text));
    EXPECT_EQ(read_text_file(file).value_or("?"), text);
    // Only the file itself is left: no temporary beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(HostTextFiles, RefusesWhatIsNoSmallTextFile) {
    test::TempDir dir;
    test::write_text(dir / "latin1.json", std::string("{\"name\": \"caf\xe9\"}"));
    test::write_text(dir / "big.json", std::string(kMaxTextFileBytes + 1, ' '));
    test::write_text(dir / "limit.json", std::string(kMaxTextFileBytes, ' '));
    std::filesystem::create_directory(dir / "folder.json");
    EXPECT_EQ(error_of(read_text_file(dir / "latin1.json")), "The file is not UTF-8 text");
    EXPECT_EQ(error_of(read_text_file(dir / "big.json")), "The file is larger than 1 MB");
    EXPECT_TRUE(read_text_file(dir / "limit.json"));
    EXPECT_EQ(error_of(read_text_file(dir / "missing.json")), "No such file or directory (os error 2)");
    EXPECT_FALSE(read_text_file(dir / "folder.json"));
}

TEST(HostTextFiles, AFailedWriteLeavesNothing) {
    test::TempDir dir;
    // A "folder" that is a file: the write fails, and nothing is added beside it.
    test::write_text(dir / "notes.txt", "text");
    EXPECT_FALSE(write_text_file(dir / "notes.txt/p.json", "{}"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
}  // namespace vellumo::host
#endif
