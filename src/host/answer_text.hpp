// The text a page request is answered with: {"ok":value} or {"err":text}, as JSON the page parses.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands.hpp"

namespace vellumo::host {

// `{"ok":"<text>"}` made with one copy when the text needs no escaping (printable ASCII, no quote or
// backslash), as a data URL never does; nullopt otherwise.
std::optional<std::string> plain_ok_text(std::string_view text);

// Non-ASCII is escaped and invalid UTF-8 replaced (paths need not be valid text). A data URL of a preview is
// megabytes, and the general serialiser took 50 ms over it; the plain form is the same text.
template <class Json>
std::string ok_text(const Json& value) {
    if (value.is_string())
        if (auto plain = plain_ok_text(value.template get_ref<const std::string&>()))
            return std::move(*plain);
    return "{\"ok\":" + value.dump(-1, ' ', true, Json::error_handler_t::replace) + "}";
}

std::string err_text(const std::string& text);

// A command's answer; `name` is the command's, for the text of one nobody handles.
std::string answer_text(const app::CommandResult& result, std::string_view name);

}  // namespace vellumo::host
