// Typed field reads under the two key rules: what each type takes, what it refuses and how the
// refusal reads, and the edits of a document kept in its own order.
#include "core/json_fields.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>

namespace orvanta::core {
namespace {

using nlohmann::json;

TEST(JSONFields, KeyRules) {
    // A json keeps its members in name order ("API_KEY" < "Api_Key" < "api_key").
    const json doc = json::parse(R"({"api_key": "last", "Api_Key": "mixed", "API_KEY": "upper", "gone": null})");
    // Of the four members, three differ only in letter case, so the value that comes back tells
    // which member was chosen.
    std::string exact, folded;
    ASSERT_TRUE(JSONFields(doc, KeyMatch::Exact).read("Api_Key", exact));
    // This spelling matches no member exactly, so only folding can find one. Three members fold to
    // it, and the last in stored order gives "last"; going by the order of the text would give
    // "upper".
    ASSERT_TRUE(JSONFields(doc, KeyMatch::IgnoreASCIICase).read("API_key", folded));
    EXPECT_EQ(exact, "mixed");
    EXPECT_EQ(folded, "last") << "the last member that matches wins";

    EXPECT_EQ(findMember(doc, "apikey", KeyMatch::IgnoreASCIICase), nullptr);
    EXPECT_EQ(findMember(doc, "GONE", KeyMatch::IgnoreASCIICase), nullptr) << "a null member reads as absent";
    EXPECT_EQ(findMember(json::array({1}), "x", KeyMatch::Exact), nullptr);
    // Only ASCII letters fold: other bytes must match as they are.
    const json accented = json::parse(R"({"äpfel": 1})");
    // In UTF-8 the two letters are C3 84 and C3 A4, which differ by 0x20 just as A and a do, so a
    // fold applied to every byte would match here.
    EXPECT_EQ(findMember(accented, "ÄPFEL", KeyMatch::IgnoreASCIICase), nullptr);
    EXPECT_NE(findMember(accented, "äPFEL", KeyMatch::IgnoreASCIICase), nullptr);
}

// Reads one document into typed targets: matching reads first, then absent and null members, then
// refusals. The refusals rely on the values that the first reads stored.
TEST(JSONFields, EachTypeTakesItsOwnAndNamesWhatItFound) {
    const json doc = json::parse(R"({
        "flag": true, "name": "x", "count": 42, "big": 3000000000, "huge": 18446744073709551615,
        "ratio": 0.5, "whole": 5.0, "words": ["a", "b"], "mixed": ["a", 1], "empty": null
    })");
    JSONFields f(doc, KeyMatch::Exact, "section");

    bool flag = false;
    std::string name;
    int count = 0;
    std::int64_t big = 0;
    double ratio = 0;
    EXPECT_TRUE(f.read("flag", flag) && f.read("name", name) && f.read("count", count) && f.read("big", big) &&
                f.read("ratio", ratio));
    EXPECT_TRUE(flag);
    EXPECT_EQ(name, "x");
    EXPECT_EQ(count, 42);
    EXPECT_EQ(big, 3000000000);
    EXPECT_EQ(ratio, 0.5);
    double fromInteger = 0;
    EXPECT_TRUE(f.read("count", fromInteger));
    EXPECT_EQ(fromInteger, 42.0) << "an integer is a number";

    // Absent and null members leave the field alone; optional fields are reset.
    std::string kept = "kept";
    EXPECT_TRUE(f.read("missing", kept) && f.read("empty", kept));
    EXPECT_EQ(kept, "kept");
    // Both start with a value, so an empty result proves that the read cleared them.
    std::optional<int> optInt = 7;
    std::optional<double> optDouble = 1.0;
    std::optional<std::vector<std::string>> words;
    EXPECT_TRUE(f.read("missing", optInt) && f.read("empty", optDouble) && f.read("words", words));
    EXPECT_FALSE(optInt);
    EXPECT_FALSE(optDouble);
    EXPECT_EQ(words, (std::vector<std::string>{"a", "b"}));

    struct Refusal {
        std::function<Status()> read;
        std::string error;
    };
    int i = 0;
    long long ll = 0;
    std::optional<std::vector<std::string>> list;
    // The stored kind decides, not the value: 5.0 is a float, so the int read refuses it.
    // 3000000000 exceeds the int maximum of 2147483647, and 18446744073709551615 would turn into
    // -1 if cast to 64 signed bits. In "mixed" the error names the offending element, the number
    // 1; for "name" it names the member itself.
    const Refusal refusals[] = {
        {[&] { return f.read("name", flag); }, "section.name: expected true or false, found a string"},
        {[&] { return f.read("flag", name); }, "section.flag: expected a string, found true or false"},
        {[&] { return f.read("words", ratio); }, "section.words: expected a number, found an array"},
        {[&] { return f.read("whole", i); }, "section.whole: expected an integer, found a number"},
        {[&] { return f.read("big", i); }, "section.big: expected an integer from -2147483648 to 2147483647, found a number"},
        {[&] { return f.read("huge", ll); },
         "section.huge: expected an integer from -9223372036854775808 to 9223372036854775807, found a number"},
        {[&] { return f.read("mixed", list); }, "section.mixed: expected a list of strings, found a number"},
        {[&] { return f.read("name", list); }, "section.name: expected a list of strings, found a string"},
    };
    for (const auto& r : refusals) {
        auto st = r.read();
        ASSERT_FALSE(st) << r.error;
        EXPECT_EQ(st.error().text(), r.error);
        EXPECT_TRUE(st.error().is(errc::invalid_argument));
    }
    EXPECT_EQ(i, 0) << "a refused field keeps its value";
    EXPECT_TRUE(flag);
    EXPECT_EQ(name, "x");
    // The good "a" ahead of the bad element must not leave a partial list.
    EXPECT_FALSE(list);

    // A wrong kind is an error, but an absent member is success holding a null pointer, so a
    // caller has two things to check.
    auto sub = f.object("name");
    ASSERT_FALSE(sub);
    EXPECT_EQ(sub.error().text(), "section.name: expected an object, found a string");
    auto none = f.object("missing");
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, nullptr);
}

TEST(JSONFields, EditsKeepTheDocumentsOrder) {
    auto doc = nlohmann::ordered_json::parse(R"({"Region": "a", "z": 1, "REGION": "b", "key": "k"})");
    // Region and REGION both match; the last one is written, the same one a case-blind read would
    // pick. With no match, the next call appends a member under the name it was given.
    memberOrNew(doc, "region", KeyMatch::IgnoreASCIICase) = "c";
    memberOrNew(doc, "added", KeyMatch::IgnoreASCIICase) = true;
    EXPECT_EQ(doc.dump(), R"({"Region":"a","z":1,"REGION":"c","key":"k","added":true})");
    // Both spellings must go: removing just the last would let a later case-blind read find the
    // older "a".
    eraseMembers(doc, "region", KeyMatch::IgnoreASCIICase);
    EXPECT_EQ(doc.dump(), R"({"z":1,"key":"k","added":true})");
    eraseMembers(doc, "KEY", KeyMatch::Exact);
    EXPECT_EQ(doc.dump(), R"({"z":1,"key":"k","added":true})");

    // Starts as null and becomes an object with the first number set. 3.0 is written as 3, while
    // 1e20 lies beyond the 64-bit integers and stays a float.
    nlohmann::ordered_json numbers;
    setJSONNumber(numbers, "whole", 3.0);
    setJSONNumber(numbers, "fraction", 0.25);
    setJSONNumber(numbers, "large", 1e20);
    EXPECT_EQ(numbers.dump(), R"({"whole":3,"fraction":0.25,"large":1e+20})");
}

}  // namespace
}  // namespace orvanta::core
