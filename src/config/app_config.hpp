#pragma once

// The application configuration record: identity, the window that exists from the start,
// the page policy, the build values, the package icons and the updater's settings. Fixed
// when the program is built; the shell reads it, the program's own code does not.

#include "shell/result.hpp"
#include "shell/shell.hpp"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::config {

inline constexpr std::string_view PRODUCT_NAME = "Tarvelin";
inline constexpr std::string_view SHORT_NAME = "velmora";
// The build's version ("0.2.6" unless the build names another).
extern const std::string_view VERSION;
inline constexpr std::string_view IDENTIFIER = "com.velmora.app";

inline constexpr std::string_view MAIN_WINDOW_TITLE = "তারভেলিন";

inline constexpr std::string_view CONTENT_SECURITY_POLICY
    = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: asset: http://asset.localhost; "
      "connect-src 'self' ipc: http://ipc.localhost ws://127.0.0.1:5175";

inline constexpr std::string_view DEV_URL = "http://127.0.0.1:5175/";
inline constexpr std::string_view FRONTEND_DIST = "../dist";

// The host and key come from the build settings; the maker sets them for a release.
inline constexpr std::string_view UPDATE_HOST = TARVELIN_UPDATE_HOST;
inline constexpr std::string_view UPDATE_PUBKEY = TARVELIN_UPDATE_PUBKEY;
inline constexpr std::string_view UPDATE_ENDPOINT_PATH = "/tarvelin/latest.json";
inline constexpr std::string_view UPDATE_INSTALL_MODE = "passive";

inline constexpr std::string_view PACKAGE_AUTHORS = "velmora";
inline constexpr std::string_view PACKAGE_DESCRIPTION = "তারভেলিন — নামাজের ওয়াক্ত ও একটানা কাজের বিরতিতে স্ক্রীন লক";

struct BuildValues {
    std::string dev_url; // serves only the development build
    std::string frontend_dist; // the page build's folder, relative to the back end
};

struct AppConfig {
    std::string product_name;
    std::string short_name;
    std::string version;
    std::string identifier;
    std::vector<shell::WindowOptions> windows; // exactly one: "main"
    std::string content_security_policy;
    BuildValues build;
    std::vector<std::string> bundle_icons;
    // {"updater": {"endpoints": [...], "pubkey": "...", "windows": {"installMode": "passive"}}}
    shell::Json plugins;
};

// "https://" + host + "/tarvelin/latest.json".
std::string update_endpoint();

AppConfig make_app_config();

struct SemanticVersion {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::string pre_release; // without the "-"
    std::string build; // without the "+"

    bool operator==(const SemanticVersion&) const = default;
};

// "MAJOR.MINOR.PATCH" with an optional "-pre.release" and "+build"; numbers without
// leading zeros.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string module_name;
};

Result<PackageInfo> make_package_info(std::string_view version_text = VERSION);

// Accepts "scheme://host[:port][/path]" with a known scheme; for the build values.
Result<void> check_url_syntax(std::string_view url);

} // namespace tarvelin::config
