// The update manifest a release publishes at the update endpoints:
//   {"version": "1.2.0", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<minisign signature>"}, ...}}
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vellumo::update {

// What a check offers: the published version and where its package for this build's target is.
struct Update {
    std::string version;
    std::string url;
    std::string signature;  // the signature file's text, or that text in Base64
};

// The running build's target, the key of `platforms` it takes its package from: "<os>-<processor>",
// "linux-x86_64" on a 64-bit PC running Linux.
std::string_view build_target();

// Reads a manifest. An error means no usable manifest (not JSON, no valid `version`, a malformed entry for
// our target): the next endpoint is asked. Otherwise the answer is the update, or nullopt when the published
// version is not newer than `current` or has no package for `target`.
Result<std::optional<Update>> read_manifest(std::string_view text, std::string_view current,
                                            std::string_view target);

}  // namespace vellumo::update
