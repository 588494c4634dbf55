// The single and bulk command patterns shared by crop, watermark and reduce.
#pragma once

#include <tbb/parallel_for.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "imaging/image.hpp"
#include "imaging/io.hpp"
#include "imaging/paths.hpp"
#include "ops/name_pattern.hpp"
#include "ops/originals.hpp"
#include "ops/output_names.hpp"
#include "ops/progress.hpp"
#include "ops/tasks.hpp"

namespace vellumo {

// A single job cancelled while it waited to start.
inline constexpr std::string_view kNotStartedText = "Cancelled: nothing was written";

// Where a task wants its result: the page's save path, or with a name pattern that path's folder and
// extension around the pattern's stem. `n` counts from 1 in the command's list of `count` tasks (the back
// end numbers the list: a single command's task is 1 of 1).
template <class Task>
std::string patterned_save_path(const Task& t, std::uint64_t n, std::uint64_t count) {
    const std::string& pattern = t.file.name_pattern;
    if (pattern.empty()) return t.save_path;
    const auto used = check_name_pattern(pattern);  // decoding refused a bad one already
    if (!used) return t.save_path;
    NameFields f;
    f.name = path_stem(source_path(t)).value_or("");
    f.n = n;
    f.count = count;
    if (used->size)
        if (const auto size = result_size(t)) std::tie(f.w, f.h) = *size;
    if (used->date) f.date = capture_date(source_path(t));
    const std::size_t ext_bytes = path_extension(t.save_path).value_or("").size();
    return with_stem(t.save_path, expand_name_pattern(pattern, f, ext_bytes));
}

// The wanted output of every task, in task order.
template <class Task>
std::vector<WantedOutput> wanted_outputs(std::span<const Task> tasks) {
    std::vector<WantedOutput> out;
    out.reserve(tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i)
        out.push_back({source_path(tasks[i]), patterned_save_path(tasks[i], i + 1, tasks.size())});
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

// The folders of a tree of results (`rds_pics/2024/May/`) below the output folder, made before the tasks
// run with no symbolic link followed on the way down; one status per task. A result outside the output
// folder has its folder made by the write, as always.
inline std::vector<Status> make_result_folders(const std::vector<Destination>& destinations,
                                               const std::string& output_folder) {
    std::vector<Status> out(destinations.size());
    if (output_folder.empty()) return out;
    std::map<std::string, Status> made;
    for (std::size_t i = 0; i < destinations.size(); ++i) {
        const std::string folder = path_parent(destinations[i].path).value_or("");
        if (folder == output_folder || !folder.starts_with(output_folder + "/")) continue;
        auto it = made.find(folder);
        if (it == made.end()) it = made.emplace(folder, create_dirs_below(output_folder, folder)).first;
        out[i] = it->second;
    }
    return out;
}

// The write of one task: `job` for `task` (its save path the destination's), and with keep_dates the source's
// modification time on the result after the atomic write. The time is read before anything happens, since
// replacing the source in place (or moving it to the Trash) would lose it; a result that cannot take it is
// still whole, so that is no failure.
template <class Task, class Job>
auto dated_write(const Task& task, Job& job) {
    const auto mtime = task.file.keep_dates ? file_mtime(source_path(task)) : std::nullopt;
    return [&task, &job, mtime](Existing e) {
        Result<Written> w = as_written(job(task, e));
        if (w && mtime) (void)set_file_mtime(w->path, *mtime);
        return w;
    };
}

// Job: Result<std::string> or Result<Written> (const Task&, Existing) — writes the task's result to
// task.save_path and answers the path written, or why it failed; metadata it left out of the result is
// reported like a failure. A cancelled batch starts no further task; tasks already running finish (every
// write is atomic, so the folder holds only whole files) and the answer counts what was written. Cancelled
// before it starts, it reports and answers 0 and leaves no trace, not even the output folder.
template <class Task, class Job>
Result<std::uint64_t> run_bulk(const std::vector<Task>& tasks, OutputRule rule,
                               const std::string& output_folder, Job job, const BatchHooks& hooks = {}) {
    if (cancel_requested(hooks)) return BatchTracker(hooks, tasks.size()).finish();
    if (!output_folder.empty())
        if (auto made = create_dir_all(output_folder); !made) return std::unexpected(made.error());

    const auto destinations = prepare_destinations(std::span(tasks), rule.keep_original);
    const auto folders = make_result_folders(destinations, output_folder);
    OriginalsKeeper keeper(rule);
    BatchTracker tracker(hooks, tasks.size());
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, tasks.size(), 1), [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) {
                if (tracker.cancelled()) return;
                if (const Status& made = folders[i]; !made) {
                    tracker.finished(source_path(tasks[i]), std::unexpected(made.error()));
                    continue;
                }
                Task copy = tasks[i];
                copy.save_path = destinations[i].path;
                const auto started = std::chrono::steady_clock::now();
                auto written = keeper.run(i, destinations[i], source_path(tasks[i]), dated_write(copy, job));
                tracker.finished(source_path(tasks[i]), written, std::chrono::steady_clock::now() - started);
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
    auto written = keeper.run(0, destination, source_path(task), dated_write(copy, job));
    keeper.finish();
    if (!written) {
        if (hooks.on_failure) hooks.on_failure({source_path(task), written.error()});
        return fail(failure_text);
    }
    // Written, with metadata left out: the failure list says what and why.
    if (hooks.on_failure)
        for (const std::string& note : written->notes) hooks.on_failure({source_path(task), note});
    return written->path;
}

}  // namespace vellumo
