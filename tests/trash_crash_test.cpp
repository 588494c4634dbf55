// kill -9 at several points of an in-place batch over real photos, with replaced originals going to the
// Trash: at every point each original is whole in its place or whole in the trash, the next start completes
// the batch's journal, and Undo gives every original back byte for byte.
#ifdef VELLUMO_CMD
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "photo_test_util.hpp"
#include "trash_test_util.hpp"

namespace vellumo {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string reduce_in_place_args(const std::vector<std::string>& photos) {
    std::string tasks;
    for (const auto& p : photos) {
        if (!tasks.empty()) tasks += ",";
        tasks += R"({"src_path":")" + p + R"(","save_path":")" + p +
                 R"(","resize_pct":-40,"resize_w":0,"resize_h":0,"keep_ratio":true,"quality_pct":20,)"
                 R"("output_format":"original"})";
    }
    return R"({"tasks":[)" + tasks + R"(],"keepOriginal":false,"outputFolder":"","trash":true})";
}

pid_t start(const std::vector<std::string>& argv_rest, const std::string& in, const std::string& out) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int i = ::open(in.c_str(), O_RDONLY),
                  o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(i, 0);
        ::dup2(o, 1);
        ::dup2(o, 2);
        std::vector<char*> argv{const_cast<char*>(VELLUMO_CMD)};
        for (const auto& a : argv_rest) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(VELLUMO_CMD, argv.data());
        ::_exit(127);
    }
    return pid;
}

std::size_t entries(const std::string& dir) {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(dir, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

// Every original is whole at its path or whole in the trash (as a file whose .trashinfo names it).
void expect_nothing_lost(const std::map<std::string, Bytes>& originals, const std::string& trash) {
    std::map<std::string, Bytes> trashed;
    if (std::filesystem::exists(trash + "/info"))
        for (const auto& e : std::filesystem::directory_iterator(trash + "/info")) {
            // A kill -9 may leave a claim's hidden temporary here; readers of a trash look only at entries.
            const std::string name = e.path().filename().string();
            if (name.starts_with(".") || !name.ends_with(".trashinfo")) continue;
            const auto info = test::read_trashinfo(e.path());
            ASSERT_TRUE(info) << e.path();
            trashed[info->path] = test::read_bytes(trash + "/files/" + e.path().stem().string());
        }
    for (const auto& [path, bytes] : originals) {
        const bool in_place = test::read_bytes(path) == bytes;
        const auto t = trashed.find(path);
        EXPECT_TRUE(in_place || (t != trashed.end() && t->second == bytes)) << path << " is lost";
    }
}

TEST(TrashCrash, KillNineAtAnyPointLosesNoOriginal) {
    const auto python = test::pillow_python();
    if (!python) GTEST_SKIP() << "Pillow is not installed";
    test::PrivateHome home;
    const auto made = test::make_photos(*python, home.dir / "made", 1, 1600, 1200);
    ASSERT_EQ(made.size(), 1u);
    const Bytes photo = test::read_bytes(made[0]);
    constexpr int kPhotos = 24;

    // Kill when this many originals have reached the trash (0: at once); a batch done before that is fine.
    for (std::size_t kill_after : {0u, 1u, 5u, 12u, 20u}) {
        SCOPED_TRACE(kill_after);
        const std::string dir = home.dir / ("pics" + std::to_string(kill_after));
        std::filesystem::create_directories(dir);
        std::map<std::string, Bytes> originals;
        std::vector<std::string> paths;
        for (int i = 0; i < kPhotos; ++i) {
            // Bytes after the end marker tell each copy apart; readers ignore them.
            Bytes bytes = photo;
            const std::string mark = "photo " + std::to_string(i);
            bytes.insert(bytes.end(), mark.begin(), mark.end());
            const std::string p = dir + "/IMG_" + std::to_string(2000 + i) + ".jpg";
            test::write_bytes(p, bytes);
            originals[p] = bytes;
            paths.push_back(p);
        }
        test::write_text(home.dir / "args.json", reduce_in_place_args(paths));
        const std::size_t in_trash = entries(home.trash() + "/files");

        const pid_t pid = start({"reduce_bulk", "-"}, home.dir / "args.json", home.dir / "out");
        ASSERT_GT(pid, 0);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        int status = 0;
        while (entries(home.trash() + "/files") < in_trash + kill_after &&
               ::waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        expect_nothing_lost(originals, home.trash());

        // The next start completes the journal; the folder then holds no temporary file, and still nothing is
        // lost.
        const pid_t next = start({"get_last_batch"}, "/dev/null", home.dir / "out");
        ASSERT_EQ(::waitpid(next, &status, 0), next);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        expect_nothing_lost(originals, home.trash());
        for (const auto& e : std::filesystem::directory_iterator(dir))
            EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();

        // Undo gives every original back, byte for byte (a batch killed before its first original reached
        // the trash has nothing to undo, and every original is still in place).
        const pid_t undo = start({"undo_last_batch"}, "/dev/null", home.dir / "out");
        ASSERT_EQ(::waitpid(undo, &status, 0), undo);
        for (const auto& [path, bytes] : originals) EXPECT_EQ(test::read_bytes(path), bytes) << path;
    }
}

}  // namespace
}  // namespace vellumo
#endif
