/*
 * Parses semantic-version strings into three numeric core parts plus pre-release identifiers, and
 * orders them by semantic-versioning precedence. parse_version first cuts and checks build
 * metadata after '+', then splits off the pre-release after the first '-', then requires exactly
 * three numeric core parts. compare goes through the core numbers, then release against
 * pre-release, then the identifier lists one by one. is_newer joins the two and treats any input
 * that does not parse as not newer.
 */
#include "update/version.hpp"

#include <algorithm>
#include <charconv>

namespace vellumo::update {

namespace {

bool all_digits(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// A numeric part: digits, no leading zero (except "0" itself), fits 64 bits.
std::optional<std::uint64_t> number(std::string_view s) {
    // Leading zeros are rejected here so that compare_identifier's length-first ordering stays
    // right; from_chars then rejects values that overflow 64 bits, such as a 21-digit number, with
    // result_out_of_range.
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Splits on '.', keeping empty pieces so that "1..2" and "1." are caught.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    // Example: "1..2" gives "1", "", "2", and "1." gives "1", "", so the empty piece is later
    // refused by number() or identifier_chars.
    for (std::size_t start = 0;;) {
        std::size_t dot = s.find('.', start);
        parts.push_back(
            s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    bool an = all_digits(a), bn = all_digits(b);
    if (an && bn) {
        // Equal-length digit strings without leading zeros compare like their values, and a longer one is
        // larger.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    // A numeric identifier ranks below an alphanumeric one: "2" < "alpha", and "1" < "1a" because
    // "1a" is not all digits.
    if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
    // string_view::compare compares bytes, so uppercase sorts before lowercase: "RC" < "beta".
    return a.compare(b) <=> 0;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    // The first '+' starts build metadata; each of its dot-separated identifiers must be non-empty
    // and made of [0-9A-Za-z-], with leading zeros allowed, and the build part is then discarded.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        auto build = text.substr(plus + 1);
        for (auto id : split_dots(build))
            if (!identifier_chars(id)) return std::nullopt;
        text = text.substr(0, plus);
    }
    std::string_view pre;
    bool has_pre = false;
    // The dash is looked for only after the build is cut off, so a '-' in build metadata never
    // starts a pre-release; later dashes stay inside identifiers, so "1.0.0-rc-1" has the single
    // identifier "rc-1".
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        pre = text.substr(dash + 1);
        text = text.substr(0, dash);
        has_pre = true;
    }
    auto core = split_dots(text);
    if (core.size() != 3) return std::nullopt;
    Version v;
    auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    if (has_pre) {
        for (auto id : split_dots(pre)) {
            if (!identifier_chars(id)) return std::nullopt;
            if (all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
            v.pre.emplace_back(id);
        }
    }
    return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A release ranks above any of its pre-releases.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    // Example: 1.0.0-alpha against 1.0.0-alpha.1: the shared identifier ties, so the shorter list
    // ranks lower; 1.0.0-alpha.2 against 1.0.0-alpha.10 is decided numerically, 2 < 10.
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i)
        if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
    return a.pre.size() <=> b.pre.size();
}

// Both strings must parse: is_newer("1.0.0", "1.0.0-rc.1") is true, while is_newer("v1.1.0",
// "1.0.0") is false because of the "v".
bool is_newer(std::string_view candidate, std::string_view current) {
    auto a = parse_version(candidate), b = parse_version(current);
    return a && b && compare(*a, *b) == std::strong_ordering::greater;
}

}  // namespace vellumo::update
