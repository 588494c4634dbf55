// The command table: the named commands, their argument decoding and their handlers.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "ops/progress.hpp"

namespace vellumo::app {

struct CommandResult {
    enum class Kind { NotHandled, Value, Error };
    Kind kind = Kind::NotHandled;
    nlohmann::ordered_json value;  // Kind::Value (members keep the order they were written in)
    std::string error;             // Kind::Error: the text the page shows unchanged

    static CommandResult not_handled() { return {}; }
    static CommandResult ok(nlohmann::ordered_json v) { return {Kind::Value, std::move(v), {}}; }
    static CommandResult err(std::string e) { return {Kind::Error, nullptr, std::move(e)}; }
};

// The desktop facilities two commands need. The host fills this in; without it those commands answer an
// error text saying no desktop is attached.
class Desktop {
  public:
    virtual ~Desktop() = default;
    // Shows the native open dialog (filter "Images": the extensions the format table offers) starting in
    // `dir` when given and not empty; answers the chosen path, or nullopt when cancelled. May block the
    // calling thread until the user is done (it is never called on the GTK main thread).
    virtual std::optional<std::string> open_file_dialog(const std::optional<std::string>& dir) = 0;
    // Reveals a file (selected) or opens a folder in the file manager, without waiting for it.
    virtual Status open_in_explorer(const std::string& path) = 0;
};

// Installs the desktop (nullptr removes it). Not thread-safe against concurrent dispatch; set it at start-up.
void set_desktop(Desktop* desktop);

// Runs one command by name (compared exactly) with its arguments as JSON text (an object; a key given twice
// in any object is refused, so the raw text is needed).
CommandResult dispatch(std::string_view name, std::string_view args_json);
// The same, with hooks the six single and bulk commands report to (progress, each failed task's cause) and
// whose cancel flag stops a bulk job; the other commands ignore them. Answers are exactly those of the above.
CommandResult dispatch(std::string_view name, std::string_view args_json, const BatchHooks& hooks);

// The one command the host runs itself, off its command lanes: the dialog waits on the main loop.
inline constexpr std::string_view kOpenFileDialog = "open_file_dialog";

// Decodes the one argument of open_file_dialog (`dir`: string, null or missing), for a host that runs the
// dialog asynchronously itself instead of through dispatch(). The error is the full argument-error text.
Result<std::optional<std::string>> decode_open_file_dialog_args(std::string_view args_json);

// The command names, in table order.
std::span<const std::string_view> command_names();

// What the host asks of a command, instead of comparing its name: the flags of its row.
enum CommandFlag : unsigned {
    kWritesFiles = 1u << 0,  // writes the files its task records name (`save_path` of `task`, or of `tasks`)
    kListsFolder = 1u << 1,  // answers the images directly inside its `folder` argument
    kBatch = 1u << 2,  // a bulk job over the task list `tasks`: progress events, stopped by the cancel flag
};
// The flags of the command `name`; 0 for a name that is not a command.
unsigned command_flags(std::string_view name);

// The table as the page's contract test and scripts read it (`vellumo-cmd --list-commands`): in table order,
// {"name": "crop_bulk", "flags": ["writes_files", "batch"]} for each command.
nlohmann::ordered_json list_commands();

}  // namespace vellumo::app
