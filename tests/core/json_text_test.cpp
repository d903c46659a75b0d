// Outside JSON text: every damaged form is an error that names where and what, and never the
// text itself; nothing escapes as an exception.
#include "core/json_text.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvanta::core {
namespace {

TEST(JSONText, DamagedTextsGiveThePositionAndKindButNoContent) {
    using namespace std::string_literals;
    struct Case {
        std::string text;
        std::string expected;  // the whole error text
    };
    const Case cases[] = {
        {"", "invalid JSON at byte 1: syntax error while parsing value - unexpected end of input; expected '[', "
             "'{', or a literal"},
        {R"({"api_key": "sk-secret-1)",
         "invalid JSON at byte 25: syntax error while parsing value - invalid string: missing closing quote"},
        {R"({"api_key": "sk-secret-2", "n": 1e400})", "invalid JSON at byte 37: number out of range"},
        {"{\"api_key\": \"sk-secret-3\0\"}"s,
         "invalid JSON at byte 25: syntax error while parsing value - invalid string: control character U+0000 "
         "(NUL) must be escaped to \\u0000"},
        {"{\"api_key\": \"sk-secret-4\xff\"}",
         "invalid JSON at byte 25: syntax error while parsing value - invalid string: ill-formed UTF-8 byte"},
        {R"({"api_key": sk-secret-5})",
         "invalid JSON at byte 13: syntax error while parsing value - invalid literal"},
        {R"({"api_key": "sk-secret-6"} trailing)",
         "invalid JSON at byte 30: syntax error while parsing value - invalid literal"},
    };
    for (const auto& c : cases) {
        auto r = parseJSON(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().text(), c.expected) << c.text;
        EXPECT_TRUE(r.error().is(errc::invalid_argument));
        EXPECT_EQ(r.error().text().find("secret"), std::string::npos) << r.error().text();
    }
}

TEST(JSONText, WholeTextAndFirstValue) {
    auto whole = parseJSON(R"( {"a": [1, 2.5, "x", null, true]} )");
    ASSERT_TRUE(whole) << whole.error().text();
    EXPECT_EQ((*whole)["a"][1].get<double>(), 2.5);
    EXPECT_TRUE(parseJSON("[]")->is_array());

    auto first = parseFirstJSONValue(R"({"a": 1} and then anything)");
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ((*first)["a"], 1);
    EXPECT_FALSE(parseFirstJSONValue(""));
    EXPECT_FALSE(parseFirstJSONValue("[1e400]"));
}

}  // namespace
}  // namespace orvanta::core
