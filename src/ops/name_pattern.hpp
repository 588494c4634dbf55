// Result names from a pattern: literal text and the fields {name}, {n}, {w}, {h}, {date}. The expansion is
// made safe for a file name here, in one place, so no pattern can lead a result out of its folder.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"

namespace vellumo {

// Which fields a pattern uses, so the costly ones (the result size needs the source's header, the date its
// EXIF block) are read only when asked for.
struct PatternFields {
    bool size = false;  // {w} or {h}
    bool date = false;  // {date}
};

// Checks a pattern: a `{` must open one of the five fields and be closed; anything else is literal text.
// The error names the problem ("unknown field `{x}` in the file-name pattern").
Result<PatternFields> check_name_pattern(std::string_view pattern);

// What the fields stand for, for one task.
struct NameFields {
    std::string name;         // {name}: the source's stem
    std::uint64_t n = 1;      // {n}: the task's place in the command's list, from 1
    std::uint64_t count = 1;  // tasks in the list: {n} is zero-padded to its width
    std::uint32_t w = 0;      // {w}, {h}: the result's size
    std::uint32_t h = 0;
    std::string date;  // {date}: YYYY-MM-DD
};

// The stem a checked pattern gives: path separators, control characters and NUL become "_", leading dots
// become "_" (so neither "." nor ".." nor a hidden file can come out), text that is not UTF-8 is mended, and
// the stem is cut (at a character boundary) to leave room in a file name for `ext_bytes` of extension and a
// free-name number. An empty expansion gives the source's stem.
std::string expand_name_pattern(std::string_view pattern, const NameFields& f, std::size_t ext_bytes);

// `save_path` with its stem replaced by `stem`; its folder and extension (the output format's) stay.
std::string with_stem(const std::string& save_path, const std::string& stem);

// The day a photo was taken, YYYY-MM-DD: its EXIF capture date (DateTimeOriginal, else DateTime), else the
// file's modification date in local time; "" when neither can be read.
std::string capture_date(const std::string& path);

}  // namespace vellumo
