/*
 * Checks the nesting bound of parse_json and the wording of its errors, and calls the bracket scan
 * json_nests_deeper_than directly.
 */
#include "shell/json_parse.hpp"

#include <gtest/gtest.h>

#include <string>

using tarvelin::shell::json_nests_deeper_than;
using tarvelin::shell::parse_json;

namespace {

// Even levels are arrays and odd ones objects, so both kinds count towards the limit: nested(3)
// gives [{"k":[0]}].
std::string nested(size_t levels, const std::string& inner = "")
{
    std::string text;
    for (size_t i = 0; i < levels; ++i)
        text += i % 2 ? "{\"k\":" : "[";
    text += inner.empty() ? "0" : inner;
    for (size_t i = levels; i-- > 0;)
        text += i % 2 ? "}" : "]";
    return text;
}

} // namespace

TEST(JsonParse, TheLimitIsTheDeepestNestThatParses)
{
    EXPECT_TRUE(parse_json(nested(512)));
    auto deeper = parse_json(nested(513));
    ASSERT_FALSE(deeper);
    EXPECT_EQ(deeper.error().message, "nesting deeper than 512 levels");
    EXPECT_EQ(parse_json(std::string(100000, '[')).error().message, "nesting deeper than 512 levels");
}

TEST(JsonParse, BracketsInsideStringsDoNotCount)
{
    // The escaped quote in the middle does not end the string. A scan that took it for the end
    // would add 600 braces to the 500 real levels.
    std::string brackets = "\"" + std::string(600, '[') + "\\\"" + std::string(600, '{') + "\"";
    auto parsed = parse_json(nested(500, brackets));
    ASSERT_TRUE(parsed) << parsed.error().message;
    // A string's closing quote after an escaped backslash ends it.
    EXPECT_FALSE(json_nests_deeper_than("[\"\\\\\"]" + std::string(3, '['), 3));
    // Here the array is still open, so the depth is 1 + 3 = 4.
    EXPECT_TRUE(json_nests_deeper_than("[\"\\\\\"" + std::string(3, '['), 3));
}

TEST(JsonParse, InvalidTextNamesTheByte)
{
    // The text has six bytes, so byte 7 is just past its end.
    EXPECT_EQ(parse_json("{\"a\": ").error().message, "not valid JSON (error at byte 7)");
    EXPECT_EQ(parse_json("[1] 2").error().message.substr(0, 14), "not valid JSON");
}
