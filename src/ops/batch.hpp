// The single and bulk command patterns shared by crop, watermark and reduce.
#pragma once

#include <tbb/parallel_for.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/image.hpp"
#include "imaging/io.hpp"
#include "imaging/paths.hpp"
#include "ops/progress.hpp"
#include "ops/tasks.hpp"

namespace vellumo {

// A single job cancelled while it waited to start.
inline constexpr std::string_view kNotStartedText = "Cancelled: nothing was written";

// Where a task's result goes: its save_path unchanged, or (keeping originals) the free variant unique_path
// finds. With originals kept the job's final rename never replaces a file either (Existing::Keep), so tasks
// of one batch that want the same name, or a file that appears meanwhile, still end up under distinct names.
inline std::string output_path(const std::string& save_path, bool keep_original) {
    return keep_original ? unique_path(save_path) : save_path;
}

// Job: Result<std::string> (const Task&, Existing) — writes the task's result to task.save_path and answers
// the path written, or why it failed. A cancelled batch starts no further task; tasks already running finish
// (every write is atomic, so the folder holds only whole files) and the answer counts what was written.
// Cancelled before it starts, it reports and answers 0 and leaves no trace, not even the output folder.
template <class Task, class Job>
Result<std::uint64_t> run_bulk(const std::vector<Task>& tasks, bool keep_original,
                               const std::string& output_folder, Job job, const BatchHooks& hooks = {}) {
    if (cancel_requested(hooks)) return BatchTracker(hooks, tasks.size()).finish();
    if (!output_folder.empty())
        if (auto made = create_dir_all(output_folder); !made) return std::unexpected(made.error());

    const Existing existing = keep_original ? Existing::Keep : Existing::Replace;
    BatchTracker tracker(hooks, tasks.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, tasks.size(), 1),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i != r.end(); ++i) {
                              if (tracker.cancelled()) return;
                              Task copy = tasks[i];
                              copy.save_path = output_path(tasks[i].save_path, keep_original);
                              tracker.finished(source_path(tasks[i]), job(copy, existing));
                          }
                      });
    return tracker.finish();
}

// The answer's failure text stays the operation's own; why the job failed goes to hooks.on_failure. Cancelled
// before it starts, it writes nothing and answers kNotStartedText.
template <class Task, class Job>
Result<std::string> run_single(const Task& task, bool keep_original, const std::string& failure_text, Job job,
                               const BatchHooks& hooks = {}) {
    if (cancel_requested(hooks)) return fail(std::string(kNotStartedText));
    if (keep_original)
        if (auto made = ensure_parent(task.save_path); !made) return std::unexpected(made.error());
    Task copy = task;
    copy.save_path = output_path(task.save_path, keep_original);
    auto written = job(copy, keep_original ? Existing::Keep : Existing::Replace);
    if (!written) {
        if (hooks.on_failure) hooks.on_failure({source_path(task), written.error()});
        return fail(failure_text);
    }
    return *written;
}

}  // namespace vellumo
