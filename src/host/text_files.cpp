#include "host/text_files.hpp"

#include <span>

#include "imaging/io.hpp"
#include "imaging/paths.hpp"

namespace vellumo::host {

Result<std::string> read_text_file(const std::string& path) {
    // The size is asked before anything is read; a file that grew meanwhile is still read only to the limit
    // and one byte past it, which is enough to refuse it.
    auto file = ReadFile::open(path);
    if (!file) return fail(file.error());
    if (file->size() > kMaxTextFileBytes) return fail("The file is larger than 1 MB");
    auto bytes = file->read_at(0, kMaxTextFileBytes + 1);
    if (!bytes) return fail(bytes.error());
    if (bytes->size() > kMaxTextFileBytes) return fail("The file is larger than 1 MB");
    std::string text(bytes->begin(), bytes->end());
    if (!is_valid_utf8(text)) return fail("The file is not UTF-8 text");
    return text;
}

Status write_text_file(const std::string& path, const std::string& text) {
    auto written = write_file_atomic(
        path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), Existing::Replace);
    if (!written) return fail(written.error());
    return {};
}

}  // namespace vellumo::host
