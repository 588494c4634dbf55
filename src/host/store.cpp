/*
 * Maps a page-supplied store name to a file under the data folder, then loads, edits and saves
 * that file as one JSON object held in memory. load() clears any earlier notice and reads through
 * read_values(); a failed read renames the file aside under a dated name, empties the store and
 * sets the notice instead of failing. set() only changes memory, so nothing reaches disk until
 * save() writes the whole map atomically.
 */
#include "host/store.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "host/call_args.hpp"
#include "imaging/io.hpp"
#include "ops/trash.hpp"

namespace vellumo::host {

Result<std::string> store_file(const std::string& data_dir, std::string_view name) {
    // Non-empty, no leading dot, at most 128 characters, and only letters, digits, '.', '_' and
    // '-': "settings.json" passes, while "../x" (has '/') and ".hidden" fail, so the path cannot
    // leave data_dir.
    bool plain =
        !name.empty() && name.front() != '.' && name.size() <= 128 &&
        name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") ==
            std::string_view::npos;
    if (!plain) return fail("Invalid store name: " + std::string(name));
    return data_dir + "/" + std::string(name);
}

namespace {

// "settings.json.unreadable-2026-12-17T09-53-20": the date the file was found unreadable, in a name any
// file manager shows as is.
std::string aside_name(const std::string& file) {
    std::string when = local_time_text();
    // Colons in the time text become hyphens, keeping the name valid in file managers.
    std::ranges::replace(when, ':', '-');
    return file + ".unreadable-" + when;
}

}  // namespace

Status SettingsStore::load() {
    notice_.reset();
    auto read = read_values();
    if (read) return read;
    // The store starts empty whatever the failed read left behind.
    values_.clear();
    const std::string aside = aside_name(file_);
    // Because the file could not be moved, the read's own error is returned.
    if (::rename(file_.c_str(), aside.c_str()) != 0) return read;  // left where it is: not saved over either
    std::fprintf(stderr, "vellumo: %s\n", read.error().c_str());
    notice_ = "The settings could not be read and start from the defaults; the old file is kept as " +
              std::filesystem::path(aside).filename().string();
    return {};
}

Status SettingsStore::read_values() {
    values_.clear();
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) return {};
    // Passes a size limit of 16u << 20 bytes (16 MiB) to read_file.
    auto bytes = read_file(file_, 16u << 20);
    if (!bytes) return fail(bytes.error());
    // The depth is checked on the raw bytes before parsing, so an over-deep file is refused
    // without being parsed.
    if (json_nesting_exceeds(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
                             kMaxJsonDepth))
        return fail("Settings file " + file_ + " is damaged: its values nest more than " +
                    std::to_string(kMaxJsonDepth) + " levels deep");
    try {
        auto doc = nlohmann::json::parse(bytes->begin(), bytes->end());
        if (!doc.is_object()) return fail("Settings file " + file_ + " does not hold a JSON object");
        for (auto& [k, v] : doc.items()) values_[k] = std::move(v);
    } catch (const nlohmann::json::exception& e) {
        return fail("Settings file " + file_ + " is damaged: " + e.what());
    }
    return {};
}

std::optional<nlohmann::json> SettingsStore::get(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void SettingsStore::set(const std::string& key, nlohmann::json value) {
    values_[key] = std::move(value);
}

Status SettingsStore::save() const {
    auto dir = std::filesystem::path(file_).parent_path();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(os_error_text(ec.value()));
    nlohmann::json doc = nlohmann::json::object();
    for (const auto& [k, v] : values_) doc[k] = v;
    // Indented two spaces with a trailing newline; Existing::Replace overwrites the previous file.
    std::string text = doc.dump(2) + "\n";
    auto written = write_file_atomic(
        file_, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), Existing::Replace);
    if (!written) return fail(written.error());
    return {};
}

}  // namespace vellumo::host
