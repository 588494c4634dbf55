/*
 * Reads the command line into LaunchArgs without touching the file system, then, in
 * resolve_launch, checks each path on disk to sort it into files and a folder. parse_launch_args
 * walks the arguments once. Options set flags or the tab, and every other argument goes through
 * add_path, which makes it absolute and normalised or decodes its URI. Anything that cannot be
 * read becomes a note rather than an error, and resolve_launch carries those notes forward ahead
 * of its own.
 */
#include "host/launch_args.hpp"

#include <unistd.h>

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "host/drop_paths.hpp"

namespace vellumo::host {

namespace {

// Exact, case-sensitive match, so "Crop" is an unknown tab.
bool known_tab(std::string_view name) {
    return std::ranges::find(kLaunchTabs, name) != std::end(kLaunchTabs);
}

std::string in_quotes(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// "file:", "http:", "smb:": a URI scheme (letters first, then letters, digits, + - .) before "://".
bool has_scheme(std::string_view arg) {
    auto colon = arg.find("://");
    if (colon == std::string_view::npos || colon == 0) return false;
    if (!std::isalpha(static_cast<unsigned char>(arg[0]))) return false;
    return std::ranges::all_of(arg.substr(0, colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

// A later valid --tab replaces an earlier one, since out.tab is simply reassigned.
void set_tab(LaunchArgs& out, std::optional<std::string_view> value) {
    if (!value || value->empty()) {
        out.notes.push_back("--tab needs crop, watermark or reduce");
        return;
    }
    if (!known_tab(*value)) {
        out.notes.push_back("Unknown tab " + in_quotes(*value) + " (crop, watermark or reduce)");
        return;
    }
    out.tab = std::string(*value);
}

void add_path(LaunchArgs& out, std::string_view arg, std::string_view cwd) {
    if (arg.empty()) return;
    if (has_scheme(arg)) {
        // The drop's own URI rules: local file URIs only, percent escapes decoded.
        auto decoded = paths_from_uri_list(arg);
        // Only the first decoded path is used; an empty result, or one not starting with '/',
        // becomes a note.
        if (decoded.empty() || decoded.front().empty() || decoded.front().front() != '/')
            out.notes.push_back("Not a local file: " + in_quotes(arg));
        else
            out.paths.push_back(std::filesystem::path(decoded.front()).lexically_normal().string());
        return;
    }
    std::filesystem::path p(arg);
    // With cwd "/home/u", "pics/../a.png" becomes "/home/u/a.png" after lexically_normal.
    if (p.is_relative()) p = std::filesystem::path(cwd) / p;
    std::string normal = p.lexically_normal().string();
    // "folder/" names the folder itself.
    if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    out.paths.push_back(std::move(normal));
}

}  // namespace

LaunchArgs parse_launch_args(std::span<const std::string_view> args, std::string_view cwd) {
    LaunchArgs out;
    bool options = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view a = args[i];
        // After "--", every argument is a path; a lone "-" is taken as a path too.
        if (!options || a == "-" || !a.starts_with("-")) {
            add_path(out, a, cwd);
        } else if (a == "--") {
            options = false;
        } else if (a == "--help" || a == "-h") {
            out.help = true;
        } else if (a == "--version") {
            out.version = true;
        } else if (a == "--automation") {
            out.automation = true;
        } else if (a == "--tab") {
            // The next argument is the tab's name, unless it is missing or another option.
            if (i + 1 < args.size() && !args[i + 1].starts_with("-"))
                set_tab(out, args[++i]);
            else
                set_tab(out, std::nullopt);
        } else if (a.starts_with("--tab=")) {
            // "--tab=" alone gives an empty value and so the missing-value note.
            set_tab(out, a.substr(6));
        } else {
            // Parsing goes on: "-x a.png" gives a note and still adds a.png.
            out.notes.push_back("Unknown option " + in_quotes(a));
        }
    }
    return out;
}

LaunchOpen resolve_launch(const LaunchArgs& args) {
    LaunchOpen out{args.tab, {}, {}, args.notes};
    std::vector<std::string> folders;
    for (const auto& path : args.paths) {
        struct stat st {};
        // The path must stat and be readable; errno is saved before building the note, which
        // allocates.
        if (::stat(path.c_str(), &st) != 0 || ::access(path.c_str(), R_OK) != 0) {
            const int error = errno;
            out.notes.push_back("Cannot open " + in_quotes(path) + ": " + std::strerror(error));
            continue;
        }
        // Folders are held back until the end: "vellumo pics" sets the folder, while "vellumo pics
        // a.png" puts pics after a.png in files.
        if (S_ISDIR(st.st_mode))
            folders.push_back(path);
        else
            out.files.push_back(path);
    }
    // One folder alone is that tab's folder; folders given among files go with them as a drop would.
    if (folders.size() == 1 && out.files.empty())
        out.folder = folders.front();
    else
        out.files.insert(out.files.end(), folders.begin(), folders.end());
    return out;
}

std::string launch_usage() {
    return "Usage: vellumo [--tab crop|watermark|reduce] [PATH...]\n"
           "\n"
           "Opens Vellumo, the batch image editor, with the given images in the chosen tab's list.\n"
           "A path may be an image, a folder (listed with \"All in the Folder\") or a file:// URI.\n"
           "When Vellumo is already open, its window takes the images and comes to the front.\n"
           "\n"
           "  --tab NAME   the tab to show: crop (the default), watermark or reduce\n"
           "  --help       print this text and exit\n"
           "  --version    print the version and exit\n";
}

}  // namespace vellumo::host
