// The output names of one command, decided in task order before any task runs, so the same inputs always
// give the same names and no two tasks ever pick one name.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "imaging/io.hpp"

namespace vellumo {

struct WantedOutput {
    std::string source;     // the task's source image
    std::string save_path;  // where the page wants its result
};

struct Destination {
    std::string path;
    Existing existing;  // Replace only where the task is meant to replace the file at `path`
};

// Names are compared without regard to letter case (name_key), and each folder is read once. A name is taken
// when a file has it, an earlier task was given it, or it is another task's source. A task whose wanted name
// is taken gets the first free numbered name (`IMG_1001_1.jpg`, `IMG_1001_2.jpg`, ...), written without
// replacing anything.
//   keep_original: every result goes to a name nothing has.
//   replacing: a task whose wanted name is its own source (in any letter case) replaces the source under the
//   source's own spelling; a wanted name that an unrelated file has in exactly that spelling replaces that
//   file; a result never replaces another task's source or another task's result.
std::vector<Destination> plan_destinations(std::span<const WantedOutput> wanted, bool keep_original);

}  // namespace vellumo
