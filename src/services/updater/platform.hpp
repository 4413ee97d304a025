#pragma once

// What the updater needs of the operating system: this build's package target, a private
// folder for downloads, and starting a verified installer.

#include "shell/result.hpp"

#include <filesystem>
#include <memory>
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

// Starts an installer on its own, without a shell, so that it outlives this process.
class InstallerLauncher {
public:
    virtual ~InstallerLauncher() = default;
    // Runs `package` with the arguments "--install-mode" and the mode ("passive",
    // "basicUi" or "quiet").
    virtual Result<void> start(const std::filesystem::path& package, std::string_view install_mode) = 0;
};

std::shared_ptr<InstallerLauncher> make_system_installer_launcher();

} // namespace tarvelin::services::updater
