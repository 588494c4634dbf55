// The checks on host-call arguments: nesting depth on the raw text, and numbers meant as integers.
#if VELLUMO_HOST_CORE
#include <gtest/gtest.h>

#include "host/call_args.hpp"

namespace vellumo::host {
namespace {

using nlohmann::json;

std::string nested(std::size_t depth, char open = '[', char close = ']') {
    return std::string(depth, open) + std::string(depth, close);
}

TEST(HostCallArgs, NestingDepthOnTheText) {
    struct Case {
        std::string text;
        bool too_deep;
    } cases[] = {
        {R"({"event":"x","payload":)" + nested(127) + "}", false},  // 128 levels with the outer object
        {R"({"event":"x","payload":)" + nested(128) + "}", true},
        {nested(1000000), true},
        {R"({"a":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["})",
         false},                                             // brackets inside a string
        {R"({"a":"\"[[[[)" + nested(200) + R"("})", false},  // an escaped quote does not end the string
        {R"({"a":"\\")" + nested(200) + "}", true},          // an escaped backslash does
        {std::string(500, ']') + "[]", false},               // closers without openers never go below 0
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(json_nesting_exceeds(c.text, kMaxJsonDepth), c.too_deep) << c.text.substr(0, 60);
}

TEST(HostCallArgs, IntegersAreRangeCheckedBeforeConversion) {
    struct Case {
        json args;
        bool ok;
        int value;
    } cases[] = {
        {json::object(), true, 800},  // missing: the fallback
        {{{"width", 1100}}, true, 1100},
        {{{"width", 1100.4}}, true, 1100},
        {{{"width", 1}}, true, 1},
        {{{"width", 16384}}, true, 16384},
        {{{"width", 0}}, false, 0},
        {{{"width", 16385}}, false, 0},
        {{{"width", 1e300}}, false, 0},
        {{{"width", -1e300}}, false, 0},
        {{{"width", 18446744073709551615ull}}, false, 0},
        {{{"width", "800"}}, false, 0},
        {{{"width", nullptr}}, false, 0},
    };
    for (const Case& c : cases) {
        auto r = int_member(c.args, "width", 800, 1, 16384);
        ASSERT_EQ(r.has_value(), c.ok) << c.args.dump();
        if (c.ok)
            EXPECT_EQ(*r, c.value) << c.args.dump();
        else
            EXPECT_EQ(r.error(), "`width` must be a number from 1 to 16384");
    }
    EXPECT_EQ(*int_member({{"code", -2147483648.0}}, "code", 0, INT_MIN, INT_MAX), INT_MIN);
    EXPECT_FALSE(int_member({{"code", 2147483648.0}}, "code", 0, INT_MIN, INT_MAX));
}

}  // namespace
}  // namespace vellumo::host
#endif
