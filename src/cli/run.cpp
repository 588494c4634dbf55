#include "cli/run.hpp"

#include <unistd.h>

#include <tbb/global_control.h>
#include <chrono>
#include <cstdio>
#include <iostream>

#include "app/commands.hpp"
#include "cli/options.hpp"
#include "cli/report.hpp"
#include "cli/sources.hpp"
#include "cli/tasks.hpp"
#include "cli/terminal.hpp"
#include "ops/undo.hpp"

namespace vellumo::cli {
namespace {

FileReport failed_file(const std::string& src, const std::string& error,
                       std::optional<std::uint64_t> bytes_in) {
    FileReport r;
    r.src = src;
    r.error = error;
    r.bytes_in = bytes_in;
    return r;
}

// A file that went well: what was read or planned of it.
FileReport good_file(const std::string& src, std::optional<std::string> dst) {
    FileReport r;
    r.src = src;
    r.dst = std::move(dst);
    r.ok = true;
    r.bytes_in = file_bytes(src);
    return r;
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

int usage_error(std::string_view sub, const std::string& message) {
    std::fprintf(stderr, "vellumo-cmd %.*s: %s\nTry 'vellumo-cmd %.*s --help'.\n", int(sub.size()),
                 sub.data(), message.c_str(), int(sub.size()), sub.data());
    return 2;
}

// Files that are no readable image (or arguments that do not exist) are reported like failed files.
void report_problems(const Sources& found, Reporter& reporter) {
    for (const TaskFailure& p : found.problems) {
        reporter.failure_line(p);
        reporter.file(failed_file(p.path, p.reason, std::nullopt));
    }
}

int run_info(const Settings& s) {
    ProgressBar bar(false);
    Reporter reporter(s, bar);
    const auto start = Clock::now();
    const Sources found = collect_sources(s);
    report_problems(found, reporter);
    for (const Source& src : found.images) {
        const ImageInfo& i = src.info;
        FileReport r = good_file(i.path, std::nullopt);
        r.width = i.width;
        r.height = i.height;
        reporter.file(r);
        if (!s.json) std::printf("%s\t%u x %u\t%s\n", i.path.c_str(), i.width, i.height, i.file_size.c_str());
    }
    return reporter.finish(seconds_since(start), stop_signal());
}

// --dry-run: each source and the result it would get, planned as the bulk command plans names.
void run_dry(const Settings& s, std::vector<BulkCall>& calls, Reporter& reporter) {
    for (BulkCall& call : calls) {
        plan_destinations(call);
        for (std::size_t i = 0; i < call.sources.size(); ++i) {
            const std::string& dst = call.planned[i];
            reporter.file(good_file(call.sources[i], dst));
            if (!s.json) std::printf("%s -> %s\n", call.sources[i].c_str(), dst.c_str());
        }
    }
}

FileReport outcome_report(const TaskOutcome& t, std::optional<std::uint64_t> bytes_in) {
    if (!t.outcome) {
        FileReport r = failed_file(t.source, t.outcome.error(), bytes_in);
        r.ms = std::chrono::duration<double, std::milli>(t.took).count();
        return r;
    }
    FileReport r;
    r.src = t.source;
    r.bytes_in = bytes_in;
    r.ms = std::chrono::duration<double, std::milli>(t.took).count();
    r.ok = true;
    r.kept = t.outcome->kept;
    r.dst = t.outcome->path;
    r.bytes_out = file_bytes(t.outcome->path);
    // The result's size from its header, as the file now holds it (a PDF page has none to read).
    if (auto info = get_image_info(t.outcome->path)) r.width = info->width, r.height = info->height;
    return r;
}

// One bulk command call per output folder, their progress shown as one bar over all images.
void run_calls(std::vector<BulkCall>& calls, Reporter& reporter, ProgressBar& bar) {
    std::map<std::string, std::optional<std::uint64_t>> bytes_in;  // read first: in place, a source goes
    std::uint64_t total = 0;
    for (const BulkCall& c : calls) {
        total += c.sources.size();
        for (const std::string& src : c.sources) bytes_in[src] = file_bytes(src);
    }
    BatchProgress before;
    before.total = total;
    BatchHooks hooks;
    hooks.cancel = stop_flag();
    hooks.on_progress = [&](const BatchProgress& p) {
        bar.report({before.done + p.done, before.failed + p.failed, before.kept + p.kept, total, p.path});
    };
    hooks.on_failure = [&](const TaskFailure& f) { reporter.failure_line(f); };
    hooks.on_task = [&](const TaskOutcome& t) { reporter.file(outcome_report(t, bytes_in[t.source])); };
    for (const BulkCall& c : calls) {
        if (stop_signal()) break;
        const Tally at_start = reporter.tally();
        const auto r = app::dispatch(c.command, c.args.dump(), hooks);
        // A failure of the whole call (its output folder cannot be made): each of its files failed so.
        if (r.kind == app::CommandResult::Kind::Error)
            for (const std::string& src : c.sources) {
                reporter.failure_line({src, r.error});
                reporter.file(failed_file(src, r.error, bytes_in[src]));
            }
        const Tally& now = reporter.tally();
        before.done += now.done - at_start.done;
        before.failed += now.failed - at_start.failed;
        before.kept += now.kept - at_start.kept;
    }
}

// The watermark's size; an unreadable mark is wrong use, like a bad option value: nothing could be done.
Result<Size2> mark_size(const Settings& s) {
    if (s.subcommand != Subcommand::Watermark) return Size2{};
    auto info = get_image_info(s.mark);
    if (!info) return fail("cannot read the watermark " + s.mark + ": " + info.error());
    return Size2{double(info->width), double(info->height)};
}

int run_writer(const Settings& s) {
    const auto start = Clock::now();
    const auto mark = mark_size(s);
    if (!mark) return usage_error(subcommand_name(s.subcommand), mark.error());
    ProgressBar bar(::isatty(STDERR_FILENO) == 1);
    Reporter reporter(s, bar);
    std::optional<tbb::global_control> jobs;
    if (s.jobs) jobs.emplace(tbb::global_control::max_allowed_parallelism, s.jobs);
    // A batch a crash cut short is completed first, as before any command of the JSON door.
    if (!s.dry_run) recover_interrupted_batches();
    const Sources found = collect_sources(s);
    report_problems(found, reporter);
    auto calls = bulk_calls(s, found.images, *mark);
    if (s.dry_run)
        run_dry(s, calls, reporter);
    else
        run_calls(calls, reporter, bar);
    return reporter.finish(seconds_since(start), stop_signal());
}

// For the bash completion: the options of a subcommand, and the values of one that takes a choice.
int list_for_completion(std::span<const std::string> words) {
    const auto sub = words.size() >= 2 ? subcommand_from(words[1]) : std::nullopt;
    if (!sub) {
        for (std::string_view w : {"reduce", "crop", "watermark", "info"})
            std::printf("%.*s\n", int(w.size()), w.data());
        return words.size() >= 2 ? 2 : 0;
    }
    if (words[0] == "--list-options") {
        for (const Option& o : options())
            if (o.subcommands & bit_of(*sub)) std::printf("%.*s\n", int(o.name.size()), o.name.data());
        return 0;
    }
    const Option* o = words.size() >= 3 ? find_option(words[2], *sub) : nullptr;
    if (!o) return 2;
    for (char c : o->choices) std::putchar(c == '|' ? '\n' : c);
    if (!o->choices.empty()) std::putchar('\n');
    return 0;
}

}  // namespace

std::optional<int> run_command_line(std::span<const std::string> words) {
    if (words.empty()) return std::nullopt;
    if (words[0] == "--help" || words[0] == "-h") {
        std::fputs(help_text(std::nullopt).c_str(), stdout);
        return 0;
    }
    if (words[0] == "--list-options" || words[0] == "--list-values") return list_for_completion(words);
    const auto sub = subcommand_from(words[0]);
    if (!sub) return std::nullopt;
    auto settings = parse_command_line(*sub, words.subspan(1));
    if (!settings) return usage_error(words[0], settings.error());
    if (settings->help) {
        std::fputs(help_text(*sub).c_str(), stdout);
        return 0;
    }
    // Caught from the start: a signal while folders are listed stops the run cleanly too.
    catch_stop_signals();
    return *sub == Subcommand::Info ? run_info(*settings) : run_writer(*settings);
}

}  // namespace vellumo::cli
