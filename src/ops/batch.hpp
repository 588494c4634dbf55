// The single and bulk command patterns shared by crop, watermark and reduce.
#pragma once

#include <tbb/parallel_for.h>

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/image.hpp"
#include "imaging/io.hpp"
#include "imaging/metadata.hpp"
#include "imaging/paths.hpp"
#include "ops/originals.hpp"
#include "ops/output_names.hpp"
#include "ops/progress.hpp"
#include "ops/tasks.hpp"

namespace vellumo {

// A single job cancelled while it waited to start.
inline constexpr std::string_view kNotStartedText = "Cancelled: nothing was written";

// The wanted output of every task, in task order.
template <class Task>
std::vector<WantedOutput> wanted_outputs(std::span<const Task> tasks) {
    std::vector<WantedOutput> out;
    out.reserve(tasks.size());
    for (const Task& t : tasks) out.push_back({source_path(t), t.save_path});
    return out;
}

// Before the tasks run: the names are decided in task order (plan_destinations), and temporary files that
// killed jobs left in the destination folders go.
template <class Task>
std::vector<Destination> prepare_destinations(std::span<const Task> tasks, bool keep_original) {
    auto destinations = plan_destinations(wanted_outputs(tasks), keep_original);
    std::set<std::string> folders;
    for (const Destination& d : destinations) folders.insert(path_parent(d.path).value_or(""));
    for (const std::string& f : folders) remove_stale_temporaries(f);
    return destinations;
}

// Job: Result<std::string> (const Task&, Existing) — writes the task's result to task.save_path and answers
// the path written, or why it failed; metadata it left out of the result is reported like a failure. A
// cancelled batch starts no further task; tasks already running finish (every write is atomic, so the folder
// holds only whole files) and the answer counts what was written. Cancelled before it starts, it reports and
// answers 0 and leaves no trace, not even the output folder.
template <class Task, class Job>
Result<std::uint64_t> run_bulk(const std::vector<Task>& tasks, OutputRule rule,
                               const std::string& output_folder, Job job, const BatchHooks& hooks = {}) {
    if (cancel_requested(hooks)) return BatchTracker(hooks, tasks.size()).finish();
    if (!output_folder.empty())
        if (auto made = create_dir_all(output_folder); !made) return std::unexpected(made.error());

    const auto destinations = prepare_destinations(std::span(tasks), rule.keep_original);
    OriginalsKeeper keeper(rule);
    BatchTracker tracker(hooks, tasks.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, tasks.size(), 1),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i != r.end(); ++i) {
                              if (tracker.cancelled()) return;
                              Task copy = tasks[i];
                              copy.save_path = destinations[i].path;
                              auto written = keeper.run(i, destinations[i], source_path(tasks[i]),
                                                        [&](Existing e) { return job(copy, e); });
                              tracker.finished(source_path(tasks[i]), written, take_metadata_notes());
                          }
                      });
    keeper.finish();
    return tracker.finish();
}

// The answer's failure text stays the operation's own; why the job failed goes to hooks.on_failure. Cancelled
// before it starts, it writes nothing and answers kNotStartedText.
template <class Task, class Job>
Result<std::string> run_single(const Task& task, OutputRule rule, const std::string& failure_text, Job job,
                               const BatchHooks& hooks = {}) {
    if (cancel_requested(hooks)) return fail(std::string(kNotStartedText));
    if (rule.keep_original)
        if (auto made = ensure_parent(task.save_path); !made) return std::unexpected(made.error());
    const auto destination = prepare_destinations(std::span(&task, 1), rule.keep_original).front();
    OriginalsKeeper keeper(rule);
    Task copy = task;
    copy.save_path = destination.path;
    auto written = keeper.run(0, destination, source_path(task), [&](Existing e) { return job(copy, e); });
    keeper.finish();
    const auto notes = take_metadata_notes();
    if (!written) {
        if (hooks.on_failure) hooks.on_failure({source_path(task), written.error()});
        return fail(failure_text);
    }
    // Written, with metadata left out: the failure list says what and why.
    if (hooks.on_failure)
        for (const std::string& note : notes) hooks.on_failure({source_path(task), note});
    return *written;
}

}  // namespace vellumo
