#include "ops/output_names.hpp"

#include <map>
#include <optional>
#include <unordered_set>

#include "imaging/paths.hpp"

namespace vellumo {
namespace {

struct Split {
    std::string folder;
    std::string name;
};

std::optional<Split> split(const std::string& path) {
    auto name = path_file_name(path);
    if (!name) return std::nullopt;
    return Split{path_parent(path).value_or(""), std::move(*name)};
}

// One key per file whatever the letter case of its name: the folder as written, and the folded name.
std::string path_key(const Split& s) {
    return s.folder + '\0' + name_key(s.name);
}

class Planner {
  public:
    Planner(std::span<const WantedOutput> wanted, bool keep_original) : keep_original_(keep_original) {
        for (const WantedOutput& w : wanted)
            if (auto s = split(w.source)) sources_.insert(path_key(*s));
    }

    Destination plan(const WantedOutput& w) {
        auto want = split(w.save_path);
        // Without a file name there is nothing to choose; the write itself refuses such a path.
        if (!want) return {w.save_path, keep_original_ ? Existing::Keep : Existing::Replace};
        FolderNames& names = folder(want->folder);
        const std::string key = path_key(*want);
        const auto source = split(w.source);
        const bool own_source = source && path_key(*source) == key;
        const bool free_of_tasks = !given_.contains(key) && (own_source || !sources_.contains(key));

        Destination d{w.save_path, Existing::Keep};
        if (free_of_tasks && own_source && !keep_original_) {
            d = {w.source, Existing::Replace};
        } else if (free_of_tasks && !names.taken(want->name)) {
            // Nothing has the name: the final rename still refuses a file that appears meanwhile.
        } else if (free_of_tasks && !keep_original_ && replaceable(names, want->name)) {
            d.existing = Existing::Replace;
        } else {
            d.path = path_join(want->folder, names.take_numbered(want->name));
        }
        const auto chosen = split(d.path);
        given_.insert(path_key(*chosen));
        names.take(chosen->name);
        return d;
    }

  private:
    FolderNames& folder(const std::string& path) {
        auto it = folders_.find(path);
        if (it == folders_.end()) it = folders_.emplace(path, FolderNames(path)).first;
        return it->second;
    }

    // A file of exactly that spelling (one differing in case only is another picture: it keeps its name).
    static bool replaceable(const FolderNames& names, const std::string& name) {
        const std::string* on_disk = names.on_disk(name);
        return on_disk && *on_disk == name;
    }

    bool keep_original_;
    std::unordered_set<std::string> sources_;
    std::unordered_set<std::string> given_;
    std::map<std::string, FolderNames> folders_;
};

}  // namespace

std::vector<Destination> plan_destinations(std::span<const WantedOutput> wanted, bool keep_original) {
    Planner planner(wanted, keep_original);
    std::vector<Destination> out;
    out.reserve(wanted.size());
    for (const WantedOutput& w : wanted) out.push_back(planner.plan(w));
    return out;
}

}  // namespace vellumo
