// Path parts and output names. Paths are strings in POSIX syntax ("/" separators).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "imaging/image.hpp"

namespace vellumo {

// Everything before the last component ("" for a bare name; "/" for "/a"); nullopt when there is none ("/",
// "").
std::optional<std::string> path_parent(std::string_view path);
// The last component; nullopt when the path ends in "/" or "..", or is "/" or "".
std::optional<std::string> path_file_name(std::string_view path);
// The file name without its last "." suffix; a name like ".bashrc" is all stem.
std::optional<std::string> path_stem(std::string_view path);
// The text after the last "." of the file name, without the dot; nullopt when there is none.
std::optional<std::string> path_extension(std::string_view path);

bool is_valid_utf8(std::string_view s);
// Replaces invalid UTF-8 sequences with U+FFFD.
std::string utf8_lossy(std::string_view s);
// ASCII lower-casing (extensions are compared this way).
std::string ascii_lower(std::string_view s);
// Full Unicode lower-casing of UTF-8 text.
std::string unicode_lower(std::string_view s);

// Creates the folders above a file path (0777 less the umask). Existing folders are fine.
Status ensure_parent(const std::string& path);
// Creates a folder and its missing parents.
Status create_dir_all(const std::string& path);

// A folder and a name joined by one "/" (an empty folder gives the name alone).
// Makes `folder`, which must lie below `base` (an existing folder), one level at a time, each level opened
// without following a symbolic link: a link planted in the tree fails this ("Too many levels of symbolic
// links (os error 40)") instead of leading the results out of `base`. A path with "." or ".." parts is
// refused.
Status create_dirs_below(const std::string& base, const std::string& folder);

std::string path_join(std::string_view folder, std::string_view name);

// The form in which two names of one folder are compared for a clash: letter case ignored (Unicode case
// folding, then NFC), since users copy these folders to case-insensitive disks and phones. Text that is not
// valid UTF-8 is folded in its ASCII letters only.
std::string name_key(std::string_view name);

// "IMG_1001.jpg", 2 -> "IMG_1001_2.jpg": `_N` appended to the stem, the stem's own digits never changed;
// "x.tar.gz" -> "x.tar_2.gz", "README" -> "README_2".
std::string numbered_name(std::string_view name, std::uint64_t n);

// The names of one folder, read once, plus those given out since. A name is taken when any entry (a dangling
// link too) has it in any letter case.
class FolderNames {
  public:
    // Reads the folder's entries (a folder that cannot be read holds none).
    explicit FolderNames(const std::string& folder);

    bool taken(std::string_view name) const { return keys_.contains(name_key(name)); }
    // The entry's own spelling when a name is taken by a file on disk in some letter case.
    const std::string* on_disk(std::string_view name) const;
    void take(std::string_view name) { keys_.insert(name_key(name)); }
    // The first free numbered_name of `name`, taken at once. Counting goes on from where the last call for
    // the same name stopped, so thousands of results of one name cost one pass, not one search each.
    std::string take_numbered(std::string_view name);

  private:
    std::unordered_map<std::string, std::string> disk_;  // name key -> the entry's name
    std::unordered_set<std::string> keys_;
    std::unordered_map<std::string, std::uint64_t> next_;  // name key -> the next number to try
};

// A path at which nothing exists in any letter case at the moment of the check: the wanted path itself, or
// its first free numbered_name.
std::string unique_path(const std::string& wanted);

}  // namespace vellumo
