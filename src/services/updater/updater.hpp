#pragma once

// The update service: finds a newer version in the update manifest, downloads its
// package into a private folder, verifies its minisign signature against the configured
// key and the version that signature vouches for, and hands the package to the system's
// package installer.

#include "services/updater/channel.hpp"
#include "services/updater/http.hpp"
#include "services/updater/manifest.hpp"
#include "services/updater/platform.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarvelin::services::updater {

// Install modes of the Windows installer, carried by the configuration.
inline constexpr std::string_view INSTALL_MODES[] = { "passive", "basicUi", "quiet" };
// The trusted comment's field that names the version a package was signed as.
inline constexpr std::string_view SIGNED_VERSION_FIELD = "version";
// The Debian package that the program is installed from.
inline constexpr std::string_view SYSTEM_PACKAGE_NAME = "tarvelin";
// The host a build carries until the maker names a real one: such a build never checks.
inline constexpr std::string_view PLACEHOLDER_UPDATE_HOST = "updates.tarvelin.example";
inline constexpr std::string_view UPDATES_OFF = "updates are off in this build";
#ifndef TARVELIN_UPDATE_CA_FILE
#define TARVELIN_UPDATE_CA_FILE ""
#endif
// A build setting for test builds only: certificate authorities trusted for the update
// endpoint in place of the system's. Release builds leave it empty.
inline constexpr std::string_view UPDATE_CA_FILE = TARVELIN_UPDATE_CA_FILE;
// The manifest is small; anything larger is not one.
inline constexpr size_t MANIFEST_LIMIT_BYTES = 1 << 20;
// The most an update package may be when the manifest states no size (512 MiB).
inline constexpr uint64_t PACKAGE_LIMIT_BYTES = uint64_t(512) << 20;

struct UpdaterSettings {
    std::vector<std::string> endpoints; // tried in order; the first answer counts
    std::string pubkey; // base64 of a minisign public-key file
    std::string install_mode;
    std::string current_version;
    std::string target; // key under the manifest's "platforms"
    std::filesystem::path download_folder;
    HttpOptions http;
};

// From the configuration's {"endpoints": [...], "pubkey": ..., "windows": {"installMode": ...}}.
Result<UpdaterSettings> settings_from_plugin_config(const shell::Json& updater_config, std::string_view version);

struct FoundUpdate {
    uint64_t id = 0;
    Manifest manifest;
};

// One event of a download: {"event": "Started", "data": {"contentLength": n}} (the size
// absent when not announced), {"event": "Progress", "data": {"chunkLength": n}},
// {"event": "Finished"}, then while the package installs {"event": "Installing", "data":
// {"percent": n}} (the percentage absent while the installer gives none).
using DownloadEventSink = std::function<void(shell::Json event)>;

// How an install ended: the package installed (the program may start afresh into it), or,
// for a program the package manager did not install, the verified package kept at `offered`.
struct InstallOutcome {
    bool installed = false;
    std::filesystem::path offered;
};

class UpdaterService {
public:
    UpdaterService(Result<UpdaterSettings> settings, std::shared_ptr<PackageInstaller> installer);

    // The newer version the manifest offers, remembered under a fresh id; nothing when the
    // manifest offers none. Blocks on the network.
    Result<std::optional<FoundUpdate>> check();

    // Downloads the update found under `id`, verifies it and installs it. Blocks. Nothing is
    // installed unless the whole file verifies and is signed as the offered, newer version.
    // A failed or cancelled download leaves no file behind.
    Result<InstallOutcome> download_and_install(uint64_t id, const DownloadEventSink& events);

    // Ends a running download; its install fails with DOWNLOAD_CANCELLED.
    void cancel_download() { m_cancel = true; }

    // The running version the manifest is compared with.
    std::string current_version() const { return m_settings ? m_settings->current_version : std::string(); }

private:
    Result<InstallOutcome> download_verify_install(const Manifest& manifest, const DownloadEventSink& events);

    Result<UpdaterSettings> m_settings;
    std::shared_ptr<PackageInstaller> m_installer;
    std::mutex m_mutex;
    uint64_t m_next_id = 1;
    std::map<uint64_t, Manifest> m_found;
    std::atomic<bool> m_installing = false;
    std::atomic<bool> m_cancel = false;
};

} // namespace tarvelin::services::updater
