#include "services/process_restart.hpp"

#include "platform/file_io.hpp"
#include "platform/process_info.hpp"

#include <cerrno>
#include <linux/close_range.h>
#include <unistd.h>

namespace tarvelin::services {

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
    auto file = platform::running_program_file();
    if (!file)
        return Error { "cannot find the program file: " + file.error().message };
    std::string path = file->native();
    std::vector<char*> argv;
    std::vector<std::string> copies = args;
    if (copies.empty())
        copies.push_back(path);
    for (auto& arg : copies)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // A fresh run starts with the standard streams alone: log files, sockets and the like
    // that were opened without close-on-exec would otherwise pile up with every restart.
    // Marked rather than closed, so this run keeps working if the exec fails.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(path.c_str(), argv.data());
    return Error { "cannot start " + path + ": " + platform::os_error_text(errno) };
}

} // namespace tarvelin::services
