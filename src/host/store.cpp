#include "host/store.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "host/call_args.hpp"
#include "imaging/io.hpp"

namespace vellumo::host {

Result<std::string> store_file(const std::string& data_dir, std::string_view name) {
    bool plain =
        !name.empty() && name.front() != '.' && name.size() <= 128 &&
        name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") ==
            std::string_view::npos;
    if (!plain) return fail("Invalid store name: " + std::string(name));
    return data_dir + "/" + std::string(name);
}

Status SettingsStore::load() {
    values_.clear();
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) return {};
    auto bytes = read_file(file_, 16u << 20);
    if (!bytes) return fail(bytes.error());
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
    std::string text = doc.dump(2) + "\n";
    auto written = write_file_atomic(
        file_, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), Existing::Replace);
    if (!written) return fail(written.error());
    return {};
}

}  // namespace vellumo::host
