#include "services/updater/platform.hpp"

#include "services/file_io.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace tarvelin::services::updater {

namespace {

    class PosixInstallerLauncher final : public InstallerLauncher {
    public:
        Result<void> start(const std::filesystem::path& package, std::string_view install_mode) override
        {
            std::string program = package.string();
            std::string flag = "--install-mode";
            std::string mode(install_mode);
            std::vector<char*> argv { program.data(), flag.data(), mode.data(), nullptr };

            posix_spawn_file_actions_t actions;
            posix_spawnattr_t attributes;
            posix_spawn_file_actions_init(&actions);
            posix_spawnattr_init(&attributes);
            // A session of its own, signals as a fresh process has them (whatever this
            // thread blocks), no input, and none of this process's other descriptors.
            sigset_t none;
            sigset_t defaults;
            sigemptyset(&none);
            sigfillset(&defaults);
            posix_spawnattr_setsigmask(&attributes, &none);
            posix_spawnattr_setsigdefault(&attributes, &defaults);
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_addclosefrom_np(&actions, 3);
            pid_t pid = 0;
            int status = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
            posix_spawn_file_actions_destroy(&actions);
            posix_spawnattr_destroy(&attributes);
            if (status != 0)
                return fail("cannot start the update's installer: " + os_error_text(status));
            return {};
        }
    };

} // namespace

std::string_view update_target() { return "linux-x86_64"; }

Result<std::filesystem::path> prepare_private_folder(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder.parent_path(), error);
    if (error)
        return fail("cannot make the update folder " + folder.parent_path().string() + ": " + error.message());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("cannot make the update folder " + folder.string() + ": " + os_error_text(errno));
    struct stat info { };
    if (::lstat(folder.c_str(), &info) != 0)
        return fail("cannot read the update folder " + folder.string() + ": " + os_error_text(errno));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return fail("the update folder " + folder.string() + " is not a private folder of this user");
    if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        return fail("cannot make the update folder private: " + os_error_text(errno));
    return folder;
}

Result<std::filesystem::path> default_update_folder(std::string_view identifier)
{
    const char* cache_home = std::getenv("XDG_CACHE_HOME");
    if (cache_home && cache_home[0] == '/')
        return std::filesystem::path(cache_home) / identifier / "updates";
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/')
        return fail("cannot find the cache folder: HOME is not set");
    return std::filesystem::path(home) / ".cache" / identifier / "updates";
}

std::shared_ptr<InstallerLauncher> make_system_installer_launcher()
{
    return std::make_shared<PosixInstallerLauncher>();
}

} // namespace tarvelin::services::updater
