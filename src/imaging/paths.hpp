// Path parts and output names. Paths are strings in POSIX syntax ("/" separators).
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

// A path at which nothing exists at the moment of the check: the wanted path itself, or a variant of its
// stem.
std::string unique_path(const std::string& wanted);

}  // namespace vellumo
