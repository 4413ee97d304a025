#include "services/process_restart.hpp"

#include "platform/file_io.hpp"

#include <cerrno>
#include <climits>
#include <linux/close_range.h>
#include <unistd.h>

namespace tarvelin::services {

namespace {

    constexpr std::string_view REPLACED_FILE_SUFFIX = " (deleted)";

    // The program file's path; the kernel marks it when the file was replaced since start.
    Result<std::string> program_file_path()
    {
        char buffer[PATH_MAX];
        ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (length < 0)
            return fail("cannot find the program file: " + platform::os_error_text(errno));
        std::string path(buffer, static_cast<size_t>(length));
        if (path.ends_with(REPLACED_FILE_SUFFIX))
            path.resize(path.size() - REPLACED_FILE_SUFFIX.size());
        return path;
    }

} // namespace

Result<std::vector<std::string>> current_process_arguments()
{
    auto bytes = TRY(platform::read_file_if_exists("/proc/self/cmdline"));
    if (!bytes)
        return fail("cannot read the process arguments");
    std::vector<std::string> args;
    std::string_view rest = *bytes;
    while (!rest.empty()) {
        size_t end = rest.find('\0');
        args.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return args;
}

Error exec_program_afresh(const std::vector<std::string>& args)
{
    auto path = program_file_path();
    if (!path)
        return path.error();
    std::vector<char*> argv;
    std::vector<std::string> copies = args;
    if (copies.empty())
        copies.push_back(*path);
    for (auto& arg : copies)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // A fresh run starts with the standard streams alone: log files, sockets and the like
    // that were opened without close-on-exec would otherwise pile up with every restart.
    // Marked rather than closed, so this run keeps working if the exec fails.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(path->c_str(), argv.data());
    return Error { "cannot start " + *path + ": " + platform::os_error_text(errno) };
}

} // namespace tarvelin::services
