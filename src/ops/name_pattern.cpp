/*
 * Turns a file-name pattern into a result stem. walk() splits the pattern into literal runs and
 * {field} names. check_name_pattern walks it only to validate it and note which fields appear.
 * expand_name_pattern walks it again to join text and field values, and safe_stem then cleans and
 * shortens the result. with_stem puts the stem back into a path, and capture_date supplies the
 * {date} value.
 */
#include "ops/name_pattern.hpp"

#include <ctime>

#include "imaging/io.hpp"
#include "imaging/metadata.hpp"
#include "imaging/paths.hpp"

namespace vellumo {
namespace {

enum class Field { Name, N, W, H, Date };

constexpr std::pair<std::string_view, Field> kFields[] = {
    {"name", Field::Name}, {"n", Field::N}, {"w", Field::W}, {"h", Field::H}, {"date", Field::Date},
};

std::optional<Field> field_named(std::string_view name) {
    for (const auto& [key, field] : kFields)
        if (key == name) return field;
    return std::nullopt;
}

// Walks a pattern: `literal` gets each run of plain text, `field` each field; the error of a bad `{`.
template <class Literal, class FieldFn>
Status walk(std::string_view pattern, Literal&& literal, FieldFn&& field) {
    while (!pattern.empty()) {
        const auto open = pattern.find('{');
        // Text before a `{` goes out as a literal, possibly empty. With no `{` left, substr(0,
        // npos) hands over the whole remainder and the loop ends.
        literal(pattern.substr(0, open));
        if (open == std::string_view::npos) break;
        // A `}` with no `{` before it is plain text. A `{` inside a name, as in {a{b}, yields the
        // unknown name "a{b".
        const auto close = pattern.find('}', open);
        if (close == std::string_view::npos)
            return fail("unclosed `{` in the file-name pattern (fields are {name}, {n}, {w}, {h}, {date})");
        const std::string_view name = pattern.substr(open + 1, close - open - 1);
        const auto f = field_named(name);
        if (!f)
            return fail("unknown field `{" + std::string(name) +
                        "}` in the file-name pattern (fields are {name}, {n}, {w}, {h}, {date})");
        field(*f);
        pattern.remove_prefix(close + 1);
    }
    return {};
}

// {n} zero-padded to the width of the list's length: 007 of 120.
std::string padded_position(std::uint64_t n, std::uint64_t count) {
    std::string s = std::to_string(n);
    // The width comes from the larger of n and count, so the padding is never negative: n=7 with
    // count=120 gives "007", and n=1000 with count=120 gives "1000".
    const std::size_t width = std::to_string(count < n ? n : count).size();
    return std::string(width - s.size(), '0') + s;
}

std::string field_text(Field f, const NameFields& v) {
    switch (f) {
        case Field::Name:
            return v.name;
        case Field::N:
            return padded_position(v.n, v.count);
        case Field::W:
            return std::to_string(v.w);
        case Field::H:
            return std::to_string(v.h);
        case Field::Date:
            return v.date;
    }
    return {};
}

// A character that cannot stand in a file name, or would change what the name means.
bool unsafe_byte(unsigned char c) {
    return c < 0x20 || c == 0x7f || c == '/' || c == '\\';
}

// The longest prefix of `s` of at most `max` bytes that ends on a character boundary (s is valid UTF-8).
std::string cut_utf8(std::string s, std::size_t max) {
    if (s.size() <= max) return s;
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    s.resize(end);
    return s;
}

// A file name holds 255 bytes; the free-name rule may add "_" and up to 10 digits.
constexpr std::size_t kNameMax = 255;
constexpr std::size_t kNumberRoom = 11;

std::string safe_stem(std::string s, std::size_t ext_bytes) {
    // The text is mended first so the byte checks and cut_utf8, which needs valid UTF-8, see
    // well-formed text.
    s = utf8_lossy(s);
    for (char& c : s)
        if (unsafe_byte(static_cast<unsigned char>(c))) c = '_';
    // Only the leading run of dots is replaced: "..x" becomes "__x", while later dots stay.
    for (char& c : s) {
        if (c != '.') break;
        c = '_';
    }
    // For example, a 4-byte extension leaves 255 − 11 − 5 = 239 bytes for the stem, and no
    // extension leaves 244.
    const std::size_t room = kNameMax - kNumberRoom - (ext_bytes ? ext_bytes + 1 : 0);
    return cut_utf8(std::move(s), room);
}

}  // namespace

Result<PatternFields> check_name_pattern(std::string_view pattern) {
    PatternFields used;
    // The literal callback does nothing: only the fields matter here.
    auto ok = walk(
        pattern, [](std::string_view) {},
        [&](Field f) {
            used.size = used.size || f == Field::W || f == Field::H;
            used.date = used.date || f == Field::Date;
        });
    if (!ok) return std::unexpected(ok.error());
    return used;
}

std::string expand_name_pattern(std::string_view pattern, const NameFields& f, std::size_t ext_bytes) {
    std::string out;
    (void)walk(
        pattern, [&](std::string_view text) { out += text; },
        [&](Field field) { out += field_text(field, f); });
    std::string stem = safe_stem(std::move(out), ext_bytes);
    // An expansion that cleans to nothing falls back to the source's stem, cleaned the same way.
    return stem.empty() ? safe_stem(f.name, ext_bytes) : stem;
}

std::string with_stem(const std::string& save_path, const std::string& stem) {
    const auto ext = path_extension(save_path);
    const std::string name = ext ? stem + "." + *ext : stem;
    return path_join(path_parent(save_path).value_or(""), name);
}

std::string capture_date(const std::string& path) {
    // The file's modification time is read only when the EXIF block yields no day.
    if (auto day = exif_capture_day(read_photo_metadata(path).exif)) return *day;
    const auto mtime = file_mtime(path);
    std::tm tm{};
    if (!mtime || !::localtime_r(&mtime->tv_sec, &tm)) return "";
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

}  // namespace vellumo
