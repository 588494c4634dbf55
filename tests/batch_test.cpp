#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "imaging/load.hpp"
#include "imaging/save.hpp"
#include "ops/batch.hpp"
#include "ops/crop.hpp"
#include "test_util.hpp"

namespace vellumo {
namespace {

using test::TempDir;

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class Batch : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 6; ++i) {
            const std::string p = dir / ("img" + std::to_string(i) + ".png");
            ASSERT_TRUE(save_image(test::pattern(20 + i, 10, Layout::Rgb8), p, p));
            sources.push_back(p);
        }
    }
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
    auto n = run_bulk(tasks, true, dir / "crp_pics", crop_job);
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, 5u);
    EXPECT_EQ(names_in(dir / "crp_pics").size(), 5u);
    // Order does not matter.
    std::reverse(tasks.begin(), tasks.end());
    EXPECT_EQ(*run_bulk(tasks, false, "", crop_job), 5u);
}

TEST_F(Batch, EmptyListStillCreatesTheFolder) {
    auto n = run_bulk(std::vector<CropTask>{}, true, dir / "a/b", crop_job);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b"));
    EXPECT_EQ(*run_bulk(std::vector<CropTask>{}, true, "", crop_job), 0u);
}

TEST_F(Batch, OutputFolderThatCannotBeMadeFailsBeforeAnyTask) {
    test::write_text(dir / "blocker", "x");
    auto n = run_bulk(tasks_into(dir / "out"), true, dir / "blocker/out", crop_job);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error(), "Not a directory (os error 20)");
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

TEST_F(Batch, KeepingOriginalsNeverOverwritesAndNamesStayDistinct) {
    // Every task wants the same output name, and one file is already there.
    std::vector<CropTask> tasks = tasks_into(dir / "out");
    for (auto& t : tasks) t.save_path = dir / "out/same.png";
    std::filesystem::create_directories(dir / "out");
    test::write_text(dir / "out/same.png", "existing");
    auto n = run_bulk(tasks, true, dir / "out", crop_job);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 6u);
    const auto names = names_in(dir / "out");
    EXPECT_EQ(names.size(), 7u);  // six results under distinct names + the untouched file
    EXPECT_EQ(test::read_bytes(dir / "out/same.png").size(), 8u);
}

TEST_F(Batch, ReplacingInPlaceOverwritesTheSource) {
    std::vector<CropTask> tasks;
    for (const auto& s : sources) tasks.push_back({s, 0, 0, 5, 4, s});
    EXPECT_EQ(*run_bulk(tasks, false, "", crop_job), 6u);
    for (const auto& s : sources) EXPECT_EQ(read_dimensions(s), std::make_pair(5u, 4u));
    EXPECT_EQ(names_in(dir.path()).size(), 6u);
}

TEST_F(Batch, SingleFormAnswersThePathItWrote) {
    const CropTask t{sources[0], 0, 0, 5, 5, dir / "out/img0.png"};
    auto first = run_single(t, true, "Failed to crop: " + t.src_path, crop_job);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, dir / "out/img0.png");
    auto second = run_single(t, true, "Failed to crop: " + t.src_path, crop_job);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, dir / "out/img1.png");  // the stem's last digit counts on
    auto in_place = run_single(CropTask{sources[1], 0, 0, 3, 3, sources[1]}, false, "x", crop_job);
    ASSERT_TRUE(in_place);
    EXPECT_EQ(*in_place, sources[1]);
    auto bad = run_single(CropTask{dir / "nope.png", 0, 0, 3, 3, dir / "o.png"}, false,
                          "Failed to crop: " + (dir / "nope.png"), crop_job);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Failed to crop: " + (dir / "nope.png"));
    test::write_text(dir / "file", "x");
    auto no_parent = run_single(CropTask{sources[0], 0, 0, 3, 3, dir / "file/sub/o.png"}, true, "x", crop_job);
    ASSERT_FALSE(no_parent);
    EXPECT_EQ(no_parent.error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace vellumo
