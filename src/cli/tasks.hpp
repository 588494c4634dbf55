// The task records a subcommand sends to the bulk commands: one per image, grouped by output folder (a bulk
// command takes one), with the arguments of each command call.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/options.hpp"
#include "cli/sources.hpp"
#include "ops/output_names.hpp"

namespace vellumo::cli {

// One bulk command call: its name, its JSON arguments, and where each of its tasks would write (the same
// free-name planning the command does; --dry-run prints it).
struct BulkCall {
    std::string command;  // "reduce_bulk", "crop_bulk", "merge_bulk"
    nlohmann::ordered_json args;
    std::vector<std::string> sources;
    std::vector<std::string> planned;  // filled by plan_destinations()
};

// The calls for `images`, in the order their output folders first appear. `mark` is the watermark's size.
std::vector<BulkCall> bulk_calls(const Settings& s, const std::vector<Source>& images, Size2 mark = {});

// The result path each task of `call` would get if run now.
void plan_destinations(BulkCall& call);

}  // namespace vellumo::cli
