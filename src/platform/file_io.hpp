#pragma once

// Whole-file reads and crash-safe replacement of small files.

#include "shell/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelin::platform {

// The system's message for an errno value, as "<message> (os error <code>)".
std::string os_error_text(int error_number);

// The file's bytes, or nothing when it does not exist.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& file);

// Replaces `file` with `bytes` so that a crash at any moment leaves either the old or the
// new contents: a fresh temporary file in the same folder is written and flushed to disk,
// renamed over `file`, and the folder is flushed. Creates the folder when it is missing.
Result<void> replace_file_atomically(const std::filesystem::path& file, std::string_view bytes);

} // namespace tarvelin::platform
