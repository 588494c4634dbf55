// What a crop job does when something odd already sits at its save path, with and without keeping originals:
// which file it ends up writing, that nothing it must not touch changes, and that no temporary file is left.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "imaging/load.hpp"
#include "imaging/save.hpp"
#include "ops/batch.hpp"
#include "ops/crop.hpp"
#include "test_util.hpp"

namespace vellumo {
namespace {

using test::TempDir;

std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

bool is_symlink(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool is_regular_no_follow(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Mounts a small tmpfs on `dir` (unmounted again by Unmount). Answers why it could not, or "" when it is
// mounted.
std::string mount_tmpfs(const std::string& dir, unsigned long flags, const char* options) {
    if (::mount("tmpfs", dir.c_str(), "tmpfs", flags, options) != 0)
        return std::string("mounting a tmpfs is not permitted here: ") + std::strerror(errno);
    return "";
}

struct Unmount {
    std::string dir;
    ~Unmount() {
        if (!dir.empty()) ::umount2(dir.c_str(), MNT_DETACH);
    }
};

// One row: how the output folder and the entry at the save path are prepared, and what must come of it.
struct Row {
    const char* name;
    // Prepares `out` (the output folder) and `dest` (the save path inside it). Answers a reason to skip, or
    // "".
    std::function<std::string(const std::string& out, const std::string& dest, const std::string& elsewhere,
                              Unmount& mounted)>
        prepare;
    // Expected outcome per keepOriginal: the file name written inside `out` ("" = the job fails).
    const char* written_keep;
    const char* written_replace;
};

std::string make_read_only(const std::string& out, Unmount& mounted) {
    ::chmod(out.c_str(), 0555);
    const std::string probe = out + "/probe";
    if (std::FILE* f = std::fopen(probe.c_str(), "w")) {
        // Permission bits do not stop this user (root): a read-only mount does.
        std::fclose(f);
        ::unlink(probe.c_str());
        ::chmod(out.c_str(), 0755);
        if (auto why = mount_tmpfs(out, MS_RDONLY, "size=64k"); !why.empty()) return why;
        mounted.dir = out;
    }
    return "";
}

std::string fill_small_tmpfs(const std::string& out, Unmount& mounted) {
    if (auto why = mount_tmpfs(out, 0, "size=64k"); !why.empty()) return why;
    mounted.dir = out;
    std::ofstream filler(out + "/filler", std::ios::binary);
    const std::string block(4096, 'x');
    for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i) {
    }
    return "";
}

TEST(SaveDestinations, OddEntriesAtTheSavePath) {
    const Row rows[] = {
        {"dangling symlink",
         [](const std::string&, const std::string& dest, const std::string& elsewhere, Unmount&) {
             EXPECT_EQ(::symlink((elsewhere + "/missing.png").c_str(), dest.c_str()), 0);
             return std::string();
         },
         "x_1.png", "x.png"},
        {"symlink to a file",
         [](const std::string&, const std::string& dest, const std::string& elsewhere, Unmount&) {
             test::write_text(elsewhere + "/target.png", "the linked file");
             EXPECT_EQ(::symlink((elsewhere + "/target.png").c_str(), dest.c_str()), 0);
             return std::string();
         },
         "x_1.png", "x.png"},
        {"folder",
         [](const std::string&, const std::string& dest, const std::string&, Unmount&) {
             std::filesystem::create_directory(dest);
             return std::string();
         },
         "x_1.png", ""},
        {"FIFO",
         [](const std::string&, const std::string& dest, const std::string&, Unmount&) {
             EXPECT_EQ(::mkfifo(dest.c_str(), 0600), 0);
             return std::string();
         },
         "x_1.png", "x.png"},
        {"read-only folder",
         [](const std::string& out, const std::string&, const std::string&, Unmount& mounted) {
             return make_read_only(out, mounted);
         },
         "", ""},
        {"full small tmpfs",
         [](const std::string& out, const std::string&, const std::string&, Unmount& mounted) {
             return fill_small_tmpfs(out, mounted);
         },
         "", ""},
    };

    TempDir t;
    const std::string src = t / "source.png";
    ASSERT_TRUE(save_image(test::pattern(300, 200, Layout::Rgb8), src, src));
    const auto source_bytes = test::read_bytes(src);

    for (const Row& row : rows) {
        for (const bool keep : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (keep ? ", keeping originals" : ", replacing"));
            TempDir work;
            const std::string out = work / "out", elsewhere = work / "elsewhere";
            std::filesystem::create_directory(out);
            std::filesystem::create_directory(elsewhere);
            const std::string dest = out + "/x.png";
            Unmount mounted;
            if (auto why = row.prepare(out, dest, elsewhere, mounted); !why.empty()) {
                std::printf("[  SKIPPED ] %s: %s\n", row.name, why.c_str());
                continue;
            }
            const auto out_before = names_in(out);
            const auto elsewhere_before = names_in(elsewhere);
            const bool was_link = is_symlink(dest);

            const CropTask task{src, 0, 0, 200, 150, dest};
            auto r = run_single(task, keep, "Failed to crop: " + src, crop_job);

            const std::string expected = keep ? row.written_keep : row.written_replace;
            if (expected.empty()) {
                EXPECT_FALSE(r) << *r;
                EXPECT_EQ(names_in(out), out_before);  // no temporary file, nothing new
            } else {
                ASSERT_TRUE(r) << r.error();
                EXPECT_EQ(*r, out + "/" + expected);
                EXPECT_TRUE(is_regular_no_follow(*r));
                auto img = open_image(*r);
                ASSERT_TRUE(img) << img.error();
                EXPECT_EQ(img->width(), 200u);
                EXPECT_EQ(img->height(), 150u);
                auto after = names_in(out);
                auto want = out_before;
                want.insert(expected);
                EXPECT_EQ(after, want);  // the result and what was there; no temporary file
                if (keep && was_link) {
                    EXPECT_TRUE(is_symlink(dest));  // the link itself is kept
                }
            }
            // Nothing is ever written through a link: what it points at stays as it was.
            EXPECT_EQ(names_in(elsewhere), elsewhere_before);
            if (elsewhere_before.contains("target.png")) {
                const std::string text = "the linked file";
                EXPECT_EQ(test::read_bytes(elsewhere + "/target.png"),
                          std::vector<std::uint8_t>(text.begin(), text.end()));
            }
            EXPECT_EQ(test::read_bytes(src), source_bytes);
            ::chmod(out.c_str(), 0755);
        }
    }
}

}  // namespace
}  // namespace vellumo
