// The images a subcommand's PATH arguments name, each with the folder its result goes to.
#pragma once

#include <string>
#include <vector>

#include "cli/options.hpp"
#include "ops/folders.hpp"
#include "ops/progress.hpp"

namespace vellumo::cli {

struct Source {
    ImageInfo info;             // path, name, size (upright ones with --upright), file size
    std::string output_folder;  // where its result goes: -o DIR, a sub-folder, or "" in place
    std::string relative;       // its path below output_folder: "IMG_1.jpg", or "2024/May/IMG_1.jpg"
};

struct Sources {
    std::vector<Source> images;         // in argument order, each file once
    std::vector<TaskFailure> problems;  // arguments or files that are no readable image
};

// The window's sub-folder for a subcommand's results: "rds_pics", "crp_pics", "mrg_pics" ("" for info).
std::string_view sub_folder(Subcommand s);

// A file argument goes to -o DIR as its name, or with its folders when given as a relative path below the
// working directory ("2024/a.jpg", no ".."), so shards of a file list keep their tree; a folder argument's
// images keep their path below it.
Sources collect_sources(const Settings& s);

}  // namespace vellumo::cli
