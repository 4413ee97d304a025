#pragma once

// Facts about the running process that the program's own code needs.

#include "shell/result.hpp"

#include <filesystem>
#include <string>

namespace tarvelin::platform {

// The full path of the running program file; the error is the system's message
// followed by " (os error N)".
Result<std::filesystem::path> current_exe_path();

// The program file the process was started from, at the path it has now: the kernel marks
// the link " (deleted)" once that file was replaced or removed, and the path is then where a
// new one is. (Linux)
Result<std::filesystem::path> running_program_file();

// The path as UTF-8 text; any part that is not valid in the system's encoding of paths
// shows as U+FFFD.
std::string path_text_lossy(const std::filesystem::path& path);

// The user's home folder: $HOME, else the user database's entry, else ".". (Linux)
std::filesystem::path home_folder();

} // namespace tarvelin::platform
