// The text files the page reads and writes through the desktop's dialogs (the preset file): whole files of
// UTF-8 text, small, written so that a failure never leaves half a file.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.hpp"

namespace vellumo::host {

inline constexpr std::uint64_t kMaxTextFileBytes = 1024 * 1024;

// The file's text; a file over kMaxTextFileBytes or not UTF-8 is refused with a message saying so.
Result<std::string> read_text_file(const std::string& path);

// Writes `text` through a temporary file renamed into place (replacing a file there: the dialog asked).
Status write_text_file(const std::string& path, const std::string& text);

}  // namespace vellumo::host
