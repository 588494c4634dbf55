// The text page requests are answered with: the quick form of a plain string is the general serialiser's
// text.
#if VELLUMO_HOST_CORE
#include <gtest/gtest.h>

#include "host/answer_text.hpp"

namespace vellumo::host {
namespace {

using nlohmann::ordered_json;

std::string general(const ordered_json& v) {
    return "{\"ok\":" + v.dump(-1, ' ', true, ordered_json::error_handler_t::replace) + "}";
}

TEST(HostAnswerText, PlainStringsTakeTheQuickFormWithTheSameText) {
    const std::string url = "data:image/png;base64," + std::string(3 << 20, 'A') + "+/9==";
    struct Case {
        std::string text;
        bool plain;
    } cases[] = {
        {url, true},
        {"", true},
        {" ~/a b.jpg", true},                  // the ends of the printable range
        {"say \"cheese\"", false},             // quote
        {"C:\\photos", false},                 // backslash
        {std::string("tab\there"), false},     // control character
        {std::string("del\x7f"), false},       // escaped as \u007f
        {"Café.jpg", false},                   // non-ASCII, escaped
        {std::string("bad \xff byte"), false}  // invalid UTF-8, replaced
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(plain_ok_text(c.text).has_value(), c.plain);
        EXPECT_EQ(ok_text(ordered_json(c.text)), general(ordered_json(c.text)));
    }
}

TEST(HostAnswerText, EveryKindOfResult) {
    EXPECT_EQ(answer_text(app::CommandResult::ok(ordered_json{{"b", 1}, {"a", "é"}}), "x"),
              R"({"ok":{"b":1,"a":"\u00e9"}})");
    EXPECT_EQ(answer_text(app::CommandResult::ok(nullptr), "x"), R"({"ok":null})");
    EXPECT_EQ(answer_text(app::CommandResult::err("Failed to crop: \"a.jpg\""), "x"),
              R"({"err":"Failed to crop: \"a.jpg\""})");
    EXPECT_EQ(answer_text(app::CommandResult::not_handled(), "no_such"),
              R"({"err":"Unknown command: no_such"})");
}

}  // namespace
}  // namespace vellumo::host
#endif
