// Semantic versions (MAJOR.MINOR.PATCH[-PRE.RELEASE][+BUILD]) and their precedence: the update check offers a
// published version only when it is strictly newer than ours.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumo::update {

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // pre-release identifiers; empty for a release
    // Build metadata is dropped: it never takes part in precedence.
};

// Answers nullopt for anything that is not a valid semantic version: a leading "v", leading zeros in a
// number, empty identifiers, missing parts, characters outside [0-9A-Za-z-].
std::optional<Version> parse_version(std::string_view text);

// Precedence: numbers compared numerically, a pre-release before its release, pre-release identifiers one by
// one (numeric below alphanumeric, numbers by value, text in ASCII order, a shorter list first when equal).
std::strong_ordering compare(const Version& a, const Version& b);

// Whether `candidate` is a valid version strictly newer than `current` (false when either is invalid).
bool is_newer(std::string_view candidate, std::string_view current);

}  // namespace vellumo::update
