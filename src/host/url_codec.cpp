/*
 * Turns absolute local paths into local-file URLs on the app's own scheme and back, and reads the
 * parts of app URLs the host needs. Encoding escapes every byte outside the unreserved set except
 * '/', and decoding undoes those escapes. path_from_file_url cuts off the query and fragment
 * before decoding, so a '?' or '#' inside a path survives only when escaped. The fit side is read
 * from the raw URL's query on its own.
 */
#include "host/url_codec.hpp"

#include <charconv>

namespace vellumo::host {

namespace {

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string_view strip_query_and_fragment(std::string_view url) {
    auto cut = url.find_first_of("?#");
    return cut == std::string_view::npos ? url : url.substr(0, cut);
}

}  // namespace

std::string percent_encode_path(std::string_view path) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size() * 3 / 2);
    for (unsigned char c : path) {
        if (c == '/' || unreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // High nibble then low: a space (0x20) becomes "%20", and each byte of a multi-byte
            // UTF-8 character is escaped separately, so "é" gives "%C3%A9".
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Two characters must follow the '%': a trailing "%4" or "%" makes the whole text invalid
        // rather than being copied through.
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
        // Hex digits may be either case; "%00" is refused so a decoded path never holds a NUL
        // byte, while "%2F" still decodes to '/'.
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

std::string file_url_for(std::string_view path) {
    return std::string(kFilePrefix) + percent_encode_path(path);
}

std::optional<std::string> path_from_file_url(std::string_view url) {
    // Cut before the prefix check and before decoding, so an escaped "%3F" stays part of the path.
    std::string_view rest = strip_query_and_fragment(url);
    std::string_view prefix = kFilePrefix;
    if (rest.starts_with(prefix)) {
        rest.remove_prefix(prefix.size());
    } else if (rest.starts_with("vellumo-file://")) {
        // An empty host ("vellumo-file:///home/...") means the same machine.
        rest.remove_prefix(std::string_view("vellumo-file://").size());
        if (!rest.starts_with('/')) return std::nullopt;
    } else {
        return std::nullopt;
    }
    auto path = percent_decode(rest);
    // Checked after decoding, so a path written as "%2Fhome" also counts as absolute.
    if (!path || !path->starts_with('/')) return std::nullopt;
    return path;
}

std::optional<std::uint32_t> fit_side_from_file_url(std::string_view url) {
    const auto query = url.find('?');
    if (query == std::string_view::npos) return std::nullopt;
    std::string_view rest = url.substr(query + 1);
    rest = rest.substr(0, rest.find('#'));
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
        // Only the first "fit=" pair is used: a bad value there returns nullopt without trying
        // later pairs.
        if (!pair.starts_with("fit=")) continue;
        const std::string_view digits = pair.substr(4);
        std::uint32_t side = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), side);
        // The whole value must be digits that fit a uint32: "fit=", "fit=12px", "fit=-1" and
        // overflowing numbers all fail.
        if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
        if (side < kFitSideMin || side > kFitSideMax) return std::nullopt;
        return side;
    }
    return std::nullopt;
}

std::string app_url_path(std::string_view url) {
    std::string_view rest = strip_query_and_fragment(url);
    auto scheme_end = rest.find("://");
    if (scheme_end != std::string_view::npos) {
        rest.remove_prefix(scheme_end + 3);
        auto slash = rest.find('/');
        rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    }
    return std::string(rest);
}

}  // namespace vellumo::host
