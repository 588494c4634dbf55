/*
 * Parses a subcommand's arguments against one table of option rows, each giving the subcommands
 * that accept it, the kind and range of its value and a setter that writes the checked value into
 * Settings. parse_command_line walks the arguments. For each option word, take_option finds the
 * row, takes its value inline or from the next argument, checks it with read_value and applies it,
 * recording the long name in a set. After the last argument, check_rules tests that set against
 * the conflict and dependency pairs and checks what each subcommand needs. Help and error messages
 * describe the accepted values through range_text.
 */
#include "cli/options.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "cli/presets.hpp"
#include "ops/name_pattern.hpp"

namespace vellumo::cli {
namespace {

using K = ValueKind;

// Truncates toward zero, so 12.9 becomes 12; every row whose setter uses it has a range that
// starts at 0 or above.
std::uint32_t u32(double v) {
    return static_cast<std::uint32_t>(v);
}

// A pair from a preset may hold a half it left out (NaN): that half keeps its value.
double or_kept(double v, double kept) {
    // For example, or_kept(NaN, 5) is 5 and or_kept(3, 5) is 3.
    return std::isnan(v) ? kept : v;
}

// The size options: a later one clears those it would override, so a flag after a preset wins whatever the
// preset set.
void set_long_edge(Settings& s, const Value& v) {
    s.long_edge = u32(v.a);
}
void set_resize(Settings& s, const Value& v) {
    // A nonzero percentage clears a long edge set earlier, for example by a preset, while 0 leaves
    // it; on the command line itself kRules forbids giving both.
    s.resize_pct = v.a;
    if (v.a != 0) s.long_edge = 0;
}
void set_width(Settings& s, const Value& v) {
    s.width = u32(v.a);
    // A nonzero width clears both the long edge and the percentage; height is left as it was.
    if (v.a != 0) s.long_edge = 0, s.resize_pct = 0;
}
void set_height(Settings& s, const Value& v) {
    // Clears nothing.
    s.height = u32(v.a);
}
void set_crop_anchor(Settings& s, const Value& v) {
    s.crop_anchor = anchor_from_text(v.text);
    // When the text names an anchor, any corner set by --at or a preset is dropped so that the
    // anchor decides; if anchor_from_text answers none, `at` keeps its value.
    if (s.crop_anchor) s.at.reset();
}
void set_crop_at(Settings& s, const Value& v) {
    // A half left out keeps the previous corner, or 0 when none was set: with no earlier corner, a
    // = 40 and b = NaN give at = (40, 0). The crop anchor is not touched here.
    const auto kept = s.at.value_or(std::pair<std::int64_t, std::int64_t>{0, 0});
    s.at = {static_cast<std::int64_t>(or_kept(v.a, double(kept.first))),
            static_cast<std::int64_t>(or_kept(v.b, double(kept.second)))};
}
void set_crop_size(Settings& s, const Value& v) {
    // Same rule as the corner: a half left out keeps the earlier size, or 0 when no size was set
    // yet.
    const auto kept = s.size.value_or(std::pair<std::uint32_t, std::uint32_t>{0, 0});
    s.size = {u32(or_kept(v.a, kept.first)), u32(or_kept(v.b, kept.second))};
}
void set_mark_anchor(Settings& s, const Value& v) {
    // Leaves pos_x and pos_y as they are.
    s.placement.anchor = anchor_from_text(v.text);
}
void set_mark_at(Settings& s, const Value& v) {
    // A free position drops the anchor, which by the Settings comment means pos_x, pos_y are used;
    // the padding is not touched.
    s.placement.pos_x = or_kept(v.a, s.placement.pos_x);
    s.placement.pos_y = or_kept(v.b, s.placement.pos_y);
    s.placement.anchor.reset();
}
void set_pad(Settings& s, const Value& v) {
    // Changes only the padding; the anchor stays as it was.
    s.placement.pad_x = or_kept(v.a, s.placement.pad_x);
    s.placement.pad_y = or_kept(v.b, s.placement.pad_y);
}

// The "|"-separated values a Choice row accepts; checked() compares the text with each whole
// entry, so "top" or "jp" are rejected.
constexpr std::string_view kAnchors = "top-left|top-right|bottom-left|bottom-right|center";
constexpr std::string_view kFormats = "original|jpeg|png|webp|avif|jxl|pdf";

// clang-format off
const Option kOptions[] = {
    // where results go
    {"--recursive", 'r', kAll, K::None, "", 0, 0, "", "off", "take in the sub-folders of a folder too", "",
     [](Settings& s, const Value& v) { s.recursive = v.a != 0; }},
    {"--output", 'o', kWriters, K::Text, "DIR", 0, 0, "", "a sub-folder next to each source",
     "write the results into DIR, keeping the tree below a folder argument", "",
     [](Settings& s, const Value& v) { s.output = v.text; }},
    {"--in-place", 0, kWriters, K::None, "", 0, 0, "", "off",
     "replace the sources; the originals go to the Trash", "",
     [](Settings& s, const Value& v) { s.in_place = v.a != 0; }},
    {"--no-trash", 0, kWriters, K::None, "", 0, 0, "", "off",
     "with --in-place, overwrite the originals instead of moving them to the Trash", "",
     [](Settings& s, const Value& v) { s.no_trash = v.a != 0; }},
    {"--name", 0, kWriters, K::Text, "PATTERN", 0, 0, "", "the source's name",
     "name the results: text with {name}, {n}, {w}, {h}, {date}", "name_pattern",
     [](Settings& s, const Value& v) { s.name_pattern = v.text; }},
    {"--preset", 0, kWriters, K::Text, "FILE[:NAME]", 0, 0, "", "",
     "take the settings of a preset file exported from the window (options after it override)", "",
     nullptr},
    {"--dry-run", 0, kWriters, K::None, "", 0, 0, "", "off",
     "print each source and the result it would get; write nothing", "",
     [](Settings& s, const Value& v) { s.dry_run = v.a != 0; }},
    {"--json", 0, kAll, K::None, "", 0, 0, "", "off",
     "print one JSON object per file and a summary object on standard output", "",
     [](Settings& s, const Value& v) { s.json = v.a != 0; }},
    {"--jobs", 'j', kWriters, K::Int, "N", 1, 1024, "", "every core", "work on at most N images at once", "",
     [](Settings& s, const Value& v) { s.jobs = u32(v.a); }},
    // photo switches
    {"--upright", 0, kAll, K::None, "", 0, 0, "", "off",
     "turn each photo as its camera meant first (sizes and positions are upright ones)", "",
     [](Settings& s, const Value& v) { s.upright = v.a != 0; }},
    {"--keep-metadata", 0, kWriters, K::None, "", 0, 0, "", "off",
     "write the source's colour profile and EXIF into the result", "",
     [](Settings& s, const Value& v) { s.keep_metadata = v.a != 0; }},
    {"--keep-dates", 0, kWriters, K::None, "", 0, 0, "", "off", "give each result its source's modification time",
     "", [](Settings& s, const Value& v) { s.keep_dates = v.a != 0; }},
    {"--lossless-jpeg", 0, kCrop | kWatermark, K::None, "", 0, 0, "", "off",
     "keep a JPEG's coded blocks where nothing changes (a crop on the block grid, the blocks a mark misses)",
     "", [](Settings& s, const Value& v) { s.lossless_jpeg = v.a != 0; }},
    // reduce
    {"--resize", 0, kReduce, K::Percent, "PCT%", -90, 500, "", "0 (off)",
     "scale by a percentage: 50% enlarges by half, -50% halves", "resize_pct", set_resize},
    {"--width", 0, kReduce, K::Int, "N", 0, 9999, "", "0 (off)", "the result's width in pixels", "resize_w",
     set_width},
    {"--height", 0, kReduce, K::Int, "N", 0, 9999, "", "0 (off)",
     "the result's height in pixels (with --width and --no-keep-ratio)", "resize_h", set_height},
    {"--long-edge", 0, kReduce, K::Int, "N", 0, 9999, "", "0 (off)",
     "fit the longer side to N pixels, over every other size", "long_edge", set_long_edge},
    {"--keep-ratio", 0, kReduce | kWatermark, K::None, "", 0, 0, "", "on",
     "keep the width over height of the image (reduce) or of the mark (watermark)", "keep_ratio",
     [](Settings& s, const Value& v) { s.keep_ratio = s.placement.keep_ratio = v.a != 0; }},
    {"--no-keep-ratio", 0, kReduce | kWatermark, K::None, "", 0, 0, "", "off",
     "let --height (--height-pct) set the other side", "",
     [](Settings& s, const Value& v) { s.keep_ratio = s.placement.keep_ratio = v.a == 0; }},
    {"--shrink-only", 0, kReduce, K::None, "", 0, 0, "", "off",
     "never enlarge: an image within the size is only re-encoded", "shrink_only",
     [](Settings& s, const Value& v) { s.shrink_only = v.a != 0; }},
    {"--quality-drop", 0, kReduce, K::Int, "PCT", 0, 90, "", "0 (no reduction)",
     "lower the encoding quality by PCT per cent", "quality_pct",
     [](Settings& s, const Value& v) { s.quality_drop = u32(v.a); }},
    {"--format", 0, kReduce, K::Choice, "FORMAT", 0, 0, kFormats, "original", "the results' file format",
     "output_format", [](Settings& s, const Value& v) { s.format = v.text; }},
    {"--skip-if-larger", 0, kReduce, K::None, "", 0, 0, "", "off",
     "keep the source's own bytes when the result in its format would be larger", "skip_if_larger",
     [](Settings& s, const Value& v) { s.skip_if_larger = v.a != 0; }},
    // crop
    {"--size", 0, kCrop, K::Size, "WxH", 1, 9999, "", "", "the rectangle's size in pixels (required)",
     "width,height", set_crop_size},
    {"--anchor", 0, kCrop, K::Choice, "CORNER", 0, 0, kAnchors, "top-left", "where the rectangle sits",
     "anchor", set_crop_anchor},
    {"--at", 0, kCrop, K::Pair, "X,Y", -9999, 9999, "", "", "the rectangle's upper-left corner in pixels",
     "x,y", set_crop_at},
    // watermark
    {"--mark", 0, kWatermark, K::Text, "FILE", 0, 0, "", "", "the watermark image (required)", "",
     [](Settings& s, const Value& v) { s.mark = v.text; }},
    {"--width-pct", 0, kWatermark, K::Int, "PCT", 1, 100, "", "30", "the mark's width, per cent of each image's",
     "width_pct", [](Settings& s, const Value& v) { s.placement.width_pct = v.a; }},
    {"--height-pct", 0, kWatermark, K::Int, "PCT", 1, 100, "", "30",
     "the mark's height, per cent of each image's (with --no-keep-ratio)", "height_pct",
     [](Settings& s, const Value& v) { s.placement.height_pct = v.a; }},
    {"--opacity", 0, kWatermark, K::Int, "PCT", 0, 100, "", "100", "the mark's opacity", "opacity_pct",
     [](Settings& s, const Value& v) { s.opacity = u32(v.a); }},
    {"--anchor", 0, kWatermark, K::Choice, "CORNER", 0, 0, kAnchors, "bottom-right", "where the mark sits",
     "anchor", set_mark_anchor},
    {"--pad", 0, kWatermark, K::Pair, "X,Y", 0, 9999, "", "0,0",
     "pixels in from the anchored corner on the first image, scaled by the shorter side on the others",
     "pad_x,pad_y", set_pad},
    {"--at-pct", 0, kWatermark, K::PctPair, "X,Y", 0, 100, "", "",
     "the mark's upper-left corner, per cent of each image (kept inside it)", "pos_x,pos_y", set_mark_at},
    {"--tilt-x", 0, kWatermark, K::Number, "DEG", -80, 80, "", "0", "tilt about the horizontal axis",
     "rotate_x", [](Settings& s, const Value& v) { s.placement.rotate_x = v.a; }},
    {"--tilt-y", 0, kWatermark, K::Number, "DEG", -80, 80, "", "0", "tilt about the vertical axis", "rotate_y",
     [](Settings& s, const Value& v) { s.placement.rotate_y = v.a; }},
    {"--rotate", 0, kWatermark, K::Number, "DEG", -180, 180, "", "0", "turn the mark in its plane", "rotate_z",
     [](Settings& s, const Value& v) { s.placement.rotate_z = v.a; }},
    {"--depth", 0, kWatermark, K::Int, "N", 1, 20, "", "4", "perspective of a tilt: lower is stronger",
     "perspective", [](Settings& s, const Value& v) { s.placement.depth = v.a; }},
    {"--mirror", 0, kWatermark, K::None, "", 0, 0, "", "off", "flip the mark left to right", "mirror",
     [](Settings& s, const Value& v) { s.mirror = v.a != 0; }},
    {"--help", 'h', kAll, K::None, "", 0, 0, "", "", "show this help", "",
     [](Settings& s, const Value&) { s.help = true; }},
};
// clang-format on

// Pairs of options the command line may not give together, and options that need another.
struct Rule {
    // Both are long names as the seen set records them, so -o counts as --output.
    std::string_view a;
    std::string_view b;
    bool excludes;  // false: a needs b
};
// Checked in this order, and only the first broken rule is reported. They look only at options
// typed on the command line, so a preset that sets both a long edge and a width breaks none of
// them.
constexpr Rule kRules[] = {
    {"--in-place", "--output", true},
    {"--no-trash", "--in-place", false},
    {"--keep-ratio", "--no-keep-ratio", true},
    {"--long-edge", "--resize", true},
    {"--long-edge", "--width", true},
    {"--long-edge", "--height", true},
    {"--resize", "--width", true},
    {"--resize", "--height", true},
    {"--height", "--no-keep-ratio", false},
    {"--height-pct", "--no-keep-ratio", false},
    {"--anchor", "--at", true},
    {"--anchor", "--at-pct", true},
    {"--at-pct", "--pad", true},
};

// Indexed by the Subcommand value, so the order must stay reduce, crop, watermark, info;
// subcommand_from and subcommand_name both depend on it.
constexpr std::string_view kSubcommandNames[] = {"reduce", "crop", "watermark", "info"};

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// Succeeds only when from_chars reads the entire text: "12abc", "", "+3" and a number that
// overflows T are all rejected.
template <class T>
std::optional<T> whole_number(std::string_view text) {
    T v{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// A plain decimal: an optional minus, digits, at most one point (no exponent, no "inf").
std::optional<double> decimal(std::string_view text) {
    // The character screen rejects "inf", "nan", exponents and spaces before from_chars runs.
    // from_chars then rejects mixes such as "--1", and in "1.2.3" it stops before the second
    // point, which fails the end check.
    const std::size_t digits =
        std::count_if(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits == 0 || text.find_first_not_of("-.0123456789") != std::string_view::npos) return std::nullopt;
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// Whole kinds read an int64 and widen it to double. Both paths then require lo <= v <= hi, so for
// --jobs (1 to 1024) "0" and "1025" both fail, and read_value reports the range.
std::optional<double> number_in(std::string_view text, const Option& o, bool whole) {
    const auto v =
        whole ? whole_number<std::int64_t>(text).transform([](auto i) { return double(i); }) : decimal(text);
    if (!v || *v < o.lo || *v > o.hi) return std::nullopt;
    return v;
}

// "X,Y" or "WxH": both halves numbers within the row's range.
std::optional<Value> pair_of(std::string_view text, const Option& o, char sep, bool whole) {
    // Splits at the first separator only: in "10,20,30" the second half is "20,30", which does not
    // parse. Values read here always have both halves; the NaN half never comes from this path.
    const auto cut = text.find(sep);
    if (cut == std::string_view::npos) return std::nullopt;
    const auto a = number_in(text.substr(0, cut), o, whole);
    const auto b = number_in(text.substr(cut + 1), o, whole);
    if (!a || !b) return std::nullopt;
    return Value{*a, *b, {}};
}

std::optional<Value> checked(const Option& o, std::string_view text) {
    // None ignores the text and returns a default Value, whose a = 1 turns the switch on; Text and
    // Choice set a = 1 and keep their text.
    switch (o.kind) {
        case K::None:
            return Value{};
        case K::Text:
            if (text.empty()) return std::nullopt;
            return Value{1, 0, std::string(text)};
        case K::Int:
            return number_in(text, o, true).transform([](double v) { return Value{v, 0, {}}; });
        case K::Number:
            return number_in(text, o, false).transform([](double v) { return Value{v, 0, {}}; });
        case K::Percent:
            // Drops one trailing "%", so "-50%" reads as -50, which lies inside --resize's range
            // of -90 to 500.
            if (text.ends_with('%')) text.remove_suffix(1);
            return number_in(text, o, false).transform([](double v) { return Value{v, 0, {}}; });
        case K::Choice:
            // Compares the text with each entry in turn. For the last entry, find answers npos,
            // substr(0, npos) is the whole rest, and rest then becomes empty, which ends the loop;
            // with kAnchors, "center" matches on that last pass.
            for (std::string_view rest = o.choices; !rest.empty();) {
                const auto bar = rest.find('|');
                if (rest.substr(0, bar) == text) return Value{1, 0, std::string(text)};
                rest = bar == std::string_view::npos ? "" : rest.substr(bar + 1);
            }
            return std::nullopt;
        case K::Pair:
            return pair_of(text, o, ',', true);
        case K::PctPair:
            return pair_of(text, o, ',', false);
        case K::Size:
            return pair_of(text, o, 'x', true);
    }
    // Reached only by a kind value outside the enum.
    return std::nullopt;
}

std::string number_text(double v) {
    char buf[32];
    // %g prints the row bounds without a fraction, so -9999 prints as "-9999" and 1024 as "1024".
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

bool given(const std::set<std::string_view>& seen, std::string_view name) {
    return seen.contains(name);
}

// Conflicts among the options given on the command line, then what each subcommand cannot do without.
Status check_rules(const Settings& s, const std::set<std::string_view>& seen) {
    for (const Rule& r : kRules) {
        // Skips a rule unless a was given and b's presence is what breaks it. An excluding rule
        // fires when b was given too; a needing rule (excludes false) fires when b was not. For
        // example, --no-trash without --in-place trips the second row.
        if (!given(seen, r.a) || given(seen, r.b) != r.excludes) continue;
        if (r.excludes)
            return fail(std::string(r.a) + " and " + std::string(r.b) + " cannot be used together");
        return fail(std::string(r.a) + " needs " + std::string(r.b));
    }
    // These checks read the final settings, so a value set by a preset counts the same as one set
    // by a flag.
    if (s.paths.empty()) return fail("no file or folder given");
    if (s.subcommand == Subcommand::Crop && !s.size) return fail("crop needs --size WxH");
    if (s.subcommand == Subcommand::Watermark && s.mark.empty()) return fail("watermark needs --mark FILE");
    // For reduce, only the long edge, percentage, width, quality drop or a format other than
    // "original" count as work; a switch such as --shrink-only on its own stops here.
    if (s.subcommand == Subcommand::Reduce && s.long_edge == 0 && s.resize_pct == 0 && s.width == 0 &&
        s.quality_drop == 0 && s.format == "original")
        return fail(
            "nothing to do: give a size (--long-edge, --resize, --width), --quality-drop or --format");
    // An empty pattern stands for the source's name and skips the pattern check.
    if (!s.name_pattern.empty())
        if (auto ok = check_name_pattern(s.name_pattern); !ok) return fail("--name: " + ok.error());
    return {};
}

// One option word and its value (from "--opt=value" or the next argument); answers how many arguments it
// took.
Result<std::size_t> take_option(Subcommand sub, std::span<const std::string> args, std::size_t i, Settings& s,
                                std::set<std::string_view>& seen) {
    std::string_view word = args[i];
    std::optional<std::string_view> inline_value;
    // Only words starting with "--" are split, at the first "=": "--jobs=4" gives "4", and
    // "--name={n}=x" gives "{n}=x". "-j=4" stays one word, finds no row and is reported as
    // unknown.
    if (const auto eq = word.find('='); word.starts_with("--") && eq != std::string_view::npos) {
        inline_value = word.substr(eq + 1);
        word = word.substr(0, eq);
    }
    const Option* o = find_option(word, sub);
    if (!o) {
        // An option that belongs to another subcommand gets a message naming this one, for example
        // --mark under crop.
        for (const Option& other : kOptions)
            if (other.name == word)
                return fail(std::string(word) + " is not an option of " + std::string(subcommand_name(sub)));
        return fail("unknown option " + std::string(word));
    }
    // Records the long name even when the short form was typed, so -o and --output meet the same
    // rule. A repeated option is recorded once, and its later value is applied over the earlier
    // one.
    seen.insert(o->name);
    std::size_t used = 1;
    std::string_view text;
    if (o->kind == K::None) {
        if (inline_value) return fail(std::string(o->name) + " takes no value");
    } else if (inline_value) {
        text = *inline_value;
    } else if (i + 1 < args.size()) {
        // The next argument is taken as the value even when it starts with "-", which lets "--at
        // -5,10" give a negative corner.
        text = args[i + 1];
        used = 2;
    } else {
        return fail(std::string(o->name) + " needs a value (" + std::string(o->metavar) + ")");
    }
    // The preset is applied at this point in the walk, so options after it override what it set.
    // Its values do not pass through read_value here.
    if (o->name == "--preset") {
        if (auto read = apply_preset_file(s, std::string(text)); !read) return std::unexpected(read.error());
        return used;
    }
    // Checks the text and then lets the row's setter write it. --preset is the only row with a
    // null apply, and it has already returned above.
    auto v = read_value(*o, text);
    if (!v) return std::unexpected(v.error());
    o->apply(s, *v);
    return used;
}

}  // namespace

unsigned bit_of(Subcommand s) {
    // Subcommand's order gives reduce 1, crop 2, watermark 4 and info 8, the same bits as kReduce,
    // kCrop, kWatermark and kInfo.
    return 1u << static_cast<unsigned>(s);
}

std::optional<Subcommand> subcommand_from(std::string_view word) {
    for (std::size_t i = 0; i < std::size(kSubcommandNames); ++i)
        if (kSubcommandNames[i] == word) return static_cast<Subcommand>(i);
    return std::nullopt;
}

std::string_view subcommand_name(Subcommand s) {
    // Indexes the names table by the enum value without a bounds check, so it expects one of the
    // four enumerators.
    return kSubcommandNames[static_cast<std::size_t>(s)];
}

std::string_view preset_tab(Subcommand s) {
    return subcommand_name(s);
}

std::span<const Option> options() {
    return kOptions;
}

const Option* find_option(std::string_view name, Subcommand s) {
    // Tries rows in table order and skips rows of other subcommands, which is how the two --anchor
    // rows resolve: crop finds the crop row and watermark finds the watermark row.
    for (const Option& o : kOptions) {
        if (!(o.subcommands & bit_of(s))) continue;
        if (o.name == name) return &o;
        // A short name matches only as exactly two characters, so bundled switches such as "-rj"
        // are not split and fail as unknown.
        if (o.short_name && name.size() == 2 && name[0] == '-' && name[1] == o.short_name) return &o;
    }
    return nullptr;
}

std::string range_text(const Option& o) {
    switch (o.kind) {
        case K::None:
            return "no value";
        case K::Text:
            return "a non-empty text";
        case K::Int:
            return "a whole number from " + number_text(o.lo) + " to " + number_text(o.hi);
        case K::Number:
            return "a number from " + number_text(o.lo) + " to " + number_text(o.hi);
        case K::Percent:
            return "a percentage from " + number_text(o.lo) + "% to " + number_text(o.hi) + "%";
        case K::Choice: {
            std::string out = "one of ";
            // Turns each "|" into ", ", giving "one of top-left, top-right, bottom-left,
            // bottom-right, center".
            for (char c : o.choices) out += c == '|' ? std::string(", ") : std::string(1, c);
            return out;
        }
        case K::Pair:
            return "X,Y, whole numbers from " + number_text(o.lo) + " to " + number_text(o.hi);
        case K::PctPair:
            return "X,Y, numbers from " + number_text(o.lo) + " to " + number_text(o.hi);
        case K::Size:
            return "WxH, whole numbers from " + number_text(o.lo) + " to " + number_text(o.hi);
    }
    return "";
}

Result<Value> read_value(const Option& o, std::string_view text) {
    if (auto v = checked(o, text)) return *v;
    // The message quotes the rejected text, for example: --jobs must be a whole number from 1 to
    // 1024, not "0".
    return fail(std::string(o.name) + " must be " + range_text(o) + ", not " + quoted(text));
}

Result<Settings> parse_command_line(Subcommand sub, std::span<const std::string> args) {
    Settings s;
    s.subcommand = sub;
    std::set<std::string_view> seen;
    bool options_end = false;
    for (std::size_t i = 0; i < args.size();) {
        const std::string& word = args[i];
        // A lone "-", any word not starting with "-", and every word after "--" are paths, kept in
        // the given order; an unquoted "-5" in a path position is read as an option and fails as
        // unknown.
        if (options_end || word == "-" || !word.starts_with("-")) {
            s.paths.push_back(word);
            ++i;
            continue;
        }
        if (word == "--") {
            options_end = true;
            ++i;
            continue;
        }
        auto used = take_option(sub, args, i, s, seen);
        if (!used) return std::unexpected(used.error());
        i += *used;
    }
    // --help returns before the rules, so "crop --help" works without --size or a path; a bad
    // option anywhere in the arguments still fails first.
    if (s.help) return s;
    if (auto ok = check_rules(s, seen); !ok) return std::unexpected(ok.error());
    return s;
}

}  // namespace vellumo::cli
