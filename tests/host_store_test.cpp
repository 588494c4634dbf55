// The settings store: names, persistence across loads, and the atomic write readers rely on.
#if VELLUMO_HOST_CORE
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "host/store.hpp"
#include "test_util.hpp"

namespace vellumo::host {
namespace {

namespace fs = std::filesystem;

TEST(HostStore, OnlyPlainFileNames) {
    EXPECT_EQ(store_file("/data/app", "settings.json").value_or(""), "/data/app/settings.json");
    EXPECT_TRUE(store_file("/d", "my-store_2.json"));
    for (const char* bad : {"", "../settings.json", "a/b.json", "/etc/passwd", ".hidden.json", "..",
                            "a b.json", "settings.json\n"})
        EXPECT_FALSE(store_file("/d", bad)) << bad;
}

TEST(HostStore, ValuesSurviveSaveAndLoad) {
    test::TempDir dir;
    std::string file = dir.path() + "/nested/app/settings.json";  // the data folder is made on first save
    {
        SettingsStore s(file);
        ASSERT_TRUE(s.load());  // a missing file is an empty store
        EXPECT_FALSE(s.get("darkMode"));
        s.set("darkMode", true);
        s.set("autoMode", nullptr);
        s.set("name", "zoë");
        ASSERT_TRUE(s.save());
    }
    SettingsStore t(file);
    ASSERT_TRUE(t.load());
    EXPECT_EQ(t.get("darkMode"), nlohmann::json(true));
    ASSERT_TRUE(t.get("autoMode"));  // a stored null is present, unlike an absent key
    EXPECT_TRUE(t.get("autoMode")->is_null());
    EXPECT_EQ(t.get("name"), nlohmann::json("zoë"));
    EXPECT_FALSE(t.get("plainTheme"));
}

// An unreadable file is moved aside whole, the store starts empty and saves normally, and the user is told
// the name of the kept file.
TEST(HostStore, AnUnreadableFileIsMovedAsideAndTheDefaultsAreSaved) {
    const std::string too_large = "{\"pad\": \"" + std::string(17u << 20, 'x') + "\"}";
    for (const std::string& text : {std::string("{\"darkMode\": tru"), std::string("[1,2]"),
                                    std::string("\"text\""), std::string(200, '['), too_large}) {
        SCOPED_TRACE(text.substr(0, 20));
        test::TempDir dir;
        const std::string file = dir.path() + "/settings.json";
        test::write_text(file, text);
        SettingsStore s(file);
        ASSERT_TRUE(s.load());
        ASSERT_TRUE(s.notice());
        EXPECT_FALSE(s.get("darkMode"));
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path()))
            names.push_back(e.path().filename().string());
        ASSERT_EQ(names.size(), 1u);
        EXPECT_TRUE(names[0].starts_with("settings.json.unreadable-20")) << names[0];
        EXPECT_EQ(names[0].find(':'), std::string::npos);
        EXPECT_EQ(*s.notice(),
                  "The settings could not be read and start from the defaults; the old file is kept as " +
                      names[0]);
        auto kept = test::read_bytes(dir.path() + "/" + names[0]);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), text);

        s.set("darkMode", true);
        ASSERT_TRUE(s.save());
        SettingsStore again(file);
        ASSERT_TRUE(again.load());
        EXPECT_FALSE(again.notice());
        EXPECT_EQ(again.get("darkMode"), nlohmann::json(true));
    }
}

// Where the file cannot even be moved, the error stands and the file stays as it was.
TEST(HostStore, AnUnreadableFileThatCannotBeMovedIsReported) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may rename in a read-only folder";
    test::TempDir dir;
    const std::string file = dir.path() + "/settings.json";
    test::write_text(file, "[1,2]");
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    SettingsStore s(file);
    auto r = s.load();
    fs::permissions(dir.path(), fs::perms::owner_all);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(file), std::string::npos);
    EXPECT_FALSE(s.notice());
    auto bytes = test::read_bytes(file);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "[1,2]");
}

TEST(HostStore, ReadersNeverSeeAHalfWrittenFile) {
    test::TempDir dir;
    std::string file = dir.path() + "/settings.json";
    SettingsStore s(file);
    s.set("blob", std::string(64 * 1024, 'x'));  // large enough that a plain rewrite is seen half done
    s.set("round", -1);
    ASSERT_TRUE(s.save());

    std::atomic<bool> done = false;
    std::atomic<int> bad = 0, reads = 0;
    std::thread reader([&] {
        while (!done) {
            auto bytes = test::read_bytes(file);
            ++reads;
            SettingsStore probe(file);
            if (bytes.empty() || !probe.load() || !probe.get("round")) ++bad;
        }
    });
    for (int round = 0; round < 200; ++round) {
        s.set("round", round);
        ASSERT_TRUE(s.save());
    }
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(bad.load(), 0);
    // Only the store file remains: no temporary files left behind.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(HostStore, FailedSaveIsReported) {
    test::TempDir dir;
    test::write_text(dir.path() + "/blocker", "a file where the data folder should be");
    SettingsStore s(dir.path() + "/blocker/settings.json");
    s.set("darkMode", true);
    EXPECT_FALSE(s.save());
}

}  // namespace
}  // namespace vellumo::host
#endif
