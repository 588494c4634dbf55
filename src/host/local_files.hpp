// The rules of the local-file scheme: which paths it may serve, their content types, and Range requests.
#pragma once

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace vellumo::host {

// Content type of an image file by extension; nullopt when the extension is not one the page may show.
std::optional<std::string_view> image_content_type(std::string_view path);

// Paths that reached the page through the user's own actions (dialog choice, drop, folder listing, image
// information). The scheme serves nothing else, so a script cannot read an arbitrary file by naming it.
// Shared by the command thread and the main thread.
class FileAllowList {
  public:
    // Admits `path` when it names an image by its extension; answers whether it was admitted.
    bool admit(const std::string& path);
    bool allows(const std::string& path) const;
    // Admits the paths inside a command's answer: a string (the dialog), an object with "path" (image
    // information) or an array of such objects (folder listing). Other commands' answers are not looked at.
    void admit_from_answer(std::string_view command, const nlohmann::json& value);

  private:
    mutable std::mutex mutex_;
    std::unordered_set<std::string> paths_;
};

struct ByteRange {
    std::uint64_t first;
    std::uint64_t last;  // inclusive
};

enum class RangeKind { None, Satisfiable, Unsatisfiable };

struct RangeRequest {
    RangeKind kind = RangeKind::None;
    ByteRange range{};
};

// Parses one "bytes=" range against a file of `size` bytes ("bytes=0-99", "bytes=100-", "bytes=-500"). A
// header we do not understand (several ranges, other units) is treated as absent, so the whole file is sent.
RangeRequest parse_range(std::string_view header, std::uint64_t size);

}  // namespace vellumo::host
