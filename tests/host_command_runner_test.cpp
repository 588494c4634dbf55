// The two command lanes: what the window asks to see answers while a batch runs, a waiting batch is cancelled
// without starting, every batch is cancelled by its own id, and the batch's threads (not the interactive
// lane's) run at a lowered priority.
#if VELLUMO_HOST_CORE
#include "host/command_runner.hpp"

#include <gtest/gtest.h>
#include <oneapi/tbb/parallel_for.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "imaging/save.hpp"
#include "ops/batch.hpp"
#include "test_util.hpp"

namespace vellumo::host {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::TempDir;

constexpr auto kPatience = 120s;  // generous: the machine may be busy, a correct runner is far quicker

// Everything the runner reported, in order, with waits on it.
class Recorder {
  public:
    struct Event {
        std::string window, name;
        json payload;
    };

    CommandRunner::Emit emit() {
        return [this](const std::string& window, const char* event, json payload) {
            std::lock_guard lock(m_);
            events_.push_back({window, event, std::move(payload)});
            cv_.notify_all();
        };
    }
    CommandRunner::Done answer_to(const std::string& key) {
        return [this, key](app::CommandResult r) {
            std::lock_guard lock(m_);
            answers_.emplace(key, std::move(r));
            cv_.notify_all();
        };
    }
    bool answered(const std::string& key) {
        std::lock_guard lock(m_);
        return answers_.contains(key);
    }
    // The answer, once it came; fails the test after kPatience.
    app::CommandResult wait_answer(const std::string& key) {
        std::unique_lock lock(m_);
        if (!cv_.wait_for(lock, kPatience, [&] { return answers_.contains(key); })) {
            ADD_FAILURE() << "no answer for " << key;
            return app::CommandResult::err("no answer");
        }
        return answers_.at(key);
    }
    // Waits for an event of `batch` named `name` satisfying `also`; false after kPatience.
    bool wait_event(const std::string& batch, const std::string& name,
                    const std::function<bool(const json&)>& also = {}) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, kPatience, [&] { return find(batch, name, also); });
    }
    bool has_event(const std::string& batch, const std::string& name) {
        std::lock_guard lock(m_);
        return find(batch, name, {});
    }
    std::vector<Event> events_of(const std::string& batch) {
        std::lock_guard lock(m_);
        std::vector<Event> out;
        for (const auto& e : events_)
            if (e.payload.value("batch", "") == batch) out.push_back(e);
        return out;
    }

  private:
    bool find(const std::string& batch, const std::string& name,
              const std::function<bool(const json&)>& also) {
        for (const auto& e : events_)
            if (e.name == name && e.payload.value("batch", "") == batch && (!also || also(e.payload)))
                return true;
        return false;
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Event> events_;
    std::map<std::string, app::CommandResult> answers_;
};

// A photo-sized PNG and a crop_bulk over it that runs for minutes unless cancelled.
class Lanes : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(save_image(test::pattern(1600, 1200, Layout::Rgb8), photo, photo)); }
    std::string long_crop(const std::string& out, int count = 3000) const {
        json tasks = json::array();
        for (int i = 0; i < count; ++i)
            tasks.push_back({{"src_path", photo},
                             {"x1", 0},
                             {"y1", 0},
                             {"x2", 1200},
                             {"y2", 900},
                             {"save_path", out + "/" + std::to_string(i) + ".png"}});
        return json{{"tasks", tasks}, {"keepOriginal", false}, {"outputFolder", out}}.dump();
    }
    std::string crop_single(const std::string& save) const {
        json task{{"src_path", photo}, {"x1", 0}, {"y1", 0}, {"x2", 10}, {"y2", 10}, {"save_path", save}};
        return json{{"task", task}, {"keepOriginal", true}}.dump();
    }
    TempDir dir;
    const std::string photo = dir / "photo.png";
    Recorder rec;
};

TEST_F(Lanes, InfoAndThumbnailAnswerWhileALongBulkCommandRuns) {
    CommandRunner runner(rec.emit());
    runner.submit({"main", "crop_bulk", long_crop(dir / "out"), "long"}, rec.answer_to("bulk"));
    ASSERT_TRUE(rec.wait_event("long", app::kBatchStartedEvent));

    const std::string info_args = json{{"path", photo}}.dump();
    const std::string thumb_args = json{{"path", photo}, {"maxW", 64}, {"maxH", 64}}.dump();
    runner.submit({"main", "get_image_info", info_args, ""}, rec.answer_to("info"));
    runner.submit({"main", "get_image_thumbnail", thumb_args, ""}, rec.answer_to("thumb"));
    const auto info = rec.wait_answer("info");
    const auto thumb = rec.wait_answer("thumb");
    EXPECT_FALSE(rec.answered("bulk")) << "the batch ended before the window's commands were answered";

    // The answers are exactly what the commands answer on their own.
    ASSERT_EQ(info.kind, app::CommandResult::Kind::Value) << info.error;
    EXPECT_EQ(info.value, app::dispatch("get_image_info", info_args).value);
    EXPECT_EQ(info.value["width"], 1600);
    ASSERT_EQ(thumb.kind, app::CommandResult::Kind::Value) << thumb.error;
    EXPECT_EQ(thumb.value, app::dispatch("get_image_thumbnail", thumb_args).value);
    const Image small = test::decode_data_url(thumb.value.get<std::string>());
    EXPECT_EQ(small.width(), 64u);
    EXPECT_EQ(small.height(), 48u);

    ASSERT_TRUE(runner.cancel("main", "long"));
    const auto bulk = rec.wait_answer("bulk");
    ASSERT_EQ(bulk.kind, app::CommandResult::Kind::Value) << bulk.error;
    EXPECT_LT(bulk.value.get<int>(), 3000);
    // Every event of the batch names it, and its last report counts what the answer says.
    const auto events = rec.events_of("long");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, app::kBatchProgressEvent);
    EXPECT_EQ(events.back().payload["done"], bulk.value);
}

TEST_F(Lanes, AWaitingBatchIsCancelledWithoutStartingAndOnlyItself) {
    CommandRunner runner(rec.emit());
    runner.submit({"main", "crop_bulk", long_crop(dir / "a"), "a"}, rec.answer_to("a"));
    ASSERT_TRUE(rec.wait_event("a", app::kBatchStartedEvent));
    runner.submit({"main", "crop_bulk", long_crop(dir / "b", 5), "b"}, rec.answer_to("b"));
    runner.submit({"main", "crop_single", crop_single(dir / "c/one.png"), "c"}, rec.answer_to("c"));
    EXPECT_TRUE(rec.has_event("b", app::kBatchWaitingEvent));
    EXPECT_TRUE(rec.has_event("c", app::kBatchWaitingEvent));
    // An undo waits too: it must not take files back while a batch is writing them.
    runner.submit({"main", "undo_last_batch", "{}", "u"}, rec.answer_to("u"));
    EXPECT_TRUE(rec.has_event("u", app::kBatchWaitingEvent));
    ASSERT_TRUE(runner.cancel("main", "u"));
    EXPECT_EQ(rec.wait_answer("u").error, kNotStartedText);

    // Another window's Cancel, or an id never given, stops nothing.
    EXPECT_FALSE(runner.cancel("preview", "b"));
    EXPECT_FALSE(runner.cancel("main", "nothing"));

    ASSERT_TRUE(runner.cancel("main", "b"));
    ASSERT_TRUE(runner.cancel("main", "c"));
    const auto b = rec.wait_answer("b");
    const auto c = rec.wait_answer("c");
    EXPECT_FALSE(rec.answered("a")) << "cancelled waiting batches were answered only after the running one";
    ASSERT_EQ(b.kind, app::CommandResult::Kind::Value) << b.error;
    EXPECT_EQ(b.value, 0);
    ASSERT_EQ(c.kind, app::CommandResult::Kind::Error);
    EXPECT_EQ(c.error, kNotStartedText);
    for (const char* id : {"b", "c"}) {
        EXPECT_FALSE(rec.has_event(id, app::kBatchStartedEvent)) << id;
        EXPECT_FALSE(rec.has_event(id, app::kBatchProgressEvent)) << id;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "b"));
    EXPECT_FALSE(std::filesystem::exists(dir / "c"));

    // The running batch goes on: it still finishes images after the others were cancelled.
    int done_then = 0;
    for (const auto& e : rec.events_of("a"))
        if (e.name == app::kBatchProgressEvent) done_then = e.payload["done"];
    EXPECT_TRUE(
        rec.wait_event("a", app::kBatchProgressEvent, [&](const json& p) { return p["done"] > done_then; }));
    EXPECT_FALSE(rec.answered("a"));
    ASSERT_TRUE(runner.cancel("main", "a"));
    EXPECT_EQ(rec.wait_answer("a").kind, app::CommandResult::Kind::Value);
}

TEST_F(Lanes, BatchIdsAreTheWindowsOwnAndUnique) {
    CommandRunner runner(rec.emit());
    runner.submit({"main", "crop_bulk", long_crop(dir / "a"), "same"}, rec.answer_to("first"));
    runner.submit({"main", "crop_bulk", long_crop(dir / "b", 1), "same"}, rec.answer_to("again"));
    const auto again = rec.wait_answer("again");
    ASSERT_EQ(again.kind, app::CommandResult::Kind::Error);
    EXPECT_EQ(again.error, "A batch with the id 'same' is already running");
    // Too long an id is refused; another window may use the same id.
    runner.submit({"main", "crop_bulk", long_crop(dir / "c", 1), std::string(kMaxBatchIdLength + 1, 'x')},
                  rec.answer_to("long id"));
    EXPECT_EQ(rec.wait_answer("long id").kind, app::CommandResult::Kind::Error);
    runner.submit({"other", "crop_bulk", long_crop(dir / "d", 1), "same"}, rec.answer_to("other"));
    EXPECT_TRUE(rec.wait_event("same", app::kBatchWaitingEvent));
    // Without an id the runner names the batch itself, and its events carry that name.
    runner.submit({"other", "crop_single", crop_single(dir / "e.png"), ""}, rec.answer_to("unnamed"));
    runner.submit({"main", "crop_bulk", long_crop(dir / "f", 1), "waits"}, rec.answer_to("waits"));
    // A closing window cancels all its batches, running and waiting, and no other window's.
    const std::string main_window = "main";
    runner.cancel_every(&main_window);
    EXPECT_EQ(rec.wait_answer("waits").value, 0);
    EXPECT_EQ(rec.wait_answer("first").kind, app::CommandResult::Kind::Value);
    EXPECT_EQ(rec.wait_answer("other").value, 1);
    EXPECT_FALSE(rec.has_event("waits", app::kBatchStartedEvent));
    const auto single = rec.wait_answer("unnamed");
    ASSERT_EQ(single.kind, app::CommandResult::Kind::Value) << single.error;
    EXPECT_TRUE(test::file_exists(single.value.get<std::string>()));
    EXPECT_TRUE(rec.has_event("host-1", app::kBatchStartedEvent));
}

// ---- priorities, with a command table whose commands report the threads that ran them ----

struct ThreadSeen {
    pid_t tid;
    int niceness;
};

class Seen {
  public:
    void add() {
        const pid_t tid = current_thread_id();
        std::lock_guard lock(m_);
        all_.push_back({tid, thread_niceness(tid)});
    }
    std::vector<ThreadSeen> all() {
        std::lock_guard lock(m_);
        return all_;
    }
    std::size_t distinct_threads() {
        std::lock_guard lock(m_);
        std::set<pid_t> ids;
        for (const auto& s : all_) ids.insert(s.tid);
        return ids.size();
    }

  private:
    std::mutex m_;
    std::vector<ThreadSeen> all_;
};

// 100,000 failing tasks reach the page as a few grouped events sent with the progress reports: the first
// kListedFailures with their path and reason, in order, the rest as a count.
TEST(HostFailureEvents, AreGroupedWithTheProgressAndListedUpToABound) {
    constexpr std::uint64_t kTasks = 100'000;
    Recorder rec;
    CommandTable table;
    table.flags = [](std::string_view) { return unsigned{app::kWritesFiles | app::kBatch}; };
    table.dispatch = [](std::string_view, std::string_view, const BatchHooks& hooks) {
        BatchTracker tracker(hooks, kTasks);
        for (std::uint64_t i = 0; i < kTasks; ++i)
            tracker.finished("/p/" + std::to_string(i) + ".png",
                             std::unexpected("Is a directory (os error 21)"));
        return app::CommandResult::ok(tracker.finish());
    };
    CommandRunner runner(rec.emit(), table);
    runner.submit({"main", "fail_all", "{}", "many"}, rec.answer_to("many"));
    EXPECT_EQ(rec.wait_answer("many").value, 0);

    std::vector<json> listed;
    std::uint64_t more = 0, failure_events = 0, progress_events = 0;
    for (const auto& e : rec.events_of("many")) {
        if (e.name == app::kBatchProgressEvent) ++progress_events;
        if (e.name != app::kBatchFailureEvent) continue;
        ++failure_events;
        for (const json& f : e.payload.at("failures")) listed.push_back(f);
        more += e.payload.at("more").get<std::uint64_t>();
    }
    ASSERT_EQ(listed.size(), CommandRunner::kListedFailures);
    for (std::size_t i = 0; i < listed.size(); ++i)
        EXPECT_EQ(listed[i], (json{{"path", "/p/" + std::to_string(i) + ".png"},
                                   {"reason", "Is a directory (os error 21)"}}));
    EXPECT_EQ(more, kTasks - CommandRunner::kListedFailures);
    // One group at most per progress report: the reports' own throttle bounds them.
    EXPECT_LE(failure_events, progress_events);
    EXPECT_GE(failure_events, 1u);
}

// A single job's failure has no progress report to travel with: it is sent before the answer.
TEST(HostFailureEvents, ASingleJobsFailureIsSentBeforeItsAnswer) {
    Recorder rec;
    CommandTable table;
    table.flags = [](std::string_view) { return unsigned{app::kWritesFiles}; };
    table.dispatch = [](std::string_view, std::string_view, const BatchHooks& hooks) {
        hooks.on_failure({"/p/a.png", "No such file or directory (os error 2)"});
        return app::CommandResult::err("Failed to crop: /p/a.png");
    };
    CommandRunner runner(rec.emit(), table);
    runner.submit({"main", "one", "{}", "one"}, rec.answer_to("one"));
    rec.wait_answer("one");
    const auto events = rec.events_of("one");
    ASSERT_EQ(events.size(), 2u);  // started, then the failure
    EXPECT_EQ(
        events[1].payload,
        (json{{"batch", "one"},
              {"failures", {{{"path", "/p/a.png"}, {"reason", "No such file or directory (os error 2)"}}}},
              {"more", 0}}));
}

TEST(HostLanePriority, BatchWorkersAreLoweredAndTheInteractiveLaneIsNot) {
    Seen batch_seen, view_seen;
    std::mutex m;
    bool release = false;
    const bool several_cores = std::thread::hardware_concurrency() > 1;
    std::atomic<pid_t> batch_lane = 0, view_lane = 0;  // the lanes' own threads
    CommandTable table;
    table.flags = [](std::string_view name) { return name == "hold" ? unsigned{app::kWritesFiles} : 0u; };
    table.dispatch = [&](std::string_view name, std::string_view, const BatchHooks&) {
        if (name == "hold") {
            batch_lane = current_thread_id();
            // Short images on every thread of the pool until the test lets the batch end, so the pool's
            // workers come back between them and could be lent elsewhere. In the first round the first image
            // waits until another thread has joined.
            for (int round = 0;; ++round) {
                tbb::parallel_for(0, 64, [&](int i) {
                    batch_seen.add();
                    if (round == 0 && i == 0 && several_cores)
                        for (int k = 0; k < 10000 && batch_seen.distinct_threads() < 2; ++k)
                            std::this_thread::sleep_for(1ms);
                    std::this_thread::sleep_for(1ms);
                });
                std::lock_guard lock(m);
                if (release) break;
            }
        } else {
            view_lane = current_thread_id();
            tbb::parallel_for(0, 64, [&](int) {
                view_seen.add();
                std::this_thread::sleep_for(1ms);
            });
        }
        return app::CommandResult::ok(nullptr);
    };
    // The pool's workers are made here first, by a thread at normal priority: they inherit its niceness, so
    // it is the arena's lowering that must bring them down (as in the window, where previews come first).
    if (several_cores) {
        Seen warm;
        tbb::parallel_for(0, 64, [&](int i) {
            warm.add();
            if (i == 0)
                for (int k = 0; k < 10000 && warm.distinct_threads() < 2; ++k)
                    std::this_thread::sleep_for(1ms);
        });
        EXPECT_GE(warm.distinct_threads(), 2u);
    }
    Recorder rec;
    CommandRunner runner(rec.emit(), table);
    runner.submit({"main", "hold", "{}", "held"}, rec.answer_to("held"));
    ASSERT_TRUE(rec.wait_event("held", app::kBatchStartedEvent));
    for (int k = 0; k < 10000 && batch_seen.distinct_threads() < (several_cores ? 2u : 1u); ++k)
        std::this_thread::sleep_for(1ms);
    runner.submit({"main", "show", "{}", ""}, rec.answer_to("show"));
    rec.wait_answer("show");

    // Read back from the kernel: the threads that ran the batch, the lanes' own threads, and this thread.
    if (several_cores) {
        EXPECT_GE(batch_seen.distinct_threads(), 2u) << "no pool worker joined the batch";
    }
    for (const auto& s : batch_seen.all())
        EXPECT_EQ(s.niceness, batch_niceness()) << "batch thread " << s.tid;
    // While the batch runs, the window's command runs on the interactive lane's thread alone, unlowered.
    ASSERT_FALSE(view_seen.all().empty());
    EXPECT_EQ(view_seen.distinct_threads(), 1u);
    for (const auto& s : view_seen.all())
        EXPECT_EQ(s.niceness, process_niceness()) << "interactive thread " << s.tid;
    EXPECT_EQ(thread_niceness(batch_lane), batch_niceness());
    EXPECT_EQ(view_seen.all()[0].tid, view_lane);
    EXPECT_EQ(thread_niceness(view_lane), process_niceness());
    EXPECT_EQ(thread_niceness(current_thread_id()), process_niceness());
    {
        std::lock_guard lock(m);
        release = true;
    }
    rec.wait_answer("held");
    // Idle again, the interactive lane may take the pool's help, and its own thread stays as it was.
    runner.submit({"main", "show", "{}", ""}, rec.answer_to("show again"));
    rec.wait_answer("show again");
    EXPECT_EQ(thread_niceness(view_lane), process_niceness());
}

}  // namespace
}  // namespace vellumo::host
#endif
