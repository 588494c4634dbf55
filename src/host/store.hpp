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

    // Reads the file; a missing file is an empty store, a file that is not a JSON object is an error.
    Status load();
    std::optional<nlohmann::json> get(const std::string& key) const;
    void set(const std::string& key, nlohmann::json value);
    // Writes the whole store (creating the data folder when needed); a failure leaves the old file as it was.
    Status save() const;
    const std::string& file() const { return file_; }

  private:
    std::string file_;
    std::map<std::string, nlohmann::json> values_;
};

}  // namespace vellumo::host
