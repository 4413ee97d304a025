/*
 * Takes an update from configuration to installed package. check fetches and parses the manifest
 * and stores a find under an id; download_and_install turns that id back into a manifest and runs
 * the download. The signature is checked through the open descriptor, then the signed version, and
 * only then does the package go to the installer or stay behind under a lasting name. PackageFile
 * owns the download throughout, so an early return removes it. The mutex guards the table of finds
 * and its id counter, while two atomics hold the installing and cancel flags.
 */
#include "services/updater/updater.hpp"

#include "config/app_config.hpp"
#include "platform/file_io.hpp"
#include "services/updater/minisign.hpp"
#include "services/updater/version.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace tarvelin::services::updater {

using shell::Json;
namespace fs = std::filesystem;

namespace {

    // The downloaded package: closes its descriptor and, unless kept, removes its file.
    class PackageFile {
    public:
        PackageFile(int fd, fs::path path)
            : m_fd(fd)
            , m_path(std::move(path))
        {
        }
        // A copy would close the same descriptor twice and remove the file under the other owner.
        // Declaring these also leaves the class without a move, which is why create_package_file
        // builds it inside the Result.
        PackageFile(const PackageFile&) = delete;
        PackageFile& operator=(const PackageFile&) = delete;
        ~PackageFile()
        {
            if (m_fd >= 0)
                ::close(m_fd);
            if (!m_kept)
                ::unlink(m_path.c_str());
        }
        int fd() const { return m_fd; }
        const fs::path& path() const { return m_path; }

        // Whether the path still names the file that was verified through the descriptor, with
        // no other name and no one else's write access.
        Result<void> still_the_verified_file() const
        {
            // The descriptor leads to the bytes that were verified, the path to whatever bears the
            // name now. lstat makes a symbolic link at the path count as itself, not as its
            // target.
            struct stat opened { };
            struct stat named { };
            if (::fstat(m_fd, &opened) != 0 || ::lstat(m_path.c_str(), &named) != 0)
                return fail("cannot read the downloaded update: " + platform::os_error_text(errno));
            // Device and inode together identify a file, so a replacement under the same name is
            // noticed. A link count other than 1 means a second name exists, and 022 covers write
            // access for group and others.
            if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino || named.st_nlink != 1
                || (named.st_mode & 022) != 0)
                return fail("the downloaded update was changed after it was verified; nothing was installed");
            return {};
        }

        // Keeps the file under a name of its own beside the download.
        Result<fs::path> keep_as(const std::string& name)
        {
            // rename replaces a file already kept under this name. If it fails, m_kept stays false
            // and the destructor still removes the download.
            fs::path target = m_path.parent_path() / name;
            if (::rename(m_path.c_str(), target.c_str()) != 0)
                return fail("cannot keep the downloaded update: " + platform::os_error_text(errno));
            m_path = target;
            m_kept = true;
            return m_path;
        }

    private:
        int m_fd;
        fs::path m_path;
        bool m_kept = false;
    };

    constexpr std::string_view PACKAGE_PREFIX = "update-";
    // The package installer knows a package file by its name.
    constexpr std::string_view PACKAGE_SUFFIX = ".deb";

    // Downloads from earlier runs are of no further use.
    void remove_old_packages(const fs::path& folder)
    {
        // A folder that cannot be opened gives an empty loop, and a file that cannot be removed is
        // left without failing the update. Packages saved by keep_as start with the package name
        // instead of this prefix, so they survive.
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            if (entry.path().filename().string().starts_with(PACKAGE_PREFIX) && entry.is_regular_file(error))
                fs::remove(entry.path(), error);
        }
    }

    Result<PackageFile> create_package_file(const fs::path& folder)
    {
        std::string pattern
            = (folder / (std::string(PACKAGE_PREFIX) + "XXXXXX" + std::string(PACKAGE_SUFFIX))).string();
        // mkostemps swaps the six X's for a unique ending inside `pattern` itself, so the path
        // built from it afterwards is the real one. The suffix length, 4 for ".deb", tells it
        // where the X's end. O_CLOEXEC keeps the descriptor out of programs started later.
        int fd = ::mkostemps(pattern.data(), int(PACKAGE_SUFFIX.size()), O_CLOEXEC);
        if (fd < 0)
            return fail("cannot create the update file in " + folder.string() + ": " + platform::os_error_text(errno));
        return Result<PackageFile>(std::in_place, fd, fs::path(pattern));
    }

    std::string_view host_of(std::string_view url)
    {
        url.remove_prefix(std::min(url.size(), std::string_view("https://").size()));
        return url.substr(0, url.find_first_of(":/"));
    }

    // The version the signature vouches for must be the one offered, and newer than this one.
    Result<void> check_signed_version(const MinisignSignature& signature, const Manifest& manifest,
        const config::SemanticVersion& current, std::string_view current_text)
    {
        auto claimed = trusted_comment_field(signature.trusted_comment, SIGNED_VERSION_FIELD);
        if (!claimed)
            return fail("the update's signature names no version (its trusted comment has no \"version:\")");
        auto version = parse_published_version(*claimed);
        // Ties the signature to the offer: a package signed as 2.0.0 but offered as 2.1.0 is
        // refused, although its signature matches its bytes.
        if (!version || *version != manifest.version)
            return fail("the update is signed as version " + std::string(*claimed) + ", not " + manifest.version_text
                + " as offered; nothing was installed");
        // An equal version is refused as well, so this path neither reinstalls nor downgrades.
        if (compare_versions(*version, current) <= 0)
            return fail("the update's version " + std::string(*claimed) + " is not newer than the running "
                + std::string(current_text) + "; nothing was installed");
        return {};
    }

} // namespace

Result<UpdaterSettings> settings_from_plugin_config(const Json& config, std::string_view version)
{
    UpdaterSettings settings;
    if (!config.is_object())
        return fail("the updater is not configured");
    if (auto endpoints = config.find("endpoints"); endpoints != config.end() && endpoints->is_array()) {
        for (const auto& endpoint : *endpoints) {
            // One unfit endpoint fails the whole configuration; it is not skipped in favour of the
            // others.
            if (!endpoint.is_string() || !endpoint.get<std::string>().starts_with("https://"))
                return fail("an update endpoint is not an https address");
            settings.endpoints.push_back(endpoint.get<std::string>());
        }
    }
    if (settings.endpoints.empty())
        return fail("no update endpoint is configured");
    // A single placeholder host among the endpoints is enough to turn updates off.
    if (std::ranges::any_of(
            settings.endpoints, [](const std::string& e) { return host_of(e) == PLACEHOLDER_UPDATE_HOST; }))
        return fail(std::string(UPDATES_OFF));
    // A missing key is not reported here: the string stays empty until download_verify_install
    // parses it.
    if (auto pubkey = config.find("pubkey"); pubkey != config.end() && pubkey->is_string())
        settings.pubkey = pubkey->get<std::string>();
    // Stands when the configuration names no mode. A configured string replaces it and must then
    // be one of INSTALL_MODES.
    settings.install_mode = "passive";
    if (auto windows = config.find("windows"); windows != config.end() && windows->is_object()) {
        if (auto mode = windows->find("installMode"); mode != windows->end() && mode->is_string())
            settings.install_mode = mode->get<std::string>();
    }
    if (std::ranges::find(INSTALL_MODES, settings.install_mode) == std::end(INSTALL_MODES))
        return fail("unknown update install mode \"" + settings.install_mode + "\"");
    settings.current_version = std::string(version);
    settings.target = std::string(update_target());
    auto folder = TRY(default_update_folder(config::IDENTIFIER));
    settings.download_folder = std::move(folder);
    settings.http.user_agent = std::string(config::PRODUCT_NAME) + "/" + std::string(version);
    settings.http.ca_file = std::string(UPDATE_CA_FILE);
    return settings;
}

// Accepts failed settings, so the service can exist without a usable configuration; check and
// download_and_install then return the stored error.
UpdaterService::UpdaterService(Result<UpdaterSettings> settings, std::shared_ptr<PackageInstaller> installer)
    : m_settings(std::move(settings))
    , m_installer(std::move(installer))
{
}

Result<std::optional<FoundUpdate>> UpdaterService::check()
{
    if (!m_settings)
        return std::unexpected(m_settings.error());
    auto current = TRY(config::parse_semantic_version(m_settings->current_version));

    Result<std::string> body = fail("no update endpoint is configured");
    for (const auto& endpoint : m_settings->endpoints) {
        // The first endpoint that answers ends the search, even if its manifest then fails to
        // parse. When none answers, the last endpoint's error is the one reported.
        body = fetch_text(endpoint, m_settings->http, MANIFEST_LIMIT_BYTES);
        if (body)
            break;
    }
    if (!body)
        return fail("cannot fetch the update manifest: " + body.error().message);
    auto manifest = TRY(parse_manifest(*body, m_settings->target, current));
    if (!manifest)
        return std::optional<FoundUpdate> {};

    // Taken only after the network work, so a slow endpoint does not hold up
    // download_and_install's lookup.
    std::lock_guard lock(m_mutex);
    // Ids only grow and the map is sorted by them, so its first entry is the oldest. A fifth find,
    // with ids 1 to 5 present, drops id 1.
    uint64_t id = m_next_id++;
    m_found[id] = *manifest;
    // Only the latest finds can still be installed from a page.
    while (m_found.size() > 4)
        m_found.erase(m_found.begin());
    return std::optional<FoundUpdate>(FoundUpdate { id, std::move(*manifest) });
}

Result<InstallOutcome> UpdaterService::download_verify_install(
    const Manifest& manifest, const DownloadEventSink& events)
{
    // Reads m_settings without testing it; download_and_install has done so before calling.
    auto current = TRY(config::parse_semantic_version(m_settings->current_version));
    // A key or signature that cannot be read fails before anything is downloaded.
    auto key = TRY(parse_public_key(m_settings->pubkey));
    auto signature = TRY(parse_signature(manifest.signature));
    if (signature.key_id != key.key_id)
        return fail("the update is signed with another key (key id " + key_id_text(signature.key_id) + ", expected "
            + key_id_text(key.key_id) + ")");

    auto folder = TRY(prepare_private_folder(m_settings->download_folder));
    // Must come before the new file is created, since that file bears the same prefix and would be
    // swept away too.
    remove_old_packages(folder);
    auto file = create_package_file(folder);
    if (!file)
        return std::unexpected(file.error());

    DownloadProgress progress;
    // These callbacks capture `events` by reference, which holds because the download ends before
    // this method returns.
    progress.started = [&](std::optional<uint64_t> length) {
        Json data = Json::object();
        if (length)
            data["contentLength"] = *length;
        events(Json { { "event", "Started" }, { "data", std::move(data) } });
    };
    progress.chunk = [&](uint64_t length) {
        events(Json { { "event", "Progress" }, { "data", { { "chunkLength", length } } } });
    };
    progress.cancel = &m_cancel;
    // A body past the stated size (or the ceiling) is refused at once; the partial file goes
    // with `file`.
    uint64_t limit = std::min(manifest.size.value_or(PACKAGE_LIMIT_BYTES), PACKAGE_LIMIT_BYTES);
    // With a stated size of 80 MiB the limit is 80 MiB; with none, or with 2 GiB, it is 512 MiB.
    if (auto downloaded = download_to(manifest.url, m_settings->http, file->fd(), limit, progress); !downloaded) {
        // Passed on unwrapped, so a caller can recognise a cancel by comparing the message with
        // DOWNLOAD_CANCELLED.
        if (downloaded.error().message == DOWNLOAD_CANCELLED)
            return std::unexpected(downloaded.error());
        return fail("cannot download the update: " + downloaded.error().message);
    }
    events(Json { { "event", "Finished" } });

    // The signature comes first, because the version check relies on the signature's trusted
    // comment. Both precede any use of the package.
    TRY(verify_file(file->fd(), key, signature));
    TRY(check_signed_version(signature, manifest, current, m_settings->current_version));

    if (!m_installer->manages_running_program()) {
        // A build from source: the package manager would not replace this program file.
        auto kept = TRY(file->keep_as(
            std::string(SYSTEM_PACKAGE_NAME) + "_" + manifest.version_text + std::string(PACKAGE_SUFFIX)));
        return InstallOutcome { false, std::move(kept) };
    }
    // The installer is given a path, not the descriptor, so the name is checked again right before
    // the hand-over.
    TRY(file->still_the_verified_file());
    events(Json { { "event", "Installing" }, { "data", Json::object() } });
    TRY(m_installer->install(file->path(), [&](std::optional<int> percent) {
        Json data = Json::object();
        if (percent)
            data["percent"] = *percent;
        events(Json { { "event", "Installing" }, { "data", std::move(data) } });
    }));
    // Nothing called keep_as on this route, so the downloaded package is removed as `file` goes
    // out of scope.
    return InstallOutcome { true, {} };
}

Result<InstallOutcome> UpdaterService::download_and_install(uint64_t id, const DownloadEventSink& events)
{
    if (!m_settings)
        return std::unexpected(m_settings.error());
    Manifest manifest;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_found.find(id);
        if (it == m_found.end())
            return fail("this update is no longer available; check for updates again");
        // Copied out so that a check running meanwhile may drop the entry. The entry itself stays,
        // which lets a failed install be tried again with the same id.
        manifest = it->second;
    }
    // exchange returns the previous value, so of two calls at once exactly one sees false and goes
    // on.
    if (m_installing.exchange(true))
        return fail("an update is already being installed");
    // Clears a cancel left from an earlier run, which would otherwise end this download too.
    m_cancel = false;
    auto outcome = download_verify_install(manifest, events);
    m_installing = false;
    return outcome;
}

} // namespace tarvelin::services::updater
