/*
 * Supplies the Linux side of the updater: where downloads are kept, how that place is made
 * private, and how dpkg's answer about a file's owner is read. default_update_folder only works
 * out a path and touches nothing on disk. prepare_private_folder creates the folder it is given
 * and checks its owner and mode before handing it back.
 */
#include "services/updater/platform.hpp"

#include "platform/file_io.hpp"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace tarvelin::services::updater {

std::string_view update_target() { return "linux-x86_64"; }

Result<std::filesystem::path> prepare_private_folder(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder.parent_path(), error);
    if (error)
        return fail("cannot make the update folder " + folder.parent_path().string() + ": " + error.message());
    // Mode 0700 holds from the moment the folder exists. A folder already there is no failure
    // here; the checks below decide whether it will do.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("cannot make the update folder " + folder.string() + ": " + platform::os_error_text(errno));
    struct stat info { };
    // lstat does not follow links, so a symbolic link at this path fails the directory test even
    // when it leads to a directory.
    if (::lstat(folder.c_str(), &info) != 0)
        return fail("cannot read the update folder " + folder.string() + ": " + platform::os_error_text(errno));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return fail("the update folder " + folder.string() + " is not a private folder of this user");
    if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        return fail("cannot make the update folder private: " + platform::os_error_text(errno));
    return folder;
}

Result<std::filesystem::path> default_update_folder(std::string_view identifier)
{
    const char* cache_home = std::getenv("XDG_CACHE_HOME");
    // A relative XDG_CACHE_HOME is passed over in favour of HOME.
    if (cache_home && cache_home[0] == '/')
        return std::filesystem::path(cache_home) / identifier / "updates";
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/')
        return fail("cannot find the cache folder: HOME is not set");
    return std::filesystem::path(home) / ".cache" / identifier / "updates";
}

bool dpkg_lists_file_under(std::string_view output, std::string_view file, std::string_view package_name)
{
    // Lines read "pkg[:arch][, pkg…]: /path"; diversions add lines of their own.
    while (!output.empty()) {
        size_t newline = output.find('\n');
        std::string_view line = output.substr(0, newline);
        output.remove_prefix(newline == std::string_view::npos ? output.size() : newline + 1);
        // The suffix takes in the separator, so a longer path that merely ends in `file` does not
        // match. For /usr/bin/x, the line "a, b:amd64: /usr/bin/x" leaves the owners "a, b:amd64",
        // compared as "a" and then "b".
        std::string suffix = ": " + std::string(file);
        if (!line.ends_with(suffix))
            continue;
        std::string_view owners = line.substr(0, line.size() - suffix.size());
        while (!owners.empty()) {
            size_t comma = owners.find(", ");
            std::string_view owner = owners.substr(0, comma);
            owners.remove_prefix(comma == std::string_view::npos ? owners.size() : comma + 2);
            if (owner.substr(0, owner.find(':')) == package_name)
                return true;
        }
    }
    return false;
}

} // namespace tarvelin::services::updater
