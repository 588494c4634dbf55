/*
 * Exercises run_bulk and run_single over crop tasks: counting successes, skipping and reporting
 * failed tasks with their causes, creating the output folder, picking distinct names when
 * originals are kept, and replacing files in place. The Batch fixture writes six small PNGs into a
 * temporary folder and builds one corner-crop task per source, all aimed at a single output
 * folder. Failures are produced through the file system: missing sources, a directory or plain
 * file where the other is needed, an unknown extension, a read-only folder and a symbolic link.
 * Progress reports are checked for consistency, and cancellation is tested both before the start
 * and, on real photographs checked with Pillow, partway through a batch.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>

#include "imaging/load.hpp"
#include "imaging/save.hpp"
#include "ops/batch.hpp"
#include "ops/crop.hpp"
#include "photo_test_util.hpp"
#include "test_util.hpp"

namespace vellumo {
namespace {

using test::names_in;
using test::TempDir;

class Batch : public ::testing::Test {
  protected:
    // The six sources are 20 to 25 pixels wide and 10 high, so every 5×5 crop fits; an ASSERT
    // failure in SetUp stops the test before its body runs.
    void SetUp() override {
        for (int i = 0; i < 6; ++i) {
            const std::string p = dir / ("img" + std::to_string(i) + ".png");
            ASSERT_TRUE(save_image(test::pattern(20 + i, 10, Layout::Rgb8), p, p));
            sources.push_back(p);
        }
    }
    // Each task crops the top-left 5×5 corner and saves under the source's own file name in
    // out_dir, so the results share one folder without colliding.
    std::vector<CropTask> tasks_into(const std::string& out_dir) {
        std::vector<CropTask> tasks;
        for (const auto& s : sources)
            tasks.push_back({s, 0, 0, 5, 5, out_dir + "/" + std::filesystem::path(s).filename().string()});
        return tasks;
    }
    TempDir dir;
    std::vector<std::string> sources;
};

TEST_F(Batch, CountsSuccessesAndSkipsFailures) {
    auto tasks = tasks_into(dir / "crp_pics");
    tasks[2].src_path = dir / "missing.png";
    // run_bulk answers the number of tasks that succeeded: task 2's source is missing, so 5 of the
    // 6.
    auto n = run_bulk(tasks, true, dir / "crp_pics", crop_job);
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, 5u);
    EXPECT_EQ(names_in(dir / "crp_pics").size(), 5u);
    // Order does not matter.
    std::reverse(tasks.begin(), tasks.end());
    // Reversed, and run with false and an empty folder argument, the same tasks still count 5.
    EXPECT_EQ(*run_bulk(tasks, false, "", crop_job), 5u);
}

TEST_F(Batch, EmptyListStillCreatesTheFolder) {
    // With no tasks the nested folder a/b is still created; an empty folder argument creates
    // nothing and also answers 0.
    auto n = run_bulk(std::vector<CropTask>{}, true, dir / "a/b", crop_job);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b"));
    EXPECT_EQ(*run_bulk(std::vector<CropTask>{}, true, "", crop_job), 0u);
}

TEST_F(Batch, OutputFolderThatCannotBeMadeFailsBeforeAnyTask) {
    // A plain file named blocker stands where a directory is needed, so making blocker/out fails
    // with "Not a directory" before any task runs, and the tasks' own folder out is never made.
    test::write_text(dir / "blocker", "x");
    auto n = run_bulk(tasks_into(dir / "out"), true, dir / "blocker/out", crop_job);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error(), "Not a directory (os error 20)");
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

TEST_F(Batch, KeepingOriginalsNeverOverwritesAndNamesStayDistinct) {
    // Every task wants the same output name, and one file is already there.
    std::vector<CropTask> tasks = tasks_into(dir / "out");
    // All six save paths are made the same, and an existing text file already holds that name, so
    // every result needs a new one.
    for (auto& t : tasks) t.save_path = dir / "out/same.png";
    std::filesystem::create_directories(dir / "out");
    test::write_text(dir / "out/same.png", "existing");
    auto n = run_bulk(tasks, true, dir / "out", crop_job);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 6u);
    const auto names = names_in(dir / "out");
    EXPECT_EQ(names.size(), 7u);  // six results under distinct names + the untouched file
    // 8 bytes is the length of "existing", which shows the old file was left untouched.
    EXPECT_EQ(test::read_bytes(dir / "out/same.png").size(), 8u);
}

TEST_F(Batch, ReplacingInPlaceOverwritesTheSource) {
    std::vector<CropTask> tasks;
    // Each task saves over its own source with false, so the sources become 5×4 and no extra file
    // appears beside them.
    for (const auto& s : sources) tasks.push_back({s, 0, 0, 5, 4, s});
    EXPECT_EQ(*run_bulk(tasks, false, "", crop_job), 6u);
    for (const auto& s : sources) EXPECT_EQ(read_dimensions(s), std::make_pair(5u, 4u));
    EXPECT_EQ(names_in(dir.path()).size(), 6u);
}

// Reports never go backwards and always end with one that matches the answer.
void expect_coherent(const std::vector<BatchProgress>& reports, std::uint64_t total, std::uint64_t answer) {
    // The first report must come before any outcome (done + failed = 0), each report carries the
    // batch size as total, and neither count may decrease from one report to the next.
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().done + reports.front().failed, 0u);
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].total, total);
        EXPECT_LE(reports[i].done + reports[i].failed, total);
        if (i == 0) continue;
        EXPECT_GE(reports[i].done, reports[i - 1].done) << i;
        EXPECT_GE(reports[i].failed, reports[i - 1].failed) << i;
    }
    // Only done is matched against the answer here; each caller checks failed itself.
    EXPECT_EQ(reports.back().done, answer);
}

TEST_F(Batch, ReportsEveryTaskAndEachFailureWithItsCause) {
    auto tasks = tasks_into(dir / "out");
    tasks[1].src_path = dir / "missing.png";
    // Each of these destinations fails for its own reason; the rest of the batch is written.
    std::filesystem::create_directories(dir / "out/img2.png");
    // Task 2's destination is a directory, task 3's extension is unknown, and task 4's parent path
    // runs through a plain file; together with task 1's missing source, only tasks 0 and 5 are
    // written.
    tasks[3].save_path = dir / "out/img3.xyz";
    test::write_text(dir / "file", "x");
    tasks[4].save_path = dir / "file/sub/img4.png";
    // Failures are keyed by the task's source path, not by its destination.
    const std::map<std::string, std::string> want = {
        {dir / "missing.png", "No such file or directory (os error 2)"},
        {sources[2], "Is a directory (os error 21)"},
        {sources[3], "The file extension .xyz was not recognized as an image format"},
        {sources[4], "Not a directory (os error 20)"},
    };

    std::vector<BatchProgress> reports;
    std::map<std::string, std::string> causes;
    BatchHooks hooks;
    hooks.on_progress = [&](const BatchProgress& p) { reports.push_back(p); };
    hooks.on_failure = [&](const TaskFailure& f) { causes[f.path] = f.reason; };
    auto n = run_bulk(tasks, false, dir / "out", crop_job, hooks);
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, 2u);
    EXPECT_EQ(causes, want);
    // Six tasks in all, two written; the last report also has four failures and names a path.
    expect_coherent(reports, tasks.size(), 2);
    EXPECT_EQ(reports.back().failed, 4u);
    EXPECT_NE(reports.back().path, "");
}

TEST_F(Batch, ReadOnlyFolderReportsPermissionDenied) {
    std::filesystem::create_directories(dir / "ro");
    ::chmod((dir / "ro").c_str(), 0555);
    // chmod 0555 removes write permission; a user who can still write (such as root) skips the
    // test, since the expected failure cannot happen.
    if (::access((dir / "ro").c_str(), W_OK) == 0) GTEST_SKIP() << "this user may write anywhere (root)";
    std::vector<TaskFailure> failures;
    BatchHooks hooks;
    hooks.on_failure = [&](const TaskFailure& f) { failures.push_back(f); };
    // The mode is restored before the first ASSERT, so an early return never leaves the folder
    // read-only.
    auto n = run_bulk(std::vector<CropTask>{{sources[0], 0, 0, 5, 5, dir / "ro/a.png"}}, false, "", crop_job,
                      hooks);
    ::chmod((dir / "ro").c_str(), 0755);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].path, sources[0]);
    EXPECT_EQ(failures[0].reason, "Permission denied (os error 13)");
}

TEST_F(Batch, CancelledBeforeTheStartWritesNothing) {
    // The flag is already set, so run_bulk must stop before the first task and before creating the
    // output folder, yet still send a report with nothing done.
    std::atomic<bool> cancel = true;
    std::vector<BatchProgress> reports;
    BatchHooks hooks;
    hooks.on_progress = [&](const BatchProgress& p) { reports.push_back(p); };
    hooks.cancel = &cancel;
    auto n = run_bulk(tasks_into(dir / "out"), true, dir / "out", crop_job, hooks);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u);
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));  // not even the output folder
    expect_coherent(reports, sources.size(), 0);

    // A single job likewise: nothing written, no failure reported, the answer says why.
    std::vector<TaskFailure> failures;
    hooks.on_failure = [&](const TaskFailure& f) { failures.push_back(f); };
    auto one = run_single(tasks_into(dir / "one")[0], true, "Failed to crop: ", crop_job, hooks);
    ASSERT_FALSE(one);
    EXPECT_EQ(one.error(), kNotStartedText);
    EXPECT_TRUE(failures.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "one"));
}

// Camera-sized photographs, cancelled once the first image is reported written: the batch stops early, and
// what it wrote is complete (checked by Pillow), counted by the answer, and alone in the folder.
TEST(BatchCancel, StopsEarlyAndLeavesOnlyCompleteFiles) {
    const auto python = test::pillow_python();
    if (!python) GTEST_SKIP() << "Pillow is not installed";
    TempDir dir;
    constexpr int kPhotos = 12;
    // Twelve 2400×1600 photographs, each cropped by 16 pixels on the left and top to 2384×1584,
    // which reaches the right and bottom edges (16 + 2384 = 2400, 16 + 1584 = 1600).
    const auto photos = test::make_photos(*python, dir / "src", kPhotos, 2400, 1600);
    ASSERT_EQ(photos.size(), std::size_t{kPhotos});
    std::vector<CropTask> tasks;
    for (const auto& p : photos)
        tasks.push_back(
            {p, 16, 16, 2384, 1584, dir / ("out/" + std::filesystem::path(p).filename().string())});

    std::atomic<bool> cancel = false;
    std::vector<BatchProgress> reports;
    BatchHooks hooks;
    // The progress hook raises the cancel flag once any task is reported done, so the other tasks
    // are still queued or running when it is seen.
    hooks.on_progress = [&](const BatchProgress& p) {
        reports.push_back(p);
        if (p.done >= 1) cancel = true;
    };
    hooks.cancel = &cancel;
    // Two workers whatever the machine, so the tasks in flight at the cancel are few against the batch.
    tbb::task_arena two(2);
    // task_arena::execute runs run_bulk inside the two-thread arena, so its parallel work uses at
    // most two workers, and passes back its answer.
    const auto n = two.execute([&] { return run_bulk(tasks, true, dir / "out", crop_job, hooks); });
    ASSERT_TRUE(n) << n.error();

    // At least the task that triggered the cancel is counted, but not all twelve; the folder check
    // below must find exactly that many complete files and nothing broken or temporary.
    EXPECT_GE(*n, 1u);
    EXPECT_LT(*n, std::uint64_t{kPhotos});
    expect_coherent(reports, kPhotos, *n);
    EXPECT_EQ(reports.back().failed, 0u);
    const auto folder = test::check_folder(*python, dir / "out");
    EXPECT_EQ(folder.complete, static_cast<int>(*n));
    // The message after << is evaluated only when the expectation fails, so front() is called only
    // on a non-empty list.
    EXPECT_TRUE(folder.broken.empty()) << folder.broken.front();
    EXPECT_TRUE(folder.temporary.empty()) << folder.temporary.front();
}

TEST_F(Batch, SingleFormAnswersThePathItWrote) {
    const CropTask t{sources[0], 0, 0, 5, 5, dir / "out/img0.png"};
    // The third argument is the text run_single answers when the task fails.
    auto first = run_single(t, true, "Failed to crop: " + t.src_path, crop_job);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, dir / "out/img0.png");
    auto second = run_single(t, true, "Failed to crop: " + t.src_path, crop_job);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, dir / "out/img0_1.png");  // a count on the stem: img1.png would name another image
    auto in_place = run_single(CropTask{sources[1], 0, 0, 3, 3, sources[1]}, false, "x", crop_job);
    ASSERT_TRUE(in_place);
    EXPECT_EQ(*in_place, sources[1]);
    // A missing source answers exactly the given text, without the cause.
    auto bad = run_single(CropTask{dir / "nope.png", 0, 0, 3, 3, dir / "o.png"}, false,
                          "Failed to crop: " + (dir / "nope.png"), crop_job);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Failed to crop: " + (dir / "nope.png"));
    test::write_text(dir / "file", "x");
    // The answer keeps the operation's text; the cause goes to the failure hook.
    std::vector<TaskFailure> failures;
    BatchHooks hooks;
    hooks.on_failure = [&](const TaskFailure& f) { failures.push_back(f); };
    std::filesystem::create_directories(dir / "taken.png");
    auto blocked = run_single(CropTask{sources[2], 0, 0, 3, 3, dir / "taken.png"}, false,
                              "Failed to crop: " + sources[2], crop_job, hooks);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "Failed to crop: " + sources[2]);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].path, sources[2]);
    EXPECT_EQ(failures[0].reason, "Is a directory (os error 21)");
    // Unlike the failures above, this one answers the OS message rather than the given text "x";
    // its parent path runs through the plain file written earlier.
    auto no_parent =
        run_single(CropTask{sources[0], 0, 0, 3, 3, dir / "file/sub/o.png"}, true, "x", crop_job);
    ASSERT_FALSE(no_parent);
    EXPECT_EQ(no_parent.error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace vellumo

namespace vellumo {
namespace {

// Results keep a tree below the output folder; a symbolic link planted in that tree leads nothing out.
TEST_F(Batch, ResultTreeIsMadeWithoutFollowingLinks) {
    namespace fs = std::filesystem;
    const std::string out = dir / "rds_pics";
    fs::create_directories(out);
    fs::create_directories(dir / "outside");
    // out/evil is a symbolic link to the outside folder; tasks 2 and 3 save through it, one
    // directly and one a level deeper.
    fs::create_directory_symlink(dir / "outside", out + "/evil");
    auto tasks = tasks_into(out);
    tasks[0].save_path = out + "/2024/May/a.png";
    tasks[1].save_path = out + "/2024/June/b.png";
    tasks[2].save_path = out + "/evil/c.png";
    tasks[3].save_path = out + "/evil/deeper/d.png";
    // Only the first four tasks run: two into real nested subfolders and two through the link.
    tasks.resize(4);
    std::vector<TaskFailure> failures;
    BatchHooks hooks;
    hooks.on_failure = [&](const TaskFailure& f) { failures.push_back(f); };
    // OutputRule is built explicitly here from the same flag that the other tests pass as a plain
    // bool.
    auto n = run_bulk(tasks, OutputRule(true), out, crop_job, hooks);
    ASSERT_TRUE(n) << n.error();
    // The two tasks under real subfolders succeed and create their nested folders; the two through
    // the link fail, and nothing lands in outside.
    EXPECT_EQ(*n, 2u);
    EXPECT_TRUE(test::file_exists(out + "/2024/May/a.png"));
    EXPECT_TRUE(test::file_exists(out + "/2024/June/b.png"));
    EXPECT_TRUE(names_in(dir / "outside").empty());
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_NE(failures[0].reason.find("os error 40"), std::string::npos) << failures[0].reason;
}

}  // namespace
}  // namespace vellumo
