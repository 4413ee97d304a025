#pragma once

// A registry hive kept in one file of the user's. Every change rewrites the whole file
// through a temporary file that is flushed to disk and then renamed over it, so a crash
// leaves either the old hive or the new one. Changes from several threads or processes
// are serialised by a lock on a file beside it.

#include "platform/registry.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace tarvelin::platform {

class FileRegistry final : public Registry {
public:
    // `initial_keys` exist in a hive whose file does not exist yet.
    explicit FileRegistry(std::filesystem::path file, std::vector<std::string> initial_keys = {});

    OpenKeyResult open_user_key(std::string_view subkey, uint32_t access) override;
    OpenKeyResult create_user_key(std::string_view subkey, uint32_t access) override;
    uint32_t delete_user_key(std::string_view subkey) override;

    const std::filesystem::path& file() const { return m_file; }

    // $XDG_CONFIG_HOME (or ~/.config) / the application's folder / "registry.json".
    static std::filesystem::path default_file();

private:
    std::filesystem::path m_file;
    std::vector<std::string> m_initial_keys;
};

} // namespace tarvelin::platform
