#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "imaging/load.hpp"
#include "imaging/save.hpp"
#include "ops/batch.hpp"
#include "ops/crop.hpp"
#include "ops/journal.hpp"
#include "ops/originals.hpp"
#include "ops/reduce.hpp"
#include "ops/undo.hpp"
#include "trash_test_util.hpp"

namespace vellumo {
namespace {

using test::bytes_of;
using test::names_in;
using test::PrivateHome;
using test::read_bytes;
using test::TempDir;

// A folder of small photos, each remembered by its bytes.
class InPlace : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(pics);
        for (int i = 0; i < 5; ++i) {
            const std::string p = pics + "/IMG_10" + std::to_string(10 + i) + ".jpg";
            ASSERT_TRUE(save_image(test::pattern(40 + i, 30, Layout::Rgb8), p, p));
            before[p] = read_bytes(p);
        }
    }
    std::vector<CropTask> crops() const {
        std::vector<CropTask> tasks;
        for (const auto& [p, bytes] : before) tasks.push_back({p, 2, 2, 20, 20, p});
        return tasks;
    }
    void expect_originals_back() const {
        for (const auto& [p, bytes] : before) EXPECT_EQ(read_bytes(p), bytes) << p;
    }
    PrivateHome home;
    std::string pics = home.dir / "pics";
    std::map<std::string, std::vector<std::uint8_t>> before;
};

TEST_F(InPlace, UndoPutsTheOriginalsBackByteForByte) {
    auto n = run_bulk(crops(), OutputRule(false, true), "", crop_job);
    ASSERT_TRUE(n) << n.error();
    ASSERT_EQ(*n, 5u);
    for (const auto& [p, bytes] : before) EXPECT_EQ(read_dimensions(p), std::make_pair(18u, 18u)) << p;
    EXPECT_EQ(names_in(home.trash() + "/files").size(), 5u);
    const auto batch = last_batch();
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->originals, 5u);

    std::vector<TaskFailure> skipped;
    BatchHooks hooks;
    hooks.on_failure = [&](const TaskFailure& f) { skipped.push_back(f); };
    auto restored = undo_last_batch(hooks);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(*restored, 5u);
    EXPECT_TRUE(skipped.empty());
    expect_originals_back();
    // The results went to the trash in their turn; nothing else is in the folder.
    EXPECT_EQ(names_in(home.trash() + "/files").size(), 5u);
    EXPECT_EQ(names_in(pics).size(), 5u);
    EXPECT_FALSE(last_batch());
    auto again = undo_last_batch();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "There is no batch to undo");
}

TEST_F(InPlace, AChangedResultKeepsItsOriginalInTheTrash) {
    ASSERT_EQ(*run_bulk(crops(), OutputRule(false, true), "", crop_job), 5u);
    const std::string edited = before.begin()->first;
    test::write_text(edited, "edited after the batch");
    std::vector<TaskFailure> skipped;
    BatchHooks hooks;
    hooks.on_failure = [&](const TaskFailure& f) { skipped.push_back(f); };
    auto restored = undo_last_batch(hooks);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(*restored, 4u);
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].path, edited);
    EXPECT_EQ(skipped[0].reason, "Changed since the batch: its original stays in the Trash");
    EXPECT_EQ(read_bytes(edited), bytes_of("edited after the batch"));
    for (const auto& [p, bytes] : before) {
        if (p != edited) {
            EXPECT_EQ(read_bytes(p), bytes) << p;
        }
    }
    EXPECT_EQ(read_bytes(home.trash() + "/files/IMG_1010.jpg"), before.begin()->second);
}

TEST_F(InPlace, AFormatChangeTrashesTheSourceAndUndoRemovesTheResult) {
    std::vector<ReduceTask> tasks;
    for (const auto& [p, bytes] : before) {
        ReduceTask t;
        t.src_path = p;
        t.save_path = p.substr(0, p.size() - 3) + "webp";
        t.output_format = "webp";
        t.quality_pct = 10;
        tasks.push_back(t);
    }
    ASSERT_EQ(*run_bulk(tasks, OutputRule(false, true), "", reduce_job), 5u);
    const auto after = names_in(pics);
    ASSERT_EQ(after.size(), 5u);
    for (const auto& name : after) EXPECT_TRUE(name.ends_with(".webp")) << name;
    ASSERT_EQ(*undo_last_batch(), 5u);
    expect_originals_back();
    EXPECT_EQ(names_in(pics).size(), 5u);
}

TEST_F(InPlace, WithoutTheTrashNothingIsJournalledOrMoved) {
    ASSERT_EQ(*run_bulk(crops(), OutputRule(false, false), "", crop_job), 5u);
    EXPECT_TRUE(names_in(home.journals()).empty());
    EXPECT_TRUE(names_in(home.trash()).empty());
    EXPECT_FALSE(last_batch());
    // Keeping the originals moves nothing either, trash or not.
    ASSERT_EQ(*run_bulk(crops(), OutputRule(true, true), pics + "/crp_pics", crop_job), 5u);
    EXPECT_TRUE(names_in(home.trash()).empty());
}

TEST_F(InPlace, UndoWalksBackThroughTheNewestTenBatches) {
    const std::string p = before.begin()->first;
    std::vector<std::vector<std::uint8_t>> states{read_bytes(p)};
    for (int i = 0; i < 12; ++i) {
        auto written =
            run_single(CropTask{p, 0, 0, 30 - i, 20, p}, OutputRule(false, true), "Failed", crop_job);
        ASSERT_TRUE(written) << written.error();
        states.push_back(read_bytes(p));
    }
    EXPECT_EQ(names_in(home.journals()).size(), kJournalsKept);
    // Each undo takes back the newest batch not yet undone.
    for (int i = 12; i > 12 - static_cast<int>(kJournalsKept); --i) {
        ASSERT_EQ(*undo_last_batch(), 1u);
        EXPECT_EQ(read_bytes(p), states[i - 1]) << i;
    }
    EXPECT_FALSE(undo_last_batch());
}

TEST_F(InPlace, AFailedTaskLeavesNothingInTheTrash) {
    auto tasks = crops();
    tasks[1].x2 = tasks[1].x1;  // an empty rectangle: the writer refuses it
    ASSERT_EQ(*run_bulk(tasks, OutputRule(false, true), "", crop_job), 4u);
    EXPECT_EQ(read_bytes(tasks[1].src_path), before[tasks[1].src_path]);
    EXPECT_EQ(names_in(home.trash() + "/files").size(), 4u);
    EXPECT_EQ(names_in(home.trash() + "/info").size(), 4u);
    ASSERT_EQ(*undo_last_batch(), 4u);
    expect_originals_back();
}

TEST_F(InPlace, AnOriginalTheUserCannotWriteIsNeitherReplacedNorTrashed) {
    const std::string p = before.begin()->first;
    ASSERT_EQ(::chmod(p.c_str(), 0444), 0);
    const bool refused = test::as_plain_user({home.dir.path(), pics, p}, [&] {
        OriginalsKeeper keeper(OutputRule(false, true));
        auto r = keeper.run(0, Destination{p, Existing::Replace}, p,
                            [&](Existing e) { return write_file_atomic(p, bytes_of("result"), e); });
        return !r && r.error() == "Permission denied (os error 13)";
    });
    EXPECT_TRUE(refused);
    EXPECT_EQ(read_bytes(p), before[p]);
    EXPECT_FALSE(std::filesystem::exists(home.trash()));
    EXPECT_FALSE(std::filesystem::exists(home.journals()));
}

// Journals written as a batch killed midway leaves them: each task's steps up to the crash.
class Interrupted : public InPlace {
  protected:
    // Reserves `original`'s place in the trash and journals it, as the batch does before moving anything.
    TrashEntry trashed(JournalFile& j, std::size_t task, const std::string& dest,
                       const std::string& original) {
        auto e = reserve_in_trash(original);
        EXPECT_TRUE(e) << e.error();
        j.append({{"task", task},
                  {"dest", dest},
                  {"trashed", {{"original", e->original}, {"file", e->file}, {"info", e->info}}}});
        return *e;
    }
};

TEST_F(Interrupted, RecoveryPutsBackWhatTheCrashLeftOnlyInTheTrash) {
    auto it = before.begin();
    const std::string linked = (it++)->first, moved = (it++)->first, replaced = (it++)->first,
                      reserved = (it++)->first;
    {
        auto j = JournalFile::create();
        ASSERT_TRUE(j);
        // Kept in the trash, but the result never replaced it: the trash entry goes, the original stays.
        ASSERT_TRUE(keep_copy_in_trash(trashed(*j, 0, linked, linked)));
        // A source moved to the trash whose result (a WebP) was never written: it is put back.
        ASSERT_TRUE(move_to_trash(trashed(*j, 1, moved + ".webp", moved)));
        // Replaced by its result before the crash, the result not yet journalled: that is a finished task.
        ASSERT_TRUE(keep_copy_in_trash(trashed(*j, 2, replaced, replaced)));
        test::write_text(replaced + ".new", "result");
        ASSERT_EQ(::rename((replaced + ".new").c_str(), replaced.c_str()), 0);
        // Only reserved: its .trashinfo goes.
        trashed(*j, 3, reserved, reserved);
        // A temporary file of a process that is gone.
        test::write_text(pics + "/.vellumo-999999999-0123456789abcdef.IMG_1013.jpg.tmp", "partial");
        // While the batch's process holds the journal, recovery leaves it alone.
        recover_interrupted_batches();
        EXPECT_FALSE(test::file_exists(moved));
    }  // the journal is let go unfinished, as a kill -9 leaves it
    recover_interrupted_batches();

    EXPECT_EQ(read_bytes(linked), before[linked]);
    EXPECT_EQ(read_bytes(moved), before[moved]);
    EXPECT_EQ(read_bytes(replaced), bytes_of("result"));
    EXPECT_EQ(read_bytes(reserved), before[reserved]);
    EXPECT_EQ(names_in(home.trash() + "/files"), std::vector<std::string>{"IMG_1012.jpg"});
    EXPECT_EQ(names_in(home.trash() + "/info"), std::vector<std::string>{"IMG_1012.jpg.trashinfo"});
    EXPECT_EQ(names_in(pics).size(), 5u);  // the temporary file is gone
    // The finished task can be undone like any batch's.
    const auto batch = last_batch();
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->originals, 1u);
    ASSERT_EQ(*undo_last_batch(), 1u);
    expect_originals_back();
}

TEST_F(Interrupted, AJournalWithNothingLeftIsRemoved) {
    {
        auto j = JournalFile::create();
        ASSERT_TRUE(j);
        const std::string p = before.begin()->first;
        ASSERT_TRUE(keep_copy_in_trash(trashed(*j, 0, p, p)));
    }
    ASSERT_EQ(names_in(home.journals()).size(), 1u);
    recover_interrupted_batches();
    EXPECT_TRUE(names_in(home.journals()).empty());
    EXPECT_TRUE(names_in(home.trash() + "/files").empty());
    expect_originals_back();
}

}  // namespace
}  // namespace vellumo
