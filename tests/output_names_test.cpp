/*
 * Checks how batch results are named. plan_destinations takes each task's source and wanted path,
 * plus whether originals are kept, and returns one Destination per task. Each Destination holds
 * the final path and whether a file already there is replaced or kept. Names are reserved in task
 * order, so later tasks count past names given to earlier ones. The table cases create empty files
 * in a temporary folder and compare the plan with expected names. The run_bulk tests write real
 * images and tell which source a result came from by its width.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "imaging/load.hpp"
#include "imaging/save.hpp"
#include "ops/batch.hpp"
#include "ops/output_names.hpp"
#include "ops/reduce.hpp"
#include "test_util.hpp"

namespace vellumo {
namespace {

using test::TempDir;
using test::write_text;

// Names in, names out: (source, wanted) per task, relative to one folder.
struct PlanCase {
    const char* what;
    // Passed straight to plan_destinations; the false cases are in-place runs, where a task may
    // overwrite its own source but no other file it shares a name with.
    bool keep_original;
    // Created empty before planning, so only their names matter.
    std::vector<const char*> present;
    // Each pair is (source, wanted destination), relative to the case's folder.
    std::vector<std::pair<const char*, const char*>> tasks;
    // One entry per task in task order: the planned name, and Replace when the file at that name
    // is overwritten or Keep when nothing there is touched.
    std::vector<std::pair<const char*, Existing>> expected;
};

TEST(PlanDestinations, ReservesNamesInTaskOrder) {
    constexpr Existing R = Existing::Replace, K = Existing::Keep;
    // First case traced: a.jpg and a_1.jpg exist. Task 1 wants a.jpg and gets a_2.jpg. Task 2 also
    // wants a.jpg; a_2.jpg is now reserved, so it gets a_3.jpg. c.jpg is free and stays.
    const PlanCase cases[] = {
        {"kept: taken names get the next free number, in task order",
         true,
         {"a.jpg", "a_1.jpg"},
         {{"in/a.jpg", "a.jpg"}, {"in/b.jpg", "a.jpg"}, {"in/c.jpg", "c.jpg"}},
         {{"a_2.jpg", K}, {"a_3.jpg", K}, {"c.jpg", K}}},
        {"kept: a name differing in letter case only is taken",
         true,
         {"IMG_1014.JPG"},
         {{"in/IMG_1014.jpg", "IMG_1014.jpg"}},
         {{"IMG_1014_1.jpg", K}}},
        {"in place: x.png and x.jpg both to JPEG; the blue x.jpg stays its own",
         false,
         {"x.png", "x.jpg"},
         {{"x.png", "x.jpg"}, {"x.jpg", "x.jpg"}},
         {{"x_1.jpg", K}, {"x.jpg", R}}},
        {"in place, the other order gives the same names",
         false,
         {"x.png", "x.jpg"},
         {{"x.jpg", "x.jpg"}, {"x.png", "x.jpg"}},
         {{"x.jpg", R}, {"x_1.jpg", K}}},
        {"in place: the own source in another letter case is replaced under its own name",
         false,
         {"IMG_01.JPG"},
         {{"IMG_01.JPG", "IMG_01.jpg"}},
         {{"IMG_01.JPG", R}}},
        {"in place: an unrelated file of exactly the name is replaced, one differing in case is not",
         false,
         {"p.png", "p.webp", "q.png", "Q.WEBP"},
         {{"p.png", "p.webp"}, {"q.png", "q.webp"}},
         {{"p.webp", R}, {"q_1.webp", K}}},
        {"in place: two tasks never share a result",
         false,
         {"a.png", "a.gif"},
         {{"a.png", "a.jpg"}, {"a.gif", "a.jpg"}},
         {{"a.jpg", K}, {"a_1.jpg", K}}},
        {"in place: a result never takes another task's source",
         false,
         {"b.png", "b.jpg"},
         {{"b.png", "b.jpg"}, {"b.jpg", "b.webp"}},
         {{"b_1.jpg", K}, {"b.webp", K}}},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder per case, so files made for one case never count as present in the next.
        TempDir t;
        for (const char* p : c.present) write_text(t / p, "");
        std::vector<WantedOutput> wanted;
        for (const auto& [src, want] : c.tasks) wanted.push_back({t / src, t / want});
        // true keeps originals, so no existing file may be overwritten and every result is Keep.
        const auto plan = plan_destinations(wanted, c.keep_original);
        // ASSERT, not EXPECT: the loop below indexes both vectors by the plan's size.
        ASSERT_EQ(plan.size(), c.expected.size());
        for (std::size_t i = 0; i < plan.size(); ++i) {
            // Streaming the index names the failing task in the message.
            EXPECT_EQ(plan[i].path, t / c.expected[i].first) << i;
            EXPECT_EQ(plan[i].existing, c.expected[i].second) << i;
        }
    }
}

// 4000 tasks all want same.png, which already exists. Each must get its own number, from
// same_1.png up to same_4000.png in task order.
TEST(PlanDestinations, ThousandsOfOneNameCountOnInOnePass) {
    TempDir t;
    write_text(t / "same.png", "");
    // The source is never created; planning only looks at destination names.
    std::vector<WantedOutput> wanted(4000, WantedOutput{t / "src.png", t / "same.png"});
    const auto plan = plan_destinations(wanted, true);
    std::set<std::string> distinct;
    for (const Destination& d : plan) distinct.insert(d.path);
    // The set equals the task count only if no name was handed out twice.
    EXPECT_EQ(distinct.size(), wanted.size());
    EXPECT_EQ(plan.front().path, t / "same_1.png");
    EXPECT_EQ(plan.back().path, t / "same_4000.png");
}

// Thirty photos whose numbers run on (IMG_1001 ... IMG_1030), reduced with the originals kept, three times
// into the same folder: each run maps every photo to a name of its own number, the same way every time.
TEST(ResultNames, RepeatedBulkRunsKeepEachPhotosOwnName) {
    TempDir t;
    std::vector<ReduceTask> tasks;
    for (int i = 1; i <= 30; ++i) {
        // Stems IMG_1001 to IMG_1030; their digits must never be counted up into a neighbour's
        // name.
        const std::string name = "IMG_" + std::to_string(1000 + i);
        const std::string src = t / (name + ".png");
        // Each photo's width is its number: a result's width tells which photo it came from.
        ASSERT_TRUE(save_image(test::pattern(static_cast<std::uint32_t>(i), 8, Layout::Rgb8), src, src));
        ReduceTask task;
        task.src_path = src;
        task.save_path = t / ("rds_pics/" + name + ".png");
        task.output_format = "png";
        task.quality_pct = 0;
        tasks.push_back(task);
    }
    // Three runs into the same folder without clearing it between them.
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        // Originals are kept, with rds_pics as the output folder.
        auto n = run_bulk(tasks, true, t / "rds_pics", reduce_job);
        ASSERT_TRUE(n) << n.error();
        EXPECT_EQ(*n, 30u);
        for (int i = 1; i <= 30; ++i) {
            const std::string stem = "IMG_" + std::to_string(1000 + i);
            // Run 0 finds the folder empty and writes plain names. Run 1 finds IMG_1001.png taken
            // and writes IMG_1001_1.png. Run 2 writes IMG_1001_2.png, and so on for every photo.
            const std::string expected = run == 0 ? stem + ".png" : stem + "_" + std::to_string(run) + ".png";
            const auto dims = read_dimensions(t / ("rds_pics/" + expected));
            ASSERT_TRUE(dims) << expected;
            EXPECT_EQ(dims->first, static_cast<std::uint32_t>(i)) << expected;
        }
        // 30 files per run: each run adds 30 and overwrites none.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t / "rds_pics"), {}), 30 * (run + 1));
    }
}

// In place, x.png and x.jpg reduced to JPEG: x.jpg keeps its own picture, x.png's goes to x_1.jpg, and the
// count says what was written.
TEST(ResultNames, InPlaceTasksNeverOverwriteEachOther) {
    TempDir t;
    const std::string png = t / "x.png", jpg = t / "x.jpg";
    // Widths 10 and 20 tell the two results apart.
    ASSERT_TRUE(save_image(test::pattern(10, 4, Layout::Rgb8), png, png));
    ASSERT_TRUE(save_image(test::pattern(20, 4, Layout::Rgb8), jpg, jpg));
    std::vector<ReduceTask> tasks(2);
    tasks[0].src_path = png;
    tasks[1].src_path = jpg;
    for (ReduceTask& task : tasks) {
        task.save_path = jpg;
        task.output_format = "jpeg";
    }
    // In place, with no output folder: both tasks want x.jpg.
    auto n = run_bulk(tasks, false, "", reduce_job);
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, 2u);
    // x.jpg's task replaced its own source; x.png's result had to move to x_1.jpg rather than take
    // another task's source.
    EXPECT_EQ(read_dimensions(jpg)->first, 20u);
    EXPECT_EQ(read_dimensions(t / "x_1.jpg")->first, 10u);
}

}  // namespace
}  // namespace vellumo
