// The settings store: one JSON object per file in the application's data folder, written atomically on save.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vellumo::host {

// The file of store `name` inside `data_dir`. Only a plain file name is accepted ("settings.json"), so the
// page cannot reach outside the data folder.
Result<std::string> store_file(const std::string& data_dir, std::string_view name);

class SettingsStore {
  public:
    explicit SettingsStore(std::string file) : file_(std::move(file)) {}

    // Reads the file; a missing file is an empty store. A file that cannot be read (damaged, not a JSON
    // object, too large) is moved aside as "NAME.unreadable-<date>" and the store starts empty, with notice()
    // telling the user; the error stands only when even that move fails.
    Status load();
    // Set by a load that moved the file aside: what the user is told, once.
    const std::optional<std::string>& notice() const { return notice_; }
    std::optional<nlohmann::json> get(const std::string& key) const;
    void set(const std::string& key, nlohmann::json value);
    // Writes the whole store (creating the data folder when needed); a failure leaves the old file as it was.
    Status save() const;
    const std::string& file() const { return file_; }

  private:
    Status read_values();

    std::string file_;
    std::map<std::string, nlohmann::json> values_;
    std::optional<std::string> notice_;
};

}  // namespace vellumo::host
