/*
 * Turns a dropped text/uri-list into local paths, then sorts those paths into folders, listed
 * images and a count of the rest, which the drop handler hands the page.
 */
#include "host/drop_paths.hpp"

#include <sys/stat.h>

#include "host/url_codec.hpp"
#include "ops/folders.hpp"

namespace vellumo::host {

std::vector<std::string> paths_from_uri_list(std::string_view list) {
    std::vector<std::string> paths;
    while (!list.empty()) {
        auto nl = list.find('\n');
        std::string_view line = list.substr(0, nl);
        // The last line needs no newline: npos empties the list and ends the loop after it.
        list = nl == std::string_view::npos ? std::string_view() : list.substr(nl + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        constexpr std::string_view scheme = "file://";
        if (line.size() < scheme.size()) continue;
        bool is_file = true;
        for (std::size_t i = 0; i < scheme.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(line[i])) != scheme[i]) is_file = false;
        if (!is_file) continue;
        std::string_view rest = line.substr(scheme.size());
        auto slash = rest.find('/');
        if (slash == std::string_view::npos) continue;
        std::string_view authority = rest.substr(0, slash);
        if (!authority.empty() && authority != "localhost") continue;
        std::string_view encoded = rest.substr(slash);
        // Query and fragment go before decoding, so an encoded "%23" stays part of the name.
        if (auto cut = encoded.find_first_of("?#"); cut != std::string_view::npos)
            encoded = encoded.substr(0, cut);
        auto path = percent_decode(encoded);
        if (path) paths.push_back(std::move(*path));
    }
    return paths;
}

DroppedPaths sort_dropped(const std::vector<std::string>& paths) {
    DroppedPaths out;
    for (const std::string& p : paths) {
        struct stat st {};
        // A link counts as what it leads to, as in a folder listing.
        const bool exists = p.starts_with('/') && ::stat(p.c_str(), &st) == 0;
        // A relative path, a missing one, a device or an unlisted file is only counted among the
        // others.
        if (exists && S_ISDIR(st.st_mode))
            out.folders.push_back(p);
        else if (exists && S_ISREG(st.st_mode) && is_listed_image_name(p))
            out.images.push_back(p);
        else
            ++out.others;
    }
    return out;
}

}  // namespace vellumo::host
