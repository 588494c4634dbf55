/*
 * Counts each finished file's outcome, prints it as one JSON line when --json is on, and ends the
 * run with a summary and an exit status. Reporter::file and failure_line share one mutex, so
 * counting and printing from workers do not interleave. finish closes the progress bar, then
 * writes the summary from the tally.
 */
#include "cli/report.hpp"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <iostream>

namespace vellumo::cli {
namespace {

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json file_json(const FileReport& r) {
    nlohmann::ordered_json j;
    j["src"] = r.src;
    j["dst"] = or_null(r.dst);
    j["ok"] = r.ok;
    j["error"] = or_null(r.error);
    j["bytes_in"] = or_null(r.bytes_in);
    j["bytes_out"] = or_null(r.bytes_out);
    j["width"] = or_null(r.width);
    j["height"] = or_null(r.height);
    // Whole and tenths of a millisecond are all a reader can use.
    j["ms"] = r.ms ? nlohmann::ordered_json(std::round(*r.ms * 10) / 10) : nlohmann::ordered_json(nullptr);
    // Other lines have no kept field at all.
    if (r.kept) j["kept"] = true;
    return j;
}

std::string_view verb_of(Subcommand s) {
    switch (s) {
        case Subcommand::Reduce:
            return "reduced";
        case Subcommand::Crop:
            return "cropped";
        case Subcommand::Watermark:
            return "watermarked";
        // Info leaves the switch and reads as "read".
        case Subcommand::Info:
            break;
    }
    return "read";
}

std::optional<std::uint64_t> file_bytes(const std::string& path) {
    struct stat st {};
    // A missing path, or anything but a regular file such as a folder, gives nullopt, which prints
    // as null.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

std::string summary_line(std::string_view verb, const Tally& t, double seconds) {
    std::string line = std::to_string(t.done) + " " + std::string(verb);
    // kept counts files already in done: 14 done with 2 kept reads "14 reduced (2 kept as they
    // were), 1 failed, 0.82 s"; one kept file takes the singular.
    if (t.kept)
        line += " (" + std::to_string(t.kept) + (t.kept == 1 ? " kept as it was)" : " kept as they were)");
    char time[32];
    std::snprintf(time, sizeof time, "%.2f s", seconds);
    return line + ", " + std::to_string(t.failed) + " failed, " + time;
}

void Reporter::file(const FileReport& r) {
    std::lock_guard lock(mutex_);
    if (r.ok) {
        ++tally_.done;
        // kept is counted only for successful files, so it never exceeds done.
        if (r.kept) ++tally_.kept;
    } else {
        ++tally_.failed;
    }
    if (!settings_.json) return;
    // A line at a time and flushed: a reader following the run sees each file as it finishes.
    std::cout << file_json(r).dump() << "\n" << std::flush;
}

void Reporter::failure_line(const TaskFailure& f) {
    std::lock_guard lock(mutex_);
    bar_.failure(f);
}

int Reporter::finish(double seconds, int stopped_by) {
    bar_.end();
    const std::string_view verb = settings_.dry_run ? "planned" : verb_of(settings_.subcommand);
    if (settings_.json) {
        nlohmann::ordered_json s;
        // The count's key is the verb itself, as in
        // {"summary":{"reduced":14,"failed":1,"kept":2,...}}, and kept appears only for reduce.
        s[std::string(verb)] = tally_.done;
        s["failed"] = tally_.failed;
        if (settings_.subcommand == Subcommand::Reduce) s["kept"] = tally_.kept;
        s["seconds"] = std::round(seconds * 1000) / 1000;
        s["cancelled"] = stopped_by != 0;
        if (settings_.dry_run) s["dry_run"] = true;
        std::cout << nlohmann::ordered_json{{"summary", s}}.dump() << "\n" << std::flush;
    } else {
        const std::string line = (stopped_by ? "Cancelled: " : "") + summary_line(verb, tally_, seconds);
        // The summary goes with the failure lines when standard output carries the dry run's plan or info.
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    // A stop by signal outranks failures, so SIGINT (2) gives 130; otherwise any failed file gives
    // 1.
    if (stopped_by) return 128 + stopped_by;
    return tally_.failed ? 1 : 0;
}

}  // namespace vellumo::cli
