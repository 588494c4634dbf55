// File-system helpers shared by loading, writing and listing. Failures read "<system message> (os error N)".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/image.hpp"

namespace vellumo {

// "No such file or directory (os error 2)"
std::string os_error_text(int err);

// Reads a regular file whole (max_bytes caps it; 0 = no cap). A folder, FIFO or device fails at once, never blocks.
Result<std::vector<std::uint8_t>> read_file(const std::string& path, std::uint64_t max_bytes = 0);

// Reads at most `limit` bytes from the start of a regular file; `whole` tells whether that was all of it.
Result<std::vector<std::uint8_t>> read_file_prefix(const std::string& path, std::size_t limit, bool& whole);

// How the final rename treats an existing file at the destination.
enum class Existing {
    Replace,  // replace it (atomically; fsync first so a crash never leaves a damaged file)
    Keep,     // never replace it: take the next free name by unique_path and try again
};

// Writes `bytes` to a temporary file in the destination folder, then renames it into place. A failure leaves
// any existing destination exactly as it was and removes the temporary file. Answers the path written, which
// differs from `path` only with Existing::Keep when a file appeared there meanwhile.
Result<std::string> write_file_atomic(const std::string& path, std::span<const std::uint8_t> bytes,
                                      Existing existing = Existing::Replace);

}  // namespace vellumo
