/*
 * Turns a command's result into the text the page parses. A value goes through ok_text; an error
 * or an unhandled command goes through err_text, whose dump escapes non-ASCII and replaces invalid
 * UTF-8.
 */
#include "host/answer_text.hpp"

#include <algorithm>
#include <exception>

namespace vellumo::host {

std::optional<std::string> plain_ok_text(std::string_view text) {
    const bool plain = std::all_of(text.begin(), text.end(),
                                   [](char c) { return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\'; });
    if (!plain) return std::nullopt;
    constexpr std::string_view head = "{\"ok\":\"", tail = "\"}";
    std::string out;
    out.reserve(head.size() + text.size() + tail.size());
    out.append(head).append(text).append(tail);
    return out;
}

std::string err_text(const std::string& text) {
    return nlohmann::json{{"err", text}}.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string answer_text(const app::CommandResult& result, std::string_view name) {
    switch (result.kind) {
        case app::CommandResult::Kind::Value:
            // Any exception from serialising the value becomes an error answer.
            try {
                return ok_text(result.value);
            } catch (const std::exception& e) {
                return err_text(std::string("Cannot send the answer: ") + e.what());
            }
        case app::CommandResult::Kind::Error:
            return err_text(result.error);
        case app::CommandResult::Kind::NotHandled:
            break;
    }
    return err_text("Unknown command: " + std::string(name));
}

}  // namespace vellumo::host
