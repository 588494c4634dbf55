// Build step: copies a template (CMake has filled in its @VARIABLES@ already), filling in what the format
// table says about the extensions a folder listing shows, so the desktop entry and the file-manager actions
// offer exactly the files Vellumo lists:
//   {{MIME_TYPES}}   "image/png;image/jpeg;..." (each type once, table order, ';' after each)
//   {{EXTENSIONS}}   "png;jpg;jpeg;..." (';' after each)
//   {{MEDIA_TYPES}}  one AppStream <mediatype> element a line, indented as the placeholder's line
// Usage: fill_formats TEMPLATE OUTPUT
//        fill_formats --listed      prints "EXTENSION MIME-TYPE" for each listed extension (the package
//        check)
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/codecs/registry.hpp"

namespace {

struct Listed {
    std::vector<std::string> extensions;
    std::vector<std::string> mime_types;
};

Listed listed_extensions() {
    Listed out;
    for (const auto& format : vellumo::codecs::formats())
        for (const auto& ext : format.extensions) {
            if (!ext.listed) continue;
            out.extensions.emplace_back(ext.name);
            if (!ext.mime.empty() && std::ranges::find(out.mime_types, ext.mime) == out.mime_types.end())
                out.mime_types.emplace_back(ext.mime);
        }
    return out;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += item + ";";
    return out;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The placeholder's own line becomes one element per type, with that line's indentation.
void fill_media_types(std::string& text, const std::vector<std::string>& types) {
    const std::string mark = "{{MEDIA_TYPES}}";
    auto at = text.find(mark);
    if (at == std::string::npos) return;
    auto line_start = text.rfind('\n', at) + 1;  // npos + 1 == 0 on the first line
    const std::string indent = text.substr(line_start, at - line_start);
    std::string lines;
    for (const auto& t : types)
        lines += (lines.empty() ? "" : "\n" + indent) + "<mediatype>" + t + "</mediatype>";
    text.replace(at, mark.size(), lines);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--listed") {
        for (const auto& format : vellumo::codecs::formats())
            for (const auto& ext : format.extensions)
                if (ext.listed)
                    std::printf("%.*s %.*s\n", static_cast<int>(ext.name.size()), ext.name.data(),
                                static_cast<int>(ext.mime.size()), ext.mime.data());
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: fill_formats TEMPLATE OUTPUT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "fill_formats: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    const Listed listed = listed_extensions();
    replace_all(text, "{{MIME_TYPES}}", joined(listed.mime_types));
    replace_all(text, "{{EXTENSIONS}}", joined(listed.extensions));
    fill_media_types(text, listed.mime_types);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
        std::fprintf(stderr, "fill_formats: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
