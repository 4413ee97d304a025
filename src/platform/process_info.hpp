#pragma once

// Facts about the running process that the program's own code needs.

#include "shell/result.hpp"

#include <filesystem>
#include <string>

namespace tarvelin::platform {

// The full path of the running program file; the error is the system's message
// followed by " (os error N)".
Result<std::filesystem::path> current_exe_path();

// The path as UTF-8 text; any part that is not valid in the system's encoding of paths
// shows as U+FFFD.
std::string path_text_lossy(const std::filesystem::path& path);

// The user's home folder: $HOME, else the user database's entry, else ".". (Linux)
std::filesystem::path home_folder();

} // namespace tarvelin::platform
