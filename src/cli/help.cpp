// The help texts, written from the option table.
#include <string>

#include "cli/options.hpp"

namespace vellumo::cli {
namespace {

// The text shown when no subcommand is named; help_text returns it unchanged, and unlike the
// per-subcommand texts it is not built from the option table.
constexpr std::string_view kOverview =
    "Usage: vellumo-cmd SUBCOMMAND [OPTIONS] PATH...\n"
    "       vellumo-cmd NAME ['JSON-ARGS' | -]   (one command of the command table, for programs)\n"
    "\n"
    "Subcommands:\n"
    "  reduce      make images smaller: size, quality, format\n"
    "  crop        cut a rectangle out of each image\n"
    "  watermark   put a mark on each image\n"
    "  info        print each image's size\n"
    "\n"
    "PATHs are files and folders (a folder means the images in it). Results go to a sub-folder next to the\n"
    "sources (\"rds_pics\", \"crp_pics\", \"mrg_pics\") unless -o DIR or --in-place says otherwise.\n"
    "Exit status: 0 all done, 1 some failed, 2 wrong use, 130/143 stopped by SIGINT/SIGTERM.\n"
    "\n"
    "'vellumo-cmd SUBCOMMAND --help' lists the options of a subcommand; --list-commands and --list-events\n"
    "print the command table and the event names as JSON.\n";

// Info is answered by the return after the switch, so a Subcommand value outside the four
// enumerators also gets the Info text.
std::string_view summary_of(Subcommand s) {
    switch (s) {
        case Subcommand::Reduce:
            return "Make images smaller: fit a size, lower the quality or change the format.";
        case Subcommand::Crop:
            return "Cut a rectangle of --size WxH out of each image, at a corner or at --at X,Y.";
        case Subcommand::Watermark:
            return "Put the image --mark FILE on each image, sized relative to it.";
        case Subcommand::Info:
            break;
    }
    return "Print each image's size in pixels and its file size.";
}

// "  -o, --output DIR" padded to the help column.
std::string left_column(const Option& o) {
    // Without a short name, six spaces stand in for "  -x, " so long names line up: --jobs with
    // metavar N gives "  -j, --jobs N", and --in-place gives "      --in-place".
    std::string left = o.short_name ? std::string("  -") + o.short_name + ", " : std::string("      ");
    left += o.name;
    if (!o.metavar.empty()) left += " " + std::string(o.metavar);
    return left;
}

// Adds the default and, for kinds with a range, range_text in brackets: --jobs ends "[default
// every core; a whole number from 1 to 1024]", while a Text row with no default, such as --mark,
// gets no brackets.
std::string details(const Option& o) {
    std::string d(o.help);
    std::string extra;
    if (!o.fallback.empty()) extra = "default " + std::string(o.fallback);
    if (o.kind != ValueKind::None && o.kind != ValueKind::Text)
        extra += (extra.empty() ? "" : "; ") + range_text(o);
    if (!extra.empty()) d += " [" + extra + "]";
    return d;
}

// `text` in lines of at most `width` characters after the help column, broken at spaces.
std::string wrapped(const std::string& text, std::size_t column, std::size_t width) {
    std::string out, line;
    // Splits at single spaces and breaks to a new line, indented to the column, when a word would
    // pass `width`; a word longer than `width` is never cut and ends up alone on its line.
    for (std::size_t at = 0; at < text.size();) {
        const auto space = std::min(text.find(' ', at), text.size());
        const std::string word = text.substr(at, space - at);
        at = space + 1;
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            out += line + "\n" + std::string(column, ' ');
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return out + line;
}

}  // namespace

std::string help_text(std::optional<Subcommand> s) {
    if (!s) return std::string(kOverview);
    const std::string name(subcommand_name(*s));
    std::string out = "Usage: vellumo-cmd " + name + " [OPTIONS] PATH...\n" + std::string(summary_of(*s)) +
                      "\n\nOptions:\n";
    constexpr std::size_t kColumn = 28;
    for (const Option& o : options()) {
        if (!(o.subcommands & bit_of(*s))) continue;
        std::string left = left_column(o);
        // Pads the left part to column 28 when at least two spaces remain, so up to 26 characters;
        // a longer left part puts the help on the next line, indented to the column.
        left += left.size() + 2 <= kColumn ? std::string(kColumn - left.size(), ' ')
                                           : "\n" + std::string(kColumn, ' ');
        out += left + wrapped(details(o), kColumn, 100 - kColumn) + "\n";
    }
    return out;
}

}  // namespace vellumo::cli
