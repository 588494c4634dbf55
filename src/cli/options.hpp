// The subcommands' options: one table that parsing, --help, the preset reader, bash completion and the man
// page's test all read. Each row says which subcommands take it, what value it wants (and its range), its
// default as help shows it, the preset file's key(s) it stands for, and how it changes the settings.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "ops/watermark_placement.hpp"

namespace vellumo::cli {

enum class Subcommand { Reduce, Crop, Watermark, Info };

// Bits of Option::subcommands.
inline constexpr unsigned kReduce = 1, kCrop = 2, kWatermark = 4, kInfo = 8;
inline constexpr unsigned kWriters = kReduce | kCrop | kWatermark, kAll = kWriters | kInfo;

unsigned bit_of(Subcommand s);
std::optional<Subcommand> subcommand_from(std::string_view word);
std::string_view subcommand_name(Subcommand s);
// The tab a subcommand mirrors, as preset files name it ("watermark" for the watermark subcommand too).
std::string_view preset_tab(Subcommand s);

// Everything a run needs: what the options said, over the tabs' defaults.
struct Settings {
    Subcommand subcommand = Subcommand::Reduce;
    std::vector<std::string> paths;
    bool help = false;
    // where results go
    bool recursive = false;
    std::string output;  // -o DIR; "" for the sub-folder next to each source
    bool in_place = false;
    bool no_trash = false;
    std::string name_pattern;
    bool dry_run = false;
    bool json = false;
    unsigned jobs = 0;  // 0: every core
    // photo switches
    bool upright = false;
    bool keep_metadata = false;
    bool keep_dates = false;
    bool lossless_jpeg = false;  // crop and watermark
    // reduce
    double resize_pct = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t long_edge = 0;
    bool keep_ratio = true;  // watermark too
    bool shrink_only = false;
    bool skip_if_larger = false;
    std::uint32_t quality_drop = 0;
    std::string format = "original";
    // crop
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    std::optional<Anchor> crop_anchor = Anchor::TopLeft;
    std::optional<std::pair<std::int64_t, std::int64_t>> at;  // set: the crop's upper-left corner
    // watermark
    std::string mark;
    PlacementSettings placement;  // its anchor none: the free position pos_x, pos_y
    std::uint32_t opacity = 100;
    bool mirror = false;
};

enum class ValueKind {
    None,     // a switch
    Int,      // a whole number in [lo, hi]
    Number,   // a number in [lo, hi]
    Percent,  // a number in [lo, hi], a "%" after it allowed
    Choice,   // one of `choices` ("a|b|c")
    Pair,     // "X,Y": two whole numbers in [lo, hi]
    PctPair,  // "X,Y": two numbers in [lo, hi]
    Size,     // "WxH": two whole numbers in [lo, hi]
    Text,     // any text (a path or a pattern)
};

// A value as read: numbers in a (and b for pairs; NaN for a half a preset left out), text for the others.
// A switch has a = 1 when on (a preset may turn it off with 0).
struct Value {
    double a = 1;
    double b = 0;
    std::string text;
};

struct Option {
    std::string_view name;  // "--long-edge"
    char short_name;        // 'r' for -r, or 0
    unsigned subcommands;   // kReduce | ...
    ValueKind kind;
    std::string_view metavar;  // "N", "X,Y"; "" for a switch
    double lo = 0;
    double hi = 0;
    std::string_view choices;   // Choice: "top-left|top-right|..."
    std::string_view fallback;  // the default, as help shows it; "" for none
    std::string_view help;
    std::string_view preset;  // the preset file's key, or "x,y" for a pair; "" for none
    void (*apply)(Settings&, const Value&);
};

std::span<const Option> options();
// The row `name` (a long name, or "-r") of subcommand `s`, or nullptr.
const Option* find_option(std::string_view name, Subcommand s);
// The value text of `o` checked against its kind and range; the error names the option.
Result<Value> read_value(const Option& o, std::string_view text);
// "a whole number from 0 to 9999": what read_value wants, for messages and help.
std::string range_text(const Option& o);

// Reads a subcommand's arguments (after the subcommand's word). The error is one line for the user; a preset
// file named with --preset is read where it stands, so options after it override it.
Result<Settings> parse_command_line(Subcommand s, std::span<const std::string> args);

// vellumo-cmd --help (no subcommand) or SUBCOMMAND --help.
std::string help_text(std::optional<Subcommand> s);

}  // namespace vellumo::cli
