/*
 * Checks who may call what: an operation passes if it is in the grant table, the window label fits
 * a pattern and the origin is the local one; the channel fetch alone skips all three. A separate
 * check admits addresses to open by their scheme. Tables of cases run through parameterised tests,
 * and others build an authority directly to see broken tables refused.
 */
#include "config/grants.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace tarvelin;
using namespace tarvelin::config;

namespace {

struct LabelCase {
    const char* label;
    bool admitted;
};

class GrantWindowLabels : public ::testing::TestWithParam<LabelCase> { };

TEST_P(GrantWindowLabels, GrantedOperationFollowsTheWindowPatterns)
{
    auto [label, admitted] = GetParam();
    EXPECT_EQ(admit("store|load", label, LOCAL_ORIGIN).has_value(), admitted) << label;
}

// A star may stand for nothing, so lock- alone passes, but lock0 lacks the hyphen. Letter case
// counts and the whole label has to fit, which rules out Lock-1, main2 and xlock-1.
INSTANTIATE_TEST_SUITE_P(Labels, GrantWindowLabels,
    ::testing::Values(LabelCase { "main", true }, LabelCase { "toast", true }, LabelCase { "lock-0", true },
        LabelCase { "lock-7", true }, LabelCase { "lock-12", true }, LabelCase { "lock-", true },
        LabelCase { "lock0", false }, LabelCase { "Lock-1", false }, LabelCase { "main2", false },
        LabelCase { "toastx", false }, LabelCase { "Main", false }, LabelCase { "", false },
        LabelCase { "xlock-1", false }));

TEST(GrantAdmission, EveryOperationThePageCallsIsAdmittedInMain)
{
    for (const char* op : { "store|load", "store|get", "store|set", "store|save", "log|log", "opener|open_url",
             "app|version", "updater|check", "updater|download_and_install", "updater|cancel", "process|restart",
             "window|show", "window|set_focus" })
        EXPECT_TRUE(admit(op, "main", LOCAL_ORIGIN).has_value()) << op;
}

TEST(GrantAdmission, NonLocalOriginIsRefusedInEveryWindow)
{
    // The operation is granted and the labels fit, which leaves the origin as the only reason for
    // refusal. An http address of the local machine isn't the local origin either.
    for (const char* origin : { "https://evil.example", "http://127.0.0.1:5175", "", "tarvelin://app.evil" })
        for (const char* label : { "main", "toast", "lock-0" })
            EXPECT_FALSE(admit("store|set", label, origin).has_value()) << origin << " " << label;
}

TEST(GrantAdmission, OperationsOutsideTheTableAreRefusedByName)
{
    // The last two differ from a granted name only by letter case or a blank, so names must be
    // compared exactly.
    for (const char* op : { "process|exit", "opener|open_path", "window|destroy", "window|set_size", "window|create",
             "webview|create_webview_window", "window|minimize", "window|set_position", "app|default_window_icon",
             "Store|load", "store|load " }) {
        for (const char* label : { "main", "toast", "lock-0" }) {
            auto result = admit(op, label, LOCAL_ORIGIN);
            ASSERT_FALSE(result.has_value()) << op;
            EXPECT_NE(result.error().message.find(op), std::string::npos) << result.error().message;
        }
    }
}

TEST(GrantAdmission, ChannelFetchIsAdmittedWithoutTheTable)
{
    EXPECT_TRUE(admit(CHANNEL_FETCH_OPERATION, "main", LOCAL_ORIGIN).has_value());
    EXPECT_TRUE(admit(CHANNEL_FETCH_OPERATION, "anything", "https://elsewhere").has_value());
}

TEST(GrantTable, OperationsAreDistinctAndShapedServiceBarOperation)
{
    std::set<std::string_view> seen(GRANTED_OPERATIONS.begin(), GRANTED_OPERATIONS.end());
    // A repeated entry would collapse in the set and make it smaller than the table.
    EXPECT_EQ(seen.size(), GRANTED_OPERATIONS.size());
    for (std::string_view op : GRANTED_OPERATIONS) {
        // At least one character is needed on each side of the first bar: for log|log bar is 3,
        // and 4 is below the size 7.
        auto bar = op.find('|');
        EXPECT_TRUE(bar != std::string_view::npos && bar > 0 && bar + 1 < op.size()) << op;
    }
}

TEST(GrantTable, ADuplicateOrEmptyPatternFailsToBuild)
{
    std::array<std::string_view, 2> twice = { "log|log", "log|log" };
    // The other two tables are the regular ones, so the refusal can only come from the repeated
    // entry; the same holds for the empty window pattern below.
    EXPECT_FALSE(PermissionAuthority::build(GRANT_WINDOW_PATTERNS, twice, URL_SCOPE_ALLOW).has_value());
    std::array<std::string_view, 1> empty = { "" };
    EXPECT_FALSE(PermissionAuthority::build(empty, GRANTED_OPERATIONS, URL_SCOPE_ALLOW).has_value());
}

struct PatternCase {
    const char* pattern;
    const char* text;
    bool matches;
};

class PatternMatching : public ::testing::TestWithParam<PatternCase> { };

TEST_P(PatternMatching, StarIsAnyRunEverythingElseItself)
{
    auto [source, text, expected] = GetParam();
    auto pattern = Pattern::compile(source);
    ASSERT_TRUE(pattern.has_value());
    EXPECT_EQ(pattern->matches(text), expected) << source << " ~ " << text;
}

// The pattern must cover the whole text, so *.js refuses x.js.map. In a*a the two letters need two
// characters, which refuses a single a but takes aa.
INSTANTIATE_TEST_SUITE_P(Cases, PatternMatching,
    ::testing::Values(PatternCase { "*", "", true }, PatternCase { "*", "abc", true },
        PatternCase { "a*a", "a", false }, PatternCase { "a*a", "aa", true }, PatternCase { "a*b*c", "abc", true },
        PatternCase { "a*b*c", "axxbyyc", true }, PatternCase { "a*b*c", "acb", false },
        PatternCase { "*.js", "x.js.map", false }, PatternCase { "x**y", "xy", true },
        PatternCase { "lock-*", "lock-", true }, PatternCase { "main", "mai", false }));

struct UrlCase {
    const char* url;
    bool allowed;
};

class UrlScope : public ::testing::TestWithParam<UrlCase> { };

TEST_P(UrlScope, OnlyTheFourSchemesAsWritten)
{
    auto [url, allowed] = GetParam();
    auto result = check_url_scope(url);
    EXPECT_EQ(result.has_value(), allowed) << url;
    if (!result) {
        EXPECT_NE(result.error().message.find(url), std::string::npos) << result.error().message;
    }
}

INSTANTIATE_TEST_SUITE_P(Urls, UrlScope,
    ::testing::Values(UrlCase { "https://velmora.example/apps", true }, UrlCase { "https://", true },
        UrlCase { "http://x/y?z#w", true }, UrlCase { "mailto:someone@example.org", true },
        UrlCase { "tel:+8801700000000", true }, UrlCase { "file:///etc/passwd", false },
        UrlCase { "HTTPS://velmora.example", false }, UrlCase { "Mailto:a@b", false },
        UrlCase { "javascript:alert(1)", false }, UrlCase { "ftp://x", false }, UrlCase { "", false },
        UrlCase { " https://x", false }));

TEST(UrlScope, NamingAProgramToOpenWithIsRefused)
{
    // The address itself is allowed, so naming the program is what gets it refused.
    EXPECT_FALSE(check_url_scope("https://velmora.example", "firefox").has_value());
}

} // namespace
