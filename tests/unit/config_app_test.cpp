/*
 * Checks the values built into the program and the step that turns them into an app context. The
 * version and addresses go through strict parsers, and the context joins configuration and package
 * data with the page assets, the window icon and the authority that admits operations. A page's
 * policy header is then made from the configured policy plus the hashes kept with the assets.
 */
#include "config/app_config.hpp"
#include "config/app_context.hpp"
#include "config/page_policy.hpp"

#include <gtest/gtest.h>

using namespace tarvelin;
using namespace tarvelin::config;

namespace {

TEST(AppConfig, IdentityAndMainWindow)
{
    AppConfig config = make_app_config();
    EXPECT_EQ(config.product_name, "Tarvelin");
    EXPECT_EQ(config.short_name, "velmora");
    EXPECT_EQ(config.version, "0.2.6");
    EXPECT_EQ(config.identifier, "com.velmora.app");
    ASSERT_EQ(config.windows.size(), 1u);
    const shell::WindowOptions& main = config.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.url, "index.html");
    EXPECT_EQ(main.title, "তারভেলিন");
    // Both sizes are optional; this stops the test before an absent one is dereferenced.
    ASSERT_TRUE(main.inner_size && main.min_inner_size);
    EXPECT_EQ(main.inner_size->width, 1060u);
    EXPECT_EQ(main.inner_size->height, 740u);
    EXPECT_EQ(main.min_inner_size->width, 360u);
    EXPECT_EQ(main.min_inner_size->height, 520u);
    EXPECT_TRUE(main.center);
    EXPECT_TRUE(main.visible && main.focused && main.resizable && main.decorations && main.maximizable);
    EXPECT_FALSE(main.always_on_top || main.skip_taskbar);
}

TEST(AppConfig, PolicyIsTheOneLineOfTheBuild)
{
    AppConfig config = make_app_config();
    EXPECT_EQ(config.content_security_policy.size(), 170u);
    EXPECT_EQ(config.content_security_policy,
        "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: asset: http://asset.localhost; "
        "connect-src 'self' ipc: http://ipc.localhost ws://127.0.0.1:5175");
}

TEST(AppConfig, UpdaterPluginFromTheBuildSettings)
{
    AppConfig config = make_app_config();
    ASSERT_EQ(config.plugins.size(), 1u);
    const shell::Json& updater = config.plugins.at("updater");
    ASSERT_EQ(updater.at("endpoints").size(), 1u);
    std::string endpoint = updater.at("endpoints")[0];
    EXPECT_EQ(endpoint, "https://" TARVELIN_UPDATE_HOST "/tarvelin/latest.json");
    EXPECT_EQ(updater.at("pubkey"), TARVELIN_UPDATE_PUBKEY);
    EXPECT_EQ(updater.at("windows").at("installMode"), "passive");
    EXPECT_EQ(config.build.dev_url, "http://127.0.0.1:5175/");
    EXPECT_EQ(config.build.frontend_dist, "../dist");
    EXPECT_EQ(config.bundle_icons.size(), 5u);
    EXPECT_EQ(config.bundle_icons.back(), "icons/icon.ico");
}

TEST(PackageInfo, VersionParsedAsSemanticVersion)
{
    auto info = make_package_info();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->name, "Tarvelin");
    EXPECT_EQ(info->module_name, "velmora");
    EXPECT_EQ(info->version, (SemanticVersion { 0, 2, 6, "", "" }));
    EXPECT_EQ(info->description, "তারভেলিন — নামাজের ওয়াক্ত ও একটানা কাজের বিরতিতে স্ক্রীন লক");
}

TEST(SemanticVersionParse, AcceptsAndRefuses)
{
    auto full = parse_semantic_version("1.20.300-rc.1+build.5");
    // The hyphen starts the pre-release and the plus sign the build part, so the text splits into
    // 1, 20, 300, rc.1 and build.5.
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(*full, (SemanticVersion { 1, 20, 300, "rc.1", "build.5" }));
    // Exactly three numbers are wanted, without leading zeros, signs or a v in front. The zero
    // rule also holds for a numeric pre-release such as 01, and a part announced by - or + may not
    // be empty, nor may a piece between dots.
    for (const char* bad : { "", "0.2", "0.2.6.0", "v0.2.6", "01.2.6", "0.2.x", "0.2.6-", "0.2.6+", "0.2.6-01", "0..6",
             "0.2.-6", " 0.2.6", "0.2.6-a..b" })
        EXPECT_FALSE(parse_semantic_version(bad).has_value()) << bad;
}

TEST(UrlSyntax, DevelopmentAddressAndBrokenOnes)
{
    EXPECT_TRUE(check_url_syntax("http://127.0.0.1:5175/").has_value());
    EXPECT_TRUE(check_url_syntax("https://updates.tarvelin.example/tarvelin/latest.json").has_value());
    // Refused are, among others, a missing scheme, an empty host, a port above 65535 and a blank
    // inside the host.
    for (const char* bad : { "", "127.0.0.1:5175", "http://", "http://:5175/", "http://host:99999/", "http://ho st/" })
        EXPECT_FALSE(check_url_syntax(bad).has_value()) << bad;
}

TEST(AppContext, BuildsFromTheEmbeddedTables)
{
    auto context = build_app_context(assets::embedded_page_assets());
    ASSERT_TRUE(context.has_value()) << context.error().message;
    EXPECT_EQ(context->config.product_name, "Tarvelin");
    EXPECT_EQ(context->package_info.version.minor, 2u);
    ASSERT_TRUE(context->assets);
    EXPECT_TRUE(context->assets->find_asset("/index.html").has_value());
    EXPECT_EQ(context->default_window_icon.width, 32u);
    EXPECT_EQ(context->default_window_icon.rgba, assets::embedded_default_window_icon().rgba); // in place
    ASSERT_TRUE(context->authority);
    // The built authority must really decide: a lock window may load the store, while an operation
    // that isn't granted fails even in main.
    EXPECT_TRUE(context->authority->admit("store|load", "lock-3", LOCAL_ORIGIN).has_value());
    EXPECT_FALSE(context->authority->admit("process|exit", "main", LOCAL_ORIGIN).has_value());
    EXPECT_TRUE(context->authority->check_url_scope("https://x").has_value());
}

TEST(AppContext, InjectedFaultsFailCreation)
{
    // Each fault alone must make the build return an error instead of a half-made context.
    for (ContextFault fault : { ContextFault::BrokenWindowPattern, ContextFault::BrokenVersion })
        EXPECT_FALSE(build_app_context(assets::embedded_page_assets(), fault).has_value());
}

TEST(PagePolicy, HtmlHeaderGainsScriptSrcWithSelfAndTheHashes)
{
    auto context = build_app_context(assets::embedded_page_assets());
    ASSERT_TRUE(context.has_value());
    const std::string& policy = context->config.content_security_policy;
    auto header = page_policy_header(policy, *context->assets, "/index.html");
    ASSERT_TRUE(header.has_value());

    // Rebuilt from the hashes of the assets in their stored order, so the test needs no hash
    // values of its own and follows a changed page.
    std::string script_src = "script-src 'self'";
    for (const PolicyHash& hash : context->assets->page_csp_hashes("/index.html"))
        script_src += " " + hash.text;
    EXPECT_NE(header->find(script_src), std::string::npos) << *header;
    // A blank after the last hash would mean that another source follows; the directive has to end
    // there.
    EXPECT_EQ(header->find(script_src + " "), std::string::npos) << "nothing else in script-src";
    EXPECT_NE(header->find("style-src 'self' 'unsafe-inline';"), std::string::npos) << *header;
    // The configured policy has no script-src, so the new directive goes after its last one.
    EXPECT_TRUE(header->starts_with(policy)) << "the configured directives stay as they are";

    for (const char* path : { "/assets/index.css", "/assets/index.js", "/index.htm" })
        EXPECT_FALSE(page_policy_header(policy, *context->assets, path).has_value()) << path;
}

TEST(PagePolicy, HashesJoinExistingDirectivesAndSelfComesFirst)
{
    std::vector<PolicyHash> hashes = { { PolicyHashKind::Script, "'sha256-a'" },
        { PolicyHashKind::Style, "'sha256-b'" }, { PolicyHashKind::Script, "'sha256-c'" } };
    // script-src gains 'self' in front of its existing source and the script hashes a and c at the
    // end, in list order. style-src has 'self' already, so that isn't repeated and only b is
    // added.
    EXPECT_EQ(policy_with_hashes("default-src 'self'; script-src https://cdn; style-src 'self'", hashes),
        "default-src 'self'; script-src 'self' https://cdn 'sha256-a' 'sha256-c'; style-src 'self' 'sha256-b'");
    // With no hashes the policy stays untouched; 'none' isn't joined by 'self'.
    EXPECT_EQ(policy_with_hashes("default-src 'none'", {}), "default-src 'none'");
}

} // namespace
