/*
 * Fills the fixed configuration record and provides the parsers for the version text and for
 * addresses. make_app_config only assembles constants and checks nothing; make_package_info runs
 * the version through parse_semantic_version, and build_app_context passes the development address
 * to check_url_syntax. Both parsers judge the text they are given without changing it, and on
 * failure return an error that quotes it in full.
 */
#include "config/app_config.hpp"

#include "commands/window_labels.hpp"

#include <algorithm>
#include <charconv>

namespace tarvelin::config {

const std::string_view VERSION = TARVELIN_VERSION;

std::string update_endpoint() { return "https://" + std::string(UPDATE_HOST) + std::string(UPDATE_ENDPOINT_PATH); }

AppConfig make_app_config()
{
    AppConfig config;
    config.product_name = PRODUCT_NAME;
    config.short_name = SHORT_NAME;
    config.version = VERSION;
    config.identifier = IDENTIFIER;

    shell::WindowOptions main;
    main.label = commands::MAIN_WINDOW_LABEL;
    main.url = "index.html";
    main.title = MAIN_WINDOW_TITLE;
    main.inner_size = shell::Size { 1060, 740 };
    main.min_inner_size = shell::Size { 360, 520 };
    main.center = true;
    config.windows.push_back(std::move(main));

    config.content_security_policy = CONTENT_SECURITY_POLICY;
    config.build = BuildValues { std::string(DEV_URL), std::string(FRONTEND_DIST) };
    config.bundle_icons
        = { "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico" };
    config.plugins = shell::Json::object();
    // The explicit array keeps "endpoints" a list although it holds a single address.
    config.plugins["updater"] = {
        { "endpoints", shell::Json::array({ update_endpoint() }) },
        { "pubkey", std::string(UPDATE_PUBKEY) },
        { "windows", { { "installMode", std::string(UPDATE_INSTALL_MODE) } } },
    };
    return config;
}

namespace {

    // from_chars takes no sign or leading space for an unsigned type and reports overflow through
    // ec; comparing `end` with the end of the text refuses trailing characters. So "0" and "10"
    // pass, while "", "01", "+1" and "1x" fail. `whole` serves only the message.
    Result<uint64_t> parse_number(std::string_view text, std::string_view whole)
    {
        uint64_t value = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || ec != std::errc {} || end != text.data() + text.size()
            || (text.size() > 1 && text[0] == '0'))
            return fail("invalid semantic version \"" + std::string(whole) + "\"");
        return value;
    }

    // Checks dot-separated identifiers made of ASCII letters, digits and "-". An empty part fails,
    // so "a..b" and "a." are refused. With the flag set, "rc.1" passes and "rc.01" fails; build
    // metadata is checked without it, so "01" is allowed there.
    bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero)
    {
        if (text.empty())
            return false;
        size_t start = 0;
        for (;;) {
            size_t dot = text.find('.', start);
            std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
            if (part.empty())
                return false;
            bool all_digits = std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; });
            bool allowed = std::ranges::all_of(part, [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
            });
            if (!allowed || (numeric_without_leading_zero && all_digits && part.size() > 1 && part[0] == '0'))
                return false;
            if (dot == std::string_view::npos)
                return true;
            start = dot + 1;
        }
    }

} // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text)
{
    auto invalid = [&] { return fail("invalid semantic version \"" + std::string(text) + "\""); };
    SemanticVersion version;
    std::string_view rest = text;
    // The build part is cut off before the "-" is looked for, because it may itself hold one: in
    // "1.2.3+a-b" the dash belongs to the build, not to a pre-release. "1.4.0-rc.1+b7" leaves
    // "1.4.0" after both cuts.
    if (size_t plus = rest.find('+'); plus != std::string_view::npos) {
        version.build = rest.substr(plus + 1);
        if (!valid_identifiers(version.build, false))
            return invalid();
        rest = rest.substr(0, plus);
    }
    if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
        version.pre_release = rest.substr(dash + 1);
        if (!valid_identifiers(version.pre_release, true))
            return invalid();
        rest = rest.substr(0, dash);
    }
    size_t first = rest.find('.');
    size_t second = first == std::string_view::npos ? first : rest.find('.', first + 1);
    if (second == std::string_view::npos)
        return invalid();
    auto major = parse_number(rest.substr(0, first), text);
    auto minor = parse_number(rest.substr(first + 1, second - first - 1), text);
    auto patch = parse_number(rest.substr(second + 1), text);
    if (!major || !minor || !patch)
        return invalid();
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

Result<PackageInfo> make_package_info(std::string_view version_text)
{
    auto version = TRY(parse_semantic_version(version_text));
    // The values are matched to the fields by position, and four of the five are strings, so a
    // changed order would still compile.
    return PackageInfo {
        std::string(PRODUCT_NAME),
        std::move(version),
        std::string(PACKAGE_AUTHORS),
        std::string(PACKAGE_DESCRIPTION),
        std::string(SHORT_NAME),
    };
}

Result<void> check_url_syntax(std::string_view url)
{
    auto invalid = [&] { return fail("invalid url \"" + std::string(url) + "\""); };
    size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0)
        return invalid();
    std::string_view scheme = url.substr(0, scheme_end);
    if (!std::ranges::all_of(scheme, [](char c) { return (c >= 'a' && c <= 'z') || c == '+' || c == '-' || c == '.'; }))
        return invalid();
    std::string_view authority = url.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    std::string_view host = authority;
    // The port is optional, but a colon promises one: "host:" fails on the empty port, and so does
    // a number above 65535.
    if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        std::string_view port = authority.substr(colon + 1);
        unsigned value = 0;
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (port.empty() || ec != std::errc {} || end != port.data() + port.size() || value > 65535)
            return invalid();
    }
    // The character set has no "@" or brackets, so addresses with user information or a bracketed
    // IPv6 host are refused.
    if (host.empty() || !std::ranges::all_of(host, [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        }))
        return invalid();
    return {};
}

} // namespace tarvelin::config
