#pragma once

// The per-user key-value JSON store that pages keep their settings in. Each store is one
// file inside the store folder, opened by its file name. Nothing is written until an
// explicit save, and each save replaces the whole file atomically.

#include "shell/shell.hpp"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelin::services {

// Indent of the pretty-printed store file.
inline constexpr int STORE_FILE_INDENT = 2;

// The per-user application-data folder of `identifier`: $XDG_DATA_HOME/<identifier>, or
// ~/.local/share/<identifier> when XDG_DATA_HOME is unset or not absolute.
Result<std::filesystem::path> application_data_folder(std::string_view identifier);

// Accepts only a plain file name that stays inside the store folder.
Result<std::string> checked_store_file_name(std::string_view path);

// Safe to call from any thread.
class StoreService {
public:
    explicit StoreService(std::filesystem::path folder);

    const std::filesystem::path& folder() const { return m_folder; }

    // Reads the file into memory. A missing file opens empty; a file that is not a JSON
    // object fails and stays untouched, and the store refuses every get, set and save
    // until a later load succeeds. A store already open stays as it is in memory.
    Result<void> load(std::string_view path);

    // Whether the store has a file: it was read from one or saved since. A store that is not
    // loaded fails.
    Result<bool> on_disk(std::string_view path) const;

    // The value under `key`, or null when the key is absent.
    Result<shell::Json> get(std::string_view path, std::string_view key) const;
    Result<void> set(std::string_view path, std::string_view key, shell::Json value);

    // Writes the whole store as it stands in memory.
    Result<void> save(std::string_view path);

private:
    struct Store {
        shell::Json data = shell::Json::object();
        std::optional<std::string> open_failure; // set while the last load failed
        bool on_disk = false;
    };

    // Under m_mutex.
    Result<const Store*> open_store(const std::string& name) const;

    std::filesystem::path m_folder;
    // Serialises file reads and writes, so saves reach the disk in the order they snapshot.
    std::mutex m_io_mutex;
    mutable std::mutex m_mutex; // guards m_stores
    std::map<std::string, Store, std::less<>> m_stores;
};

} // namespace tarvelin::services
