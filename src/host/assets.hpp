// The page's files compiled into the executable (Brotli-compressed) and the rule that maps a request to one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace vellumo::host {

struct Asset {
    std::string_view path;  // absolute within the page: "/index.html", "/assets/index-1a2b.js"
    const std::uint8_t* data;
    std::size_t size;  // compressed bytes
};

// The table the build generates from ui/dist (sorted by path).
std::span<const Asset> embedded_assets();

// Lookup rule: one trailing "/" dropped, percent-escapes decoded, empty means index.html; a path not in the
// table is answered by path + ".html" when that exists, else by index.html. Answers nullptr only when the
// table has no index.html at all. `request_path` is the URL path, query and fragment already removed.
const Asset* find_asset(std::span<const Asset> table, std::string_view request_path);

// Content type by file extension, with a charset for text types (scripts read it from the response).
std::string_view content_type_for(std::string_view path);

Result<std::vector<std::uint8_t>> decompress(const Asset& asset);

}  // namespace vellumo::host
