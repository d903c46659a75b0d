// Outside JSON text: every damaged form is an error that names where and what, and never the
// text itself; nothing escapes as an exception.
#include "core/json_text.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvanta::core {
namespace {

TEST(JSONText, DamagedTextsGiveThePositionAndKindButNoContent) {
    using namespace std::string_literals;
    // The s suffix keeps the bytes after a NUL; a plain literal turned into std::string would end
    // at it, and the two NUL cases would test other texts.
    struct Case {
        std::string text;
        std::string expected;  // the whole error text
    };
    // When the text runs out, the position is one past its end: the unterminated string case has
    // 24 characters and reports 25. A complete token is reported at its last character, so 1e400
    // in columns 33 to 37 gives 37. The word "trailing" gives 30, not 28, since "tr" could still
    // begin true and the a breaks it. In the case with 名字, byte 40 counts each of those characters
    // as three bytes; counting characters would give 36.
    const Case cases[] = {
        {"", "invalid JSON at line 1, column 1 (byte 1): unexpected end of input"},
        {R"({"api_key": "sk-secret-1)", "invalid JSON at line 1, column 25 (byte 25): unterminated string"},
        {R"({"api_key": "sk-secret-2", "n": 1e400})", "invalid JSON at line 1, column 37 (byte 37): number out of range"},
        // A NUL is refused wherever it stands: many readers of the file would stop at it.
        {"{\"api_key\": \"sk-secret-3\0\"}"s, "invalid JSON at line 1, column 25 (byte 25): NUL byte"},
        {"{\"api_key\": \"sk-secret-3\"}\0"s, "invalid JSON at line 1, column 27 (byte 27): NUL byte"},
        {"{\"api_key\": \"sk-secret-4\xff\"}", "invalid JSON at line 1, column 25 (byte 25): invalid UTF-8"},
        {"{\"api_key\": \"sk-secret-5\x01\"}",
         "invalid JSON at line 1, column 25 (byte 25): unescaped control character in a string"},
        {R"({"api_key": sk-secret-6})", "invalid JSON at line 1, column 13 (byte 13): invalid literal"},
        {R"({"api_key": "sk-secret-7"} trailing)", "invalid JSON at line 1, column 30 (byte 30): invalid literal"},
        {R"({"api_key": "sk-secret-8" "n": 1})", "invalid JSON at line 1, column 29 (byte 29): unexpected token"},
        {R"({"api_key": "sk-\q-secret-9"})", "invalid JSON at line 1, column 18 (byte 18): invalid escape in a string"},
        // Lines and columns count characters, so the operator finds the place in an editor.
        {"{\n  \"名字\": \"sk-secret-10\",\n  \"n\": 12x\n}",
         "invalid JSON at line 3, column 10 (byte 40): invalid literal"},
        {std::string(200, '[') + "\"sk-secret-11\"" + std::string(200, ']'), "invalid JSON: nesting too deep"},
    };
    for (const auto& c : cases) {
        auto r = parseJSON(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().text(), c.expected) << c.text;
        EXPECT_TRUE(r.error().is(errc::invalid_argument));
        // Each non-empty text carries "secret", so this also catches a leak that was copied into
        // the expected text.
        EXPECT_EQ(r.error().text().find("secret"), std::string::npos) << r.error().text();
    }
}

TEST(JSONText, WholeTextFirstValueAndObjects) {
    using namespace std::string_literals;
    auto whole = parseJSON(R"( {"a": [1, 2.5, "x", null, true]} )");
    ASSERT_TRUE(whole) << whole.error().text();
    EXPECT_EQ((*whole)["a"][1].get<double>(), 2.5);
    EXPECT_TRUE(parseJSON("[]")->is_array());

    // parseJSON refuses text after the value, as the "trailing" case above shows; this reader
    // stops once the value is complete.
    auto first = parseFirstJSONValue(R"({"a": 1} and then anything)");
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ((*first)["a"], 1);
    EXPECT_FALSE(parseFirstJSONValue(""));
    // Damage inside the first value is still an error.
    EXPECT_FALSE(parseFirstJSONValue("[1e400]"));
    EXPECT_TRUE(parseFirstJSONValue("{\"a\": 1}\0 and a NUL after it"s)) << "only the first value is read";

    // The plain json type would sort the members and put a before z.
    auto ordered = parseOrderedJSON(R"({"z": 1, "a": 2})");
    ASSERT_TRUE(ordered);
    EXPECT_EQ(ordered->dump(), R"({"z":1,"a":2})") << "the member order stays";

    EXPECT_TRUE(parseJSONObject(" {} "));
    // These are all valid JSON, so the refusal comes from the kind of the value, not from parsing;
    // even null does not pass as an empty object.
    for (auto [text, found] : {std::pair{"[]", "an array"}, {"\"x\"", "a string"}, {"1.5", "a number"},
                               {"true", "true or false"}, {"null", "null"}}) {
        auto obj = parseJSONObject(text);
        ASSERT_FALSE(obj) << text;
        EXPECT_EQ(obj.error().text(), std::string("expected an object, found ") + found);
        EXPECT_TRUE(obj.error().is(errc::invalid_argument));
    }
}

}  // namespace
}  // namespace orvanta::core
