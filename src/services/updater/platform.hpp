#pragma once

// What the updater needs of the operating system: this build's package target, a private
// folder for downloads, and the system's package installer.

#include "shell/result.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace tarvelin::services::updater {

// The key of this build's package under the manifest's "platforms": "linux-x86_64" here;
// the Windows build's packages are published under "windows-x86_64".
std::string_view update_target();

// The folder that downloads go to: made when missing, owned by this user and open to no
// one else (mode 0700). A symbolic link or a folder of another user is refused.
Result<std::filesystem::path> prepare_private_folder(const std::filesystem::path& folder);

// The per-user cache folder of the application with the given identifier, plus "updates".
Result<std::filesystem::path> default_update_folder(std::string_view identifier);

// How an installation failed; each failure text starts with one of these, so the page can
// say in its own words what happened and still show the installer's message after it.
inline constexpr std::string_view INSTALL_REFUSED = "the installation was refused";
inline constexpr std::string_view INSTALL_FAILED = "the installation failed";
inline constexpr std::string_view NO_PACKAGE_INSTALLER = "no package installer on this system";

// The installer's own percentage, or nothing while it gives none.
using InstallProgress = std::function<void(std::optional<int> percent)>;

// The system's package installer, which replaces the installed program with a verified package.
class PackageInstaller {
public:
    virtual ~PackageInstaller() = default;
    // Whether the running program file came from the package that `install` replaces; a
    // build from source is not, and is only offered the verified package.
    virtual bool manages_running_program() = 0;
    // Installs the package file and returns once the installation has ended.
    virtual Result<void> install(const std::filesystem::path& package, const InstallProgress& progress) = 0;
};

// PackageKit on the system bus (the user's authorisation is asked for through polkit); the
// running program counts as managed when dpkg lists its file under the package `package_name`.
std::shared_ptr<PackageInstaller> make_system_package_installer(std::string package_name);

// Whether `dpkg-query -S` output for `file` names `package_name` as its owner.
bool dpkg_lists_file_under(std::string_view search_output, std::string_view file, std::string_view package_name);

} // namespace tarvelin::services::updater
