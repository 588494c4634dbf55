// What a subcommand tells: per file (a failure line, or with --json one object on standard output as each
// file finishes) and a summary at the end ("14 reduced, 1 failed, 0.82 s", or the summary object).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "cli/options.hpp"
#include "cli/terminal.hpp"

namespace vellumo::cli {

// One file's line of --json: {src, dst, ok, error, bytes_in, bytes_out, width, height, ms}, and `kept` for a
// reduce that wrote the source's own bytes. Missing facts are null.
struct FileReport {
    std::string src;
    std::optional<std::string> dst;
    bool ok = false;
    std::optional<std::string> error;
    std::optional<std::uint64_t> bytes_in;
    std::optional<std::uint64_t> bytes_out;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<double> ms;
    bool kept = false;
};
nlohmann::ordered_json file_json(const FileReport& r);

// "reduced", "cropped", "watermarked".
std::string_view verb_of(Subcommand s);

// The file's size in bytes, if it can be read.
std::optional<std::uint64_t> file_bytes(const std::string& path);

struct Tally {
    std::uint64_t done = 0;
    std::uint64_t failed = 0;
    std::uint64_t kept = 0;
};

// "14 reduced, 1 failed, 0.82 s"; with kept sources "14 reduced (2 kept as they were), ...".
std::string summary_line(std::string_view verb, const Tally& t, double seconds);

// Collects and prints the reports of one run. Called from worker threads, one at a time.
class Reporter {
  public:
    Reporter(const Settings& s, ProgressBar& bar) : settings_(s), bar_(bar) {}

    // A file that is done (or failed, or could not be read in the first place).
    void file(const FileReport& r);
    // A line for standard error, above the bar: a failure's reason or metadata left out.
    void failure_line(const TaskFailure& f);
    // The summary; answers the exit status (0, 1, or 128 + the signal that stopped the run).
    int finish(double seconds, int stopped_by);
    const Tally& tally() const { return tally_; }

  private:
    const Settings& settings_;
    ProgressBar& bar_;
    std::mutex mutex_;
    Tally tally_;
};

}  // namespace vellumo::cli
