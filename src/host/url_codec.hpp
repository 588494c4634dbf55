// Local-file URLs: a path becomes "vellumo-file://localhost" + the path with each segment percent-encoded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellumo::host {

inline constexpr std::string_view kAppScheme = "vellumo";
inline constexpr std::string_view kAppOrigin = "vellumo://app";
inline constexpr std::string_view kFileScheme = "vellumo-file";
inline constexpr std::string_view kFilePrefix = "vellumo-file://localhost";

// Encodes every byte outside A-Z a-z 0-9 - . _ ~ (and keeps "/" between segments).
std::string percent_encode_path(std::string_view path);

// Decodes %XX escapes; nullopt for a malformed escape or an encoded NUL.
std::optional<std::string> percent_decode(std::string_view text);

std::string file_url_for(std::string_view path);

// The local path of a local-file URL: query ("?v=3", the page's reload counter) and fragment ignored. nullopt
// when the URL is not one of ours or the path is not absolute after decoding.
std::optional<std::string> path_from_file_url(std::string_view url);

// The screen side a canvas asks a local-file URL's picture to fit ("?v=3&fit=2560"): a whole number from
// kFitSideMin to kFitSideMax; nullopt when the query holds no such number (the file is then served as it is).
inline constexpr std::uint32_t kFitSideMin = 256;
inline constexpr std::uint32_t kFitSideMax = 16384;
std::optional<std::uint32_t> fit_side_from_file_url(std::string_view url);

// The path part of an app-scheme URL ("vellumo://app/preview?x" → "/preview"), query and fragment removed.
std::string app_url_path(std::string_view url);

}  // namespace vellumo::host
