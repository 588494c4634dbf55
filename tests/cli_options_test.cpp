// The subcommands' option table: every option read into the settings, bad values and conflicts refused with
// the user's message, preset files read through the same rows, and the help and man page listing every row.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>

#include "cli/options.hpp"
#include "codec_test_support.hpp"
#include "test_util.hpp"

namespace vellumo::cli {
namespace {

// Splits a command line on runs of whitespace the way a shell would without quoting, so a case
// string cannot carry a path or preset name that contains a space; those cases build their word
// vector by hand instead.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Lets each table case be written as one readable string while still going through the real
// word-vector entry point.
Result<Settings> parse(Subcommand sub, const std::string& line) {
    const auto w = words(line);
    return parse_command_line(sub, w);
}

// One accepted command line for a subcommand, plus a predicate over the parsed settings that must
// hold; a predicate checks only the fields its case is about.
struct Good {
    Subcommand sub;
    std::string line;
    std::function<bool(const Settings&)> holds;
};

TEST(CliOptions, EveryOptionSetsItsSetting) {
    using S = Settings;
    // Each row exercises one option or a small group of them. Forms covered include both "--opt
    // value" and "--opt=value", short aliases, and the defaults left in place when an option is
    // absent.
    const Good cases[] = {
        {Subcommand::Reduce, "--long-edge 2048 a.jpg", [](const S& s) { return s.long_edge == 2048; }},
        {Subcommand::Reduce, "--long-edge=2048 a.jpg", [](const S& s) { return s.long_edge == 2048; }},
        {Subcommand::Reduce, "--resize 50% a.jpg", [](const S& s) { return s.resize_pct == 50; }},
        {Subcommand::Reduce, "--resize -50% a.jpg", [](const S& s) { return s.resize_pct == -50; }},
        {Subcommand::Reduce, "--resize -12.5 a.jpg", [](const S& s) { return s.resize_pct == -12.5; }},
        {Subcommand::Reduce, "--width 800 --height 600 --no-keep-ratio a.jpg",
         [](const S& s) { return s.width == 800 && s.height == 600 && !s.keep_ratio; }},
        {Subcommand::Reduce, "--width 800 --keep-ratio a.jpg", [](const S& s) { return s.keep_ratio; }},
        {Subcommand::Reduce, "--quality-drop 20 a.jpg", [](const S& s) { return s.quality_drop == 20; }},
        {Subcommand::Reduce, "--format webp a.jpg", [](const S& s) { return s.format == "webp"; }},
        {Subcommand::Reduce, "--long-edge 9 --shrink-only --skip-if-larger a.jpg",
         [](const S& s) { return s.shrink_only && s.skip_if_larger; }},
        {Subcommand::Reduce, "-r -o out --name {name}_web --format png a b",
         [](const S& s) {
             // The two trailing words "a" and "b" both land in paths, so the check on the path
             // count proves that positional words are collected after the options are consumed.
             return s.recursive && s.output == "out" && s.name_pattern == "{name}_web" && s.paths.size() == 2;
         }},
        {Subcommand::Reduce, "--recursive --output=out --format png a",
         [](const S& s) { return s.recursive && s.output == "out"; }},
        {Subcommand::Reduce, "--in-place --no-trash --format png a",
         [](const S& s) { return s.in_place && s.no_trash; }},
        {Subcommand::Reduce, "-j 3 --format png a", [](const S& s) { return s.jobs == 3; }},
        {Subcommand::Reduce, "--jobs 1024 --format png a", [](const S& s) { return s.jobs == 1024; }},
        {Subcommand::Reduce, "--upright --keep-metadata --keep-dates --format png a",
         [](const S& s) { return s.upright && s.keep_metadata && s.keep_dates; }},
        {Subcommand::Crop, "--size 10x10 --lossless-jpeg a", [](const S& s) { return s.lossless_jpeg; }},
        {Subcommand::Watermark, "--mark m.png --lossless-jpeg a", [](const S& s) { return s.lossless_jpeg; }},
        {Subcommand::Reduce, "--dry-run --json --format png a",
         [](const S& s) { return s.dry_run && s.json; }},
        {Subcommand::Reduce, "--format png -- -odd.jpg --x",
         [](const S& s) {
             // After "--", words that start with a dash are taken as paths, not options, so
             // "-odd.jpg" and "--x" both end up in paths in their given order.
             return s.paths == std::vector<std::string>{"-odd.jpg", "--x"};
         }},
        {Subcommand::Reduce, "--help", [](const S& s) { return s.help; }},
        {Subcommand::Reduce, "-h", [](const S& s) { return s.help; }},
        // A later size option clears what it overrides, as the tab greys those fields out.
        {Subcommand::Reduce, "--long-edge 5 --format png a",
         [](const S& s) { return s.resize_pct == 0 && s.width == 0; }},
        {Subcommand::Crop, "--size 100x50 a",
         [](const S& s) {
             // With only --size given, the crop anchor falls back to top-left and no explicit
             // offset is set.
             return s.size == std::pair<std::uint32_t, std::uint32_t>{100, 50} &&
                    s.crop_anchor == Anchor::TopLeft && !s.at;
         }},
        {Subcommand::Crop, "--size 100x50 --anchor center a",
         [](const S& s) { return s.crop_anchor == Anchor::Center; }},
        {Subcommand::Crop, "--size 10x10 --at -5,7 a",
         [](const S& s) {
             // Negative offsets are accepted for --at, so "-5,7" parses as the pair (-5, 7) rather
             // than being read as an option.
             return s.at == std::pair<std::int64_t, std::int64_t>{-5, 7};
         }},
        {Subcommand::Watermark,
         "--mark m.png --width-pct 15 --height-pct 20 --no-keep-ratio --opacity 60 --anchor top-left --pad "
         "24,12 "
         "--tilt-x 10 --tilt-y -20.5 --rotate 45 --depth 7 --mirror a",
         [](const S& s) {
             // Every placement option of watermark is read into the nested placement settings,
             // while opacity, mark and mirror sit on the top-level settings; "--pad 24,12" splits
             // into pad_x 24 and pad_y 12.
             const PlacementSettings& p = s.placement;
             return s.mark == "m.png" && p.width_pct == 15 && p.height_pct == 20 && !p.keep_ratio &&
                    s.opacity == 60 && p.anchor == Anchor::TopLeft && p.pad_x == 24 && p.pad_y == 12 &&
                    p.rotate_x == 10 && p.rotate_y == -20.5 && p.rotate_z == 45 && p.depth == 7 && s.mirror;
         }},
        {Subcommand::Watermark, "--mark m.png a",
         [](const S& s) {
             // The defaults a bare watermark gets: bottom-right anchor, full opacity and depth 4.
             return s.placement.anchor == Anchor::BottomRight && s.opacity == 100 && s.placement.depth == 4;
         }},
        {Subcommand::Watermark, "--mark m.png --at-pct 12.5,50 a",
         [](const S& s) {
             // A percentage position replaces the corner anchor, so the anchor is left empty and
             // the two numbers go to pos_x and pos_y.
             return !s.placement.anchor && s.placement.pos_x == 12.5 && s.placement.pos_y == 50;
         }},
        {Subcommand::Info, "-r --json --upright a",
         [](const S& s) { return s.recursive && s.json && s.upright; }},
    };
    for (const Good& c : cases) {
        // The trace names the subcommand and line, so a failure report shows which row broke.
        SCOPED_TRACE(std::string(subcommand_name(c.sub)) + " " + c.line);
        const auto s = parse(c.sub, c.line);
        // ASSERT ends the whole test on the first row that fails to parse, and prints the parser's
        // message; the predicate runs only on a successful result.
        ASSERT_TRUE(s) << s.error();
        EXPECT_TRUE(c.holds(*s));
    }
}

// One refused command line and the exact error text the user must see.
struct Bad {
    Subcommand sub;
    std::string line;
    std::string message;
};

TEST(CliOptions, BadValuesConflictsAndMissingPartsAreRefusedWithTheirMessage) {
    // Messages are compared character for character, so rewording any error in the parser means
    // updating its row here. The rows cover range edges (10000, 91, 0, 101), wrong shapes ("1.5",
    // "1e2", "100"), options used with the wrong subcommand, conflicting pairs, and missing
    // required parts.
    const Bad cases[] = {
        {Subcommand::Reduce, "--long-edge abc a",
         "--long-edge must be a whole number from 0 to 9999, not \"abc\""},
        {Subcommand::Reduce, "--long-edge 10000 a",
         "--long-edge must be a whole number from 0 to 9999, not \"10000\""},
        {Subcommand::Reduce, "--long-edge 1.5 a",
         "--long-edge must be a whole number from 0 to 9999, not \"1.5\""},
        {Subcommand::Reduce, "--resize 501% a",
         "--resize must be a percentage from -90% to 500%, not \"501%\""},
        {Subcommand::Reduce, "--resize 1e2 a",
         "--resize must be a percentage from -90% to 500%, not \"1e2\""},
        {Subcommand::Reduce, "--format gif a",
         "--format must be one of original, jpeg, png, webp, avif, jxl, pdf, not \"gif\""},
        {Subcommand::Reduce, "--quality-drop 91 a",
         "--quality-drop must be a whole number from 0 to 90, not \"91\""},
        {Subcommand::Reduce, "--jobs 0 --format png a",
         "--jobs must be a whole number from 1 to 1024, not \"0\""},
        {Subcommand::Reduce, "--output= --format png a", "--output must be a non-empty text, not \"\""},
        {Subcommand::Crop, "--size 100 a", "--size must be WxH, whole numbers from 1 to 9999, not \"100\""},
        {Subcommand::Crop, "--size 0x5 a", "--size must be WxH, whole numbers from 1 to 9999, not \"0x5\""},
        {Subcommand::Crop, "--size 5x5 --at 1 a",
         "--at must be X,Y, whole numbers from -9999 to 9999, not \"1\""},
        {Subcommand::Watermark, "--mark m --opacity 101 a",
         "--opacity must be a whole number from 0 to 100, not \"101\""},
        {Subcommand::Watermark, "--mark m --tilt-x 81 a",
         "--tilt-x must be a number from -80 to 80, not \"81\""},
        {Subcommand::Watermark, "--mark m --at-pct 50,101 a",
         "--at-pct must be X,Y, numbers from 0 to 100, not \"50,101\""},
        {Subcommand::Watermark, "--mark m --depth 0 a",
         "--depth must be a whole number from 1 to 20, not \"0\""},
        {Subcommand::Watermark, "--mark m --anchor middle a",
         "--anchor must be one of top-left, top-right, bottom-left, bottom-right, center, not \"middle\""},
        {Subcommand::Reduce, "--bogus a", "unknown option --bogus"},
        {Subcommand::Reduce, "--mark m.png a", "--mark is not an option of reduce"},
        {Subcommand::Reduce, "--lossless-jpeg --format png a", "--lossless-jpeg is not an option of reduce"},
        {Subcommand::Info, "--format png a", "--format is not an option of info"},
        {Subcommand::Reduce, "--format png --long-edge", "--long-edge needs a value (N)"},
        {Subcommand::Reduce, "--dry-run=yes --format png a", "--dry-run takes no value"},
        {Subcommand::Reduce, "--in-place -o out --format png a",
         "--in-place and --output cannot be used together"},
        {Subcommand::Reduce, "--no-trash --format png a", "--no-trash needs --in-place"},
        {Subcommand::Reduce, "--long-edge 5 --width 4 a", "--long-edge and --width cannot be used together"},
        {Subcommand::Reduce, "--resize 50 --width 4 a", "--resize and --width cannot be used together"},
        {Subcommand::Reduce, "--width 5 --height 5 a", "--height needs --no-keep-ratio"},
        {Subcommand::Reduce, "--keep-ratio --no-keep-ratio --width 5 a",
         "--keep-ratio and --no-keep-ratio cannot be used together"},
        {Subcommand::Crop, "--size 5x5 --anchor center --at 1,1 a",
         "--anchor and --at cannot be used together"},
        {Subcommand::Watermark, "--mark m --at-pct 1,1 --pad 2,2 a",
         "--at-pct and --pad cannot be used together"},
        {Subcommand::Watermark, "--mark m --height-pct 5 a", "--height-pct needs --no-keep-ratio"},
        {Subcommand::Reduce, "a",
         "nothing to do: give a size (--long-edge, --resize, --width), --quality-drop or --format"},
        {Subcommand::Reduce, "--format png", "no file or folder given"},
        {Subcommand::Crop, "a", "crop needs --size WxH"},
        {Subcommand::Watermark, "a", "watermark needs --mark FILE"},
    };
    // Every row must fail, and its message must match exactly.
    for (const Bad& c : cases) {
        SCOPED_TRACE(std::string(subcommand_name(c.sub)) + " " + c.line);
        const auto s = parse(c.sub, c.line);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), c.message);
    }
    // The name pattern is checked by the back end's own rule; its message follows the option's name.
    const auto pattern = parse(Subcommand::Reduce, "--name {nope} --format png a");
    ASSERT_FALSE(pattern);
    EXPECT_TRUE(pattern.error().starts_with("--name: ")) << pattern.error();
}

// A preset file as the window exports it.
std::string preset_file(const test::TempDir& t) {
    // The dividing operator on the temporary directory yields a plain string path that can be
    // spliced into command lines.
    const std::string path = t / "presets.json";
    // The file mixes tabs and includes an unknown settings key, a crop preset with a null anchor,
    // and an out-of-range watermark width, so each path through preset reading has data. A file
    // with two reduce presets also makes a bare --preset ambiguous.
    test::write_text(path, R"({"vellumo_presets": 1, "presets": [
      {"name": "Web 2048", "tab": "reduce", "settings": {"output_format": "webp", "quality_pct": 20,
       "resize_pct": 0, "resize_w": 2048, "resize_h": 0, "keep_ratio": true, "one_pdf": false, "unknown": 1}},
      {"name": "Thumbs", "tab": "reduce", "settings": {"long_edge": 300, "shrink_only": true,
       "name_pattern": "{name}_t"}},
      {"name": "Square", "tab": "crop", "settings": {"ratio": "1:1", "anchor": "center", "width": 500,
       "height": 500, "x": 7, "y": 9}},
      {"name": "Free", "tab": "crop", "settings": {"anchor": null, "width": 50, "height": 40, "x": 7}},
      {"name": "Corner mark", "tab": "watermark", "settings": {"width_pct": 15, "keep_ratio": true,
       "opacity_pct": 60, "anchor": "bottom-right", "pad_x": 24, "pad_y": 24, "pos_x": 40, "perspective": 9}},
      {"name": "Too wide", "tab": "watermark", "settings": {"width_pct": 150}}
    ]})");
    return path;
}

// Preset values are applied as if their options sat at the preset's place on the line, so the
// ordering and override rules of ordinary options apply to them too.
TEST(CliOptions, PresetFilesGoThroughTheSameRows) {
    test::TempDir t;
    const std::string file = preset_file(t);
    using S = Settings;
    const Good cases[] = {
        {Subcommand::Reduce, "--preset " + file + ":Thumbs a",
         [](const S& s) { return s.long_edge == 300 && s.shrink_only && s.name_pattern == "{name}_t"; }},
        // Options after the preset override it; options before it are overridden.
        {Subcommand::Reduce, "--preset " + file + ":Thumbs --long-edge 100 a",
         [](const S& s) { return s.long_edge == 100; }},
        {Subcommand::Reduce, "--long-edge 100 --preset " + file + ":Thumbs a",
         [](const S& s) { return s.long_edge == 300; }},
        // A width after a preset's long edge wins, as the flag says.
        {Subcommand::Reduce, "--preset " + file + ":Thumbs --width 640 a",
         [](const S& s) { return s.width == 640 && s.long_edge == 0; }},
        {Subcommand::Crop, "--preset " + file + ":Square a",
         [](const S& s) {
             // The Square preset carries both an anchor and x/y, and the anchor wins, so no offset
             // is set.
             return s.size == std::pair<std::uint32_t, std::uint32_t>{500, 500} &&
                    s.crop_anchor == Anchor::Center && !s.at;
         }},
        {Subcommand::Crop, "--preset " + file + ":Free a",
         [](const S& s) {
             // With a null anchor the preset's x becomes the offset; y is absent, so it comes out
             // as 0, giving (7, 0).
             return s.at == std::pair<std::int64_t, std::int64_t>{7, 0};
         }},
    };
    for (const Good& c : cases) {
        SCOPED_TRACE(c.line);
        const auto s = parse(c.sub, c.line);
        ASSERT_TRUE(s) << s.error();
        EXPECT_TRUE(c.holds(*s));
    }
    // Names with a space, as a shell would pass them.
    const std::vector<std::string> web{"--preset", file + ":Web 2048", "a"};
    const auto reduce = parse_command_line(Subcommand::Reduce, web);
    ASSERT_TRUE(reduce) << reduce.error();
    EXPECT_EQ(reduce->format, "webp");
    // The preset's quality_pct feeds quality_drop and resize_w feeds width, so preset keys need
    // not match option names.
    EXPECT_EQ(reduce->quality_drop, 20u);
    EXPECT_EQ(reduce->width, 2048u);
    // Watermark refuses a line without --mark, so --mark is given ahead of the preset.
    const std::vector<std::string> corner{"--mark", "m", "--preset", file + ":Corner mark", "a"};
    const auto mark = parse_command_line(Subcommand::Watermark, corner);
    ASSERT_TRUE(mark) << mark.error();
    EXPECT_EQ(mark->placement.width_pct, 15);
    EXPECT_EQ(mark->opacity, 60u);
    EXPECT_EQ(mark->placement.anchor, Anchor::BottomRight);  // pos_x is ignored beside a corner
    EXPECT_EQ(mark->placement.pad_x, 24);
    // The preset's "perspective" value becomes the placement depth.
    EXPECT_EQ(mark->placement.depth, 9);

    // Three refusals: a file with several reduce presets but no name chosen (the message lists
    // them in file order), an unknown name, and an unreadable file.
    const Bad refused[] = {
        {Subcommand::Reduce, "--preset " + file + " a",
         file + " has several reduce presets (\"Web 2048\", \"Thumbs\"): choose one with --preset " + file +
             ":NAME"},
        {Subcommand::Reduce, "--preset " + file + ":Nope a", file + " has no reduce preset \"Nope\""},
        {Subcommand::Reduce, "--preset " + (t / "missing.json") + " a",
         "cannot read the preset file " + (t / "missing.json")},
    };
    for (const Bad& c : refused) {
        SCOPED_TRACE(c.line);
        const auto s = parse(c.sub, c.line);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), c.message);
    }
    // The preset's width_pct of 150 is outside 1 to 100; the message names the preset and the key
    // instead of an option.
    const std::vector<std::string> wide{"--mark", "m", "--preset", file + ":Too wide", "a"};
    const auto too_wide = parse_command_line(Subcommand::Watermark, wide);
    ASSERT_FALSE(too_wide);
    EXPECT_EQ(too_wide.error(), "Preset \"Too wide\": \"width_pct\" must be a whole number from 1 to 100");
    // A JSON file without the preset-file marker is refused even though it has a presets list.
    test::write_text(t / "other.json", R"({"presets": []})");
    const auto other = parse(Subcommand::Reduce, "--preset " + (t / "other.json") + " a");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), (t / "other.json") + " is not a Vellumo preset file");
}

TEST(CliHelp, EverySubcommandListsItsOptionsWithDefaultsAndRanges) {
    // Each subcommand's help must match the option table exactly: same option set, plus each
    // default and range text.
    for (const Subcommand sub :
         {Subcommand::Reduce, Subcommand::Crop, Subcommand::Watermark, Subcommand::Info}) {
        SCOPED_TRACE(subcommand_name(sub));
        const std::string text = help_text(sub);
        // The options in the left column ("  -o, --output DIR", "      --in-place") ...
        std::set<std::string> listed, wanted;
        // Matches a left-column entry, with two spaces then either a short alias "-x, " or four
        // spaces of padding, and captures the long name: "  -o, --output DIR" gives "--output",
        // and "      --in-place" gives "--in-place".
        const std::regex row(R"((?:^|\n)  (?:-[a-z], |    )(--[a-z-]+))");
        for (auto m = std::sregex_iterator(text.begin(), text.end(), row); m != std::sregex_iterator(); ++m)
            listed.insert((*m)[1]);
        // The expected set is every table row whose subcommand bitmask includes this subcommand's
        // bit.
        for (const Option& o : options())
            if (o.subcommands & bit_of(sub)) wanted.insert(std::string(o.name));
        // Set equality catches both an option missing from the help and one listed that does not
        // belong.
        EXPECT_EQ(listed, wanted);
        // ... each with its default and range (long descriptions wrap; read here as one line each).
        const std::string help = std::regex_replace(text, std::regex("\n {28}"), " ");
        for (const Option& o : options()) {
            if (!(o.subcommands & bit_of(sub))) continue;
            // Rows with an empty fallback have no default to show.
            if (!o.fallback.empty()) {
                EXPECT_NE(help.find("default " + std::string(o.fallback)), std::string::npos) << o.name;
            }
            // Flags take no value and text has no numeric range, so only the other kinds must show
            // their range text.
            if (o.kind != ValueKind::None && o.kind != ValueKind::Text) {
                EXPECT_NE(help.find(range_text(o)), std::string::npos) << o.name;
            }
        }
    }
}

// The man page is found relative to the test fixtures directory, two levels up and then into man.
const std::string kManPage = std::string(VELLUMO_FIXTURES) + "/../../man/vellumo-cmd.1";

// The options the man page describes: the words "\-\-name" (and "\-x") of the line after each ".TP".
std::set<std::string> man_page_options() {
    std::ifstream in(kManPage);
    std::set<std::string> out;
    bool after_tp = false;
    // In the raw regex the man page's escaped "\-\-name" is matched as backslash-hyphen pairs;
    // group 1 keeps the name, whose characters may still include escaped hyphens. A single "\-x"
    // counts only at a line start or after a space or quote, so an escaped hyphen inside a word is
    // not read as a short option.
    const std::regex option(R"(\\-\\-([a-z][a-z\\-]*)|(?:^|[ "])\\-([a-z])\b)");
    for (std::string line; std::getline(in, line);) {
        if (after_tp) {
            for (auto m = std::sregex_iterator(line.begin(), line.end(), option); m != std::sregex_iterator();
                 ++m) {
                // Rebuilds the option with its dashes, then drops each backslash that precedes a
                // hyphen: "no\-trash" becomes "--no\-trash" and then "--no-trash".
                std::string name = (*m)[1].matched ? "--" + (*m)[1].str() : "-" + (*m)[2].str();
                std::string plain;
                for (std::size_t i = 0; i < name.size(); ++i)
                    if (!(name[i] == '\\' && i + 1 < name.size() && name[i + 1] == '-')) plain += name[i];
                out.insert(plain);
            }
        }
        // Set after the check, so only the single line right after ".TP" is scanned, which is
        // where the man page puts an option's tag.
        after_tp = line == ".TP";
    }
    return out;
}

TEST(CliManPage, ListsEveryOptionOfTheTableAndNoOther) {
    // The table side holds every long name plus each short alias as "-x", across all subcommands,
    // because the man page covers them all.
    std::set<std::string> table;
    for (const Option& o : options()) {
        table.insert(std::string(o.name));
        // A zero short_name means the option has no short alias.
        if (o.short_name) table.insert(std::string("-") + o.short_name);
    }
    // Exact equality fails on an option the page omits and on one the page describes but the table
    // lacks.
    EXPECT_EQ(man_page_options(), table);
}

TEST(CliManPage, RendersWithoutWarnings) {
    // Skipped rather than failed where groff is absent.
    if (!test::have_command("groff")) GTEST_SKIP() << "groff is not installed";
    // -ww turns on all warnings and -z discards the formatted output, so anything left on the
    // merged output is a warning and must be empty.
    const auto r = test::run("groff -man -Tutf8 -ww -z '" + kManPage + "' 2>&1");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // A fixed width of 80 keeps the example command on one line, and col -b strips the overstrike
    // backspaces so a plain substring search works.
    const auto text = test::run("MANWIDTH=80 man -l '" + kManPage + "' 2>&1 | col -b");
    EXPECT_NE(text.out.find("vellumo-cmd reduce --long-edge 2048 --format webp"), std::string::npos)
        << text.out;
}

}  // namespace
}  // namespace vellumo::cli
