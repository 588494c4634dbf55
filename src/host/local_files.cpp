#include "host/local_files.hpp"

#include <algorithm>
#include <charconv>

namespace vellumo::host {

std::optional<std::string_view> image_content_type(std::string_view path) {
    auto dot = path.rfind('.');
    auto slash = path.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return std::nullopt;
    std::string ext(path.substr(dot + 1));
    std::ranges::transform(ext, ext.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // No SVG: it can carry scripts.
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"jpe", "image/jpeg"},
        {"jfif", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"bmp", "image/bmp"},
        {"ico", "image/x-icon"},
        {"tif", "image/tiff"},
        {"tiff", "image/tiff"},
        {"avif", "image/avif"},
        {"xpm", "image/x-xpixmap"},
        {"tga", "image/x-tga"},
        {"qoi", "image/qoi"},
        {"pnm", "image/x-portable-anymap"},
        {"pbm", "image/x-portable-bitmap"},
        {"pgm", "image/x-portable-graymap"},
        {"ppm", "image/x-portable-pixmap"},
        {"pam", "image/x-portable-arbitrarymap"},
        {"hdr", "image/vnd.radiance"},
        {"exr", "image/x-exr"},
        {"dds", "image/vnd-ms.dds"},
        {"ff", "image/x-farbfeld"},
    };
    for (const auto& [e, type] : types)
        if (e == ext) return type;
    return std::nullopt;
}

bool FileAllowList::admit(const std::string& path) {
    if (path.empty() || path.front() != '/' || !image_content_type(path)) return false;
    std::lock_guard lock(mutex_);
    paths_.insert(path);
    return true;
}

bool FileAllowList::allows(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return paths_.contains(path);
}

void FileAllowList::admit_from_answer(std::string_view command, const nlohmann::json& value) {
    auto admit_record = [this](const nlohmann::json& rec) {
        if (rec.is_object()) {
            auto it = rec.find("path");
            if (it != rec.end() && it->is_string()) admit(it->get<std::string>());
        }
    };
    if (command == "open_file_dialog") {
        if (value.is_string()) admit(value.get<std::string>());
    } else if (command == "get_image_info") {
        admit_record(value);
    } else if (command == "get_folder_images") {
        if (value.is_array())
            for (const auto& rec : value) admit_record(rec);
    }
}

RangeRequest parse_range(std::string_view header, std::uint64_t size) {
    auto trim = [](std::string_view s) {
        while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
        while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
        return s;
    };
    header = trim(header);
    if (!header.starts_with("bytes=")) return {};
    std::string_view range_text = trim(header.substr(6));
    if (range_text.find(',') != std::string_view::npos) return {};
    auto dash = range_text.find('-');
    if (dash == std::string_view::npos) return {};
    std::string_view a = trim(range_text.substr(0, dash)), b = trim(range_text.substr(dash + 1));
    auto number = [](std::string_view s, std::uint64_t& v) {
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        return ec == std::errc() && p == s.data() + s.size();
    };
    std::uint64_t first = 0, last = 0;
    if (a.empty()) {
        // Suffix form: the last N bytes.
        if (!number(b, last)) return {};
        if (last == 0 || size == 0) return {RangeKind::Unsatisfiable, {}};
        std::uint64_t n = std::min(last, size);
        return {RangeKind::Satisfiable, {size - n, size - 1}};
    }
    if (!number(a, first)) return {};
    if (b.empty()) {
        last = size ? size - 1 : 0;
    } else {
        if (!number(b, last) || last < first) return {};
        last = std::min(last, size ? size - 1 : 0);
    }
    if (first >= size) return {RangeKind::Unsatisfiable, {}};
    return {RangeKind::Satisfiable, {first, last}};
}

}  // namespace vellumo::host
