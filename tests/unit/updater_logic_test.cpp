/*
 * Checks the parts of the updater that need no network: version order, manifest parsing, minisign
 * texts, the reading of dpkg's output and the channel hub that carries messages to a page. The
 * parsers return either a value or an error whose text is compared word for word, so changing a
 * message means changing it here too. The hub is driven directly with fake responders, which show
 * whether a fetch was answered at once or is still waiting.
 */
#include "services/updater/channel.hpp"
#include "services/updater/manifest.hpp"
#include "services/updater/minisign.hpp"
#include "services/updater/platform.hpp"
#include "services/updater/version.hpp"
#include "support/fake_shell.hpp"

#include <gtest/gtest.h>

namespace tarvelin::services::updater {
namespace {

    using shell::Json;

    // A text that does not parse fails the test but still yields a default version, so the
    // remaining comparisons run instead of reading an empty result.
    config::SemanticVersion version(std::string_view text)
    {
        auto parsed = parse_published_version(text);
        EXPECT_TRUE(parsed) << text;
        return parsed.value_or(config::SemanticVersion {});
    }

    // The list holds one step for each rule: a pre-release is below its release, a numeric part is
    // below a word (alpha.1 < alpha.beta), a longer list of parts is above its own beginning, and
    // numbers compare as numbers, so beta.2 < beta.11 and 0.2.7 < 0.2.10.
    TEST(UpdaterVersions, OrderFollowsSemanticVersionPrecedence)
    {
        // Each is lower than the next.
        const char* ascending[] = { "0.2.5", "0.2.6-alpha", "0.2.6-alpha.1", "0.2.6-alpha.beta", "0.2.6-beta",
            "0.2.6-beta.2", "0.2.6-beta.11", "0.2.6-rc.1", "0.2.6", "0.2.7", "0.2.10", "0.3.0", "1.0.0", "10.0.0" };
        for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
            EXPECT_TRUE(compare_versions(version(ascending[i]), version(ascending[i + 1])) < 0)
                << ascending[i] << " < " << ascending[i + 1];
            // The reverse is checked too, since a comparison that answered "less" for every pair
            // would pass the first check.
            EXPECT_TRUE(compare_versions(version(ascending[i + 1]), version(ascending[i])) > 0);
        }
        // Build metadata after the plus sign does not count in the order, and a leading v is
        // accepted. All three numbers are required, so "0.3" is refused.
        EXPECT_TRUE(compare_versions(version("0.2.6+build.5"), version("0.2.6")) == 0);
        EXPECT_TRUE(compare_versions(version("v0.3.0"), version("0.3.0")) == 0);
        EXPECT_FALSE(parse_published_version("0.3"));
        EXPECT_FALSE(parse_published_version("latest"));
    }

    // The running version that the manifest tests compare against.
    const config::SemanticVersion CURRENT = { 0, 2, 6, "", "" };

    // The result has two layers: the outer one is empty on a malformed manifest, the inner one
    // when the manifest is fine but offers nothing newer. An equal version, an older one and a
    // pre-release of the running version all end in the second case, which is no error.
    TEST(UpdaterManifest, OffersOnlyANewerVersion)
    {
        std::string package = R"("url": "https://h/p", "signature": "c2ln")";
        for (const char* old : { "0.2.6", "0.2.5", "0.2.6-rc.1", "0.1.99" }) {
            auto parsed = parse_manifest(
                std::string(R"({"version": ")") + old + "\", " + package + "}", "linux-x86_64", CURRENT);
            ASSERT_TRUE(parsed) << parsed.error().message;
            EXPECT_FALSE(*parsed) << old;
        }
        auto parsed = parse_manifest(
            R"({"version": "0.3.0", "notes": " new ", "pub_date": "2026-12-01T00:00:00Z", )" + package + "}",
            "linux-x86_64", CURRENT);
        // Both layers are tested before the fields are read. The notes keep their outer spaces.
        ASSERT_TRUE(parsed && *parsed);
        EXPECT_EQ((*parsed)->version_text, "0.3.0");
        EXPECT_EQ((*parsed)->notes, " new ");
        EXPECT_EQ((*parsed)->pub_date, "2026-12-01T00:00:00Z");
        EXPECT_EQ((*parsed)->url, "https://h/p");
        EXPECT_EQ((*parsed)->signature, "c2ln");
    }

    // The entry for the asked target is used whole, address and signature together. A target that
    // is not listed falls back to the package at the top level.
    TEST(UpdaterManifest, TargetEntryUnderPlatformsWinsOverTopLevel)
    {
        std::string text = R"({"version": "0.3.0", "url": "https://h/top", "signature": "dG9w",
            "platforms": {"windows-x86_64": {"url": "https://h/win", "signature": "d2lu"},
                          "linux-x86_64": {"url": "https://h/linux", "signature": "bGlu"}}})";
        auto linux_target = parse_manifest(text, "linux-x86_64", CURRENT);
        ASSERT_TRUE(linux_target && *linux_target);
        EXPECT_EQ((*linux_target)->url, "https://h/linux");
        auto windows_target = parse_manifest(text, "windows-x86_64", CURRENT);
        ASSERT_TRUE(windows_target && *windows_target);
        EXPECT_EQ((*windows_target)->url, "https://h/win");
        auto other = parse_manifest(text, "darwin-aarch64", CURRENT);
        ASSERT_TRUE(other && *other);
        EXPECT_EQ((*other)->url, "https://h/top");
    }

    TEST(UpdaterManifest, MalformedManifestsFailWithAText)
    {
        struct Case {
            const char* text;
            const char* error;
        };
        // The error tells the cases apart: with no platforms at all the missing top-level field is
        // named, with platforms but no entry for the target the target is named, and a fault
        // inside an entry names both. Notes and size may be absent, but once present they must
        // have the right type, so a size of -1 or "9" is refused.
        const Case cases[] = {
            { "<html>not json</html>", "the update manifest is not valid JSON" },
            { "[1, 2]", "the update manifest is not a JSON object" },
            { R"({"notes": "x"})", "the update manifest has no \"version\"" },
            { R"({"version": 3})", "the update manifest's \"version\" is not a text" },
            { R"({"version": "soon"})",
                "the update manifest's version is not valid: invalid semantic version \"soon\"" },
            { R"({"version": "0.3.0", "signature": "x"})", "the update manifest has no \"url\"" },
            { R"({"version": "0.3.0", "url": "https://h/p"})", "the update manifest has no \"signature\"" },
            { R"({"version": "0.3.0", "url": "http://h/p", "signature": "x"})",
                "the update package's address is not an https address: http://h/p" },
            { R"({"version": "0.3.0", "platforms": {"windows-x86_64": {"url": "https://h/w", "signature": "x"}}})",
                "the update manifest has no package for linux-x86_64" },
            { R"({"version": "0.3.0", "platforms": {"linux-x86_64": {"url": "https://h/l"}}})",
                "the update manifest has no \"signature\" for linux-x86_64" },
            { R"({"version": "0.3.0", "notes": 5, "url": "https://h/p", "signature": "x"})",
                "the update manifest's \"notes\" is not a text" },
            { R"({"version": "0.3.0", "url": "https://h/p", "signature": "x", "size": -1})",
                "the update manifest's \"size\" is not a byte count" },
            { R"({"version": "0.3.0", "platforms": {"linux-x86_64": {"url": "https://h/l", "signature": "x", "size": "9"}}})",
                "the update manifest's \"size\" for linux-x86_64 is not a byte count" },
        };
        for (const auto& c : cases) {
            auto parsed = parse_manifest(c.text, "linux-x86_64", CURRENT);
            ASSERT_FALSE(parsed) << c.text;
            EXPECT_EQ(parsed.error().message, c.error) << c.text;
        }
    }

    // An unset key, a text that is not base64 and base64 of something else each get their own
    // message, so a wrong build setting can be told from a missing one.
    TEST(UpdaterMinisign, RejectsKeysAndSignaturesThatAreNotMinisign)
    {
        EXPECT_EQ(parse_public_key("").error().message, "no update public key is configured");
        EXPECT_EQ(parse_public_key("%%%").error().message, "the update public key is not valid base64");
        // "hello\nworld\n" in base64: two lines, but no comment line.
        EXPECT_EQ(
            parse_public_key("aGVsbG8Kd29ybGQK").error().message, "the update public key is not a minisign public key");
        EXPECT_EQ(parse_signature("aGVsbG8K").error().message, "the update's signature is not a minisign signature");
    }

    // The id is stored with its lowest byte first and printed as one number, so the bytes come out
    // in reverse: the last, EF, leads and the first, 01, ends the text.
    TEST(UpdaterMinisign, KeyIdReadsAsMinisignPrintsIt)
    {
        KeyId id = { 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF };
        EXPECT_EQ(key_id_text(id), "EFCDAB8967452301");
    }

    // The comment is split at blanks and tabs, and a word counts only if it begins with the field
    // name and a colon and has a value right behind it. A field named twice gives nothing, since
    // neither value can be preferred.
    TEST(UpdaterMinisign, TrustedCommentNamesOneVersion)
    {
        struct Case {
            const char* comment;
            std::optional<std::string_view> version;
        };
        const Case cases[] = {
            { "version:0.2.7", "0.2.7" },
            { "timestamp:1765870000\tfile:tarvelin_0.2.7_amd64.deb\tversion:0.2.7", "0.2.7" },
            { "  version:1.0.0  hashed", "1.0.0" },
            { "timestamp:1765870000\tfile:tarvelin_0.2.7_amd64.deb", std::nullopt },
            { "subversion:0.2.7", std::nullopt },
            { "version: 0.2.7", std::nullopt },
            { "version:0.2.7 version:9.9.9", std::nullopt },
            { "", std::nullopt },
        };
        for (const auto& c : cases)
            EXPECT_EQ(trusted_comment_field(c.comment, "version"), c.version) << c.comment;
    }

    // Each output line is a list of packages, a colon and a path. The package name may be followed
    // by an architecture and may stand among others, but it must match as a whole, and so must the
    // path. A diversion line names no owner and is passed over.
    TEST(UpdaterPlatform, DpkgOwnerOfTheProgramFile)
    {
        EXPECT_TRUE(dpkg_lists_file_under("tarvelin: /usr/bin/tarvelin\n", "/usr/bin/tarvelin", "tarvelin"));
        EXPECT_TRUE(dpkg_lists_file_under("tarvelin:amd64: /usr/bin/tarvelin\n", "/usr/bin/tarvelin", "tarvelin"));
        EXPECT_TRUE(
            dpkg_lists_file_under("diversion by x from: /usr/bin/tarvelin\nother, tarvelin: /usr/bin/tarvelin\n",
                "/usr/bin/tarvelin", "tarvelin"));
        EXPECT_FALSE(dpkg_lists_file_under("tarvelin-extra: /usr/bin/tarvelin\n", "/usr/bin/tarvelin", "tarvelin"));
        EXPECT_FALSE(dpkg_lists_file_under("tarvelin: /usr/bin/tarvelin\n", "/usr/local/bin/tarvelin", "tarvelin"));
        EXPECT_FALSE(dpkg_lists_file_under("", "/usr/bin/tarvelin", "tarvelin"));
    }

    struct Collector {
        std::shared_ptr<testing::FakeResponder> responder = std::make_shared<testing::FakeResponder>();
    };

    // A channel is known by its window and its id together. Messages posted while no fetch waits
    // are queued, and the next fetch takes them all at once. A fetch that finds nothing stays open
    // until a message or the close answers it, and it is used up by that one answer.
    TEST(UpdaterChannel, FetchWaitsForMessagesAndEndsWithTheChannel)
    {
        ChannelHub hub;
        Collector early;
        hub.post("main", "c1", Json { { "n", 1 } });
        hub.post("main", "c1", Json { { "n", 2 } });
        hub.fetch("main", "c1", early.responder);
        ASSERT_TRUE(early.responder->answered());
        EXPECT_EQ(*early.responder->value(),
            (Json { { "messages", { { { "n", 1 } }, { { "n", 2 } } } }, { "closed", false } }));

        Collector waiting;
        hub.fetch("main", "c1", waiting.responder);
        EXPECT_FALSE(waiting.responder->answered());
        hub.post("main", "c1", Json { { "n", 3 } });
        ASSERT_TRUE(waiting.responder->answered());
        EXPECT_EQ(waiting.responder->value()->at("messages").size(), 1u);

        // Another window's fetch of the same id sees nothing of this channel.
        Collector stranger;
        hub.fetch("toast", "c1", stranger.responder);
        // The earlier main fetch has been answered already, so this message is queued. Closing
        // does not drop it: the last fetch gets it together with the closed mark.
        hub.post("main", "c1", Json { { "n", 4 } });
        hub.close("main", "c1");
        EXPECT_FALSE(stranger.responder->answered());

        Collector last;
        hub.fetch("main", "c1", last.responder);
        ASSERT_TRUE(last.responder->answered());
        EXPECT_EQ(*last.responder->value(), (Json { { "messages", { { { "n", 4 } } } }, { "closed", true } }));

        // Drained and closed, the channel is gone: a new fetch waits afresh.
        Collector after;
        hub.fetch("main", "c1", after.responder);
        EXPECT_FALSE(after.responder->answered());
        // Closing also answers a waiting fetch when there is nothing to deliver, so a page is not
        // left hanging.
        hub.close("main", "c1");
        EXPECT_EQ(*after.responder->value(), (Json { { "messages", Json::array() }, { "closed", true } }));
    }

    // Letters, digits, hyphens and underscores pass. An empty id, a slash and a length of 65 do
    // not.
    TEST(UpdaterChannel, ChannelIdsAreShortPlainWords)
    {
        EXPECT_TRUE(ChannelHub::valid_id("upd-12_ab"));
        EXPECT_FALSE(ChannelHub::valid_id(""));
        EXPECT_FALSE(ChannelHub::valid_id("a/b"));
        EXPECT_FALSE(ChannelHub::valid_id(std::string(65, 'a')));
    }

} // namespace
} // namespace tarvelin::services::updater
