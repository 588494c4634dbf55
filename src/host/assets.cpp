/*
 * Finds the page's embedded files and unpacks them. find_asset normalises a request path, then
 * tries an exact match, the path plus ".html", and finally "/index.html", each by binary search.
 * content_type_for maps an extension, case-insensitively, to a MIME type. decompress streams the
 * Brotli data into a vector in 64 KiB rounds.
 */
#include "host/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "host/url_codec.hpp"

namespace vellumo::host {

namespace {

const Asset* exact(std::span<const Asset> table, std::string_view path) {
    // lower_bound needs the table sorted by path in string_view order; in an unsorted table
    // existing entries could be missed.
    auto it = std::lower_bound(table.begin(), table.end(), path,
                               [](const Asset& a, std::string_view p) { return a.path < p; });
    return it != table.end() && it->path == path ? &*it : nullptr;
}

}  // namespace

const Asset* find_asset(std::span<const Asset> table, std::string_view request_path) {
    std::string_view raw = request_path;
    // Only one trailing slash is dropped: "/docs/" is tried as "/docs", then "/docs.html", then
    // the main page.
    if (raw.ends_with('/')) raw.remove_suffix(1);
    // A malformed escape is looked up as written; it matches nothing and falls through to the main page.
    std::string path = percent_decode(raw).value_or(std::string(raw));
    if (path.empty() || path == "/") path = "/index.html";
    // A path without a leading slash, such as "app.js", gets one so that it can match the table's
    // "/app.js".
    if (!path.starts_with('/')) path.insert(path.begin(), '/');
    if (const Asset* a = exact(table, path)) return a;
    if (const Asset* a = exact(table, path + ".html")) return a;
    return exact(table, "/index.html");
}

std::string_view content_type_for(std::string_view path) {
    auto dot = path.rfind('.');
    auto slash = path.rfind('/');
    // A dot before the last slash belongs to a folder name, so "/v1.2/readme" has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    std::string ext(path.substr(dot + 1));
    // Lowercased so that "PNG" and "png" both give image/png.
    std::ranges::transform(ext, ext.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {"html", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"txt", "text/plain; charset=utf-8"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"wasm", "application/wasm"},
    };
    for (const auto& [e, type] : types)
        if (e == ext) return type;
    return "application/octet-stream";
}

Result<std::vector<std::uint8_t>> decompress(const Asset& asset) {
    std::vector<std::uint8_t> out;
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return fail("Out of memory while unpacking " + std::string(asset.path));
    const std::uint8_t* next_in = asset.data;
    std::size_t avail_in = asset.size;
    BrotliDecoderResult r;
    do {
        // Each round decodes into a 64 KiB stack buffer and appends only the bytes actually
        // written.
        std::uint8_t buf[1 << 16];
        std::uint8_t* next_out = buf;
        std::size_t avail_out = sizeof buf;
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.insert(out.end(), buf, next_out);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(st);
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return fail("Damaged embedded file " + std::string(asset.path));
    return out;
}

}  // namespace vellumo::host
