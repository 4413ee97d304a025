/*
 * Imitates the per-user part of the Windows registry on a JSON file, answering with Win32 status
 * codes. FileRegistry turns a key path into a FileRegistryKey, which holds no registry data:
 * queries load the whole file again, and changes go through HiveFile::modify, which locks, loads,
 * applies a callback and saves. Handles in different objects or processes therefore see one
 * another's changes, and a key can vanish under an open handle. Reads take no lock; they depend on
 * save replacing the file by a rename, so that they find either the old hive or the new one.
 */
#include "support/registry_file.hpp"

#include "config/app_config.hpp"
#include "platform/process_info.hpp"
#include "shell/json_parse.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <unistd.h>

namespace tarvelin::platform {

namespace {

    constexpr const char* HIVE_FILE_NAME = "registry.json";

    struct HiveValue {
        // Keeps the spelling of the first write; a later write in another case changes only the
        // type and data.
        std::string name;
        uint32_t type = WIN_REG_NONE;
        std::vector<uint8_t> data;
    };

    struct HiveKey {
        std::string path; // as first created
        std::vector<HiveValue> values;
    };

    // Every key is listed, parents included; the root ("") always exists and is not listed.
    struct Hive {
        std::vector<HiveKey> keys;
    };

    // Folds ASCII letters only, whatever the locale; other bytes, such as those of accented
    // letters in UTF-8, must match exactly.
    char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

    bool same_name(std::string_view a, std::string_view b)
    {
        // The sizes are compared first because this form of std::equal would read past the end of
        // a shorter b.
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
            return ascii_lower(x) == ascii_lower(y);
        });
    }

    // "A\\B\\C" -> {"A", "A\\B", "A\\B\\C"}; nothing for a path with an empty component.
    std::optional<std::vector<std::string>> key_chain(std::string_view subkey)
    {
        std::vector<std::string> chain;
        // The root gives an empty chain, which is a valid answer and distinct from the nullopt of
        // a malformed path.
        if (subkey.empty())
            return chain;
        size_t start = 0;
        while (true) {
            size_t end = subkey.find('\\', start);
            std::string_view part
                = subkey.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
            // Catches a leading, doubled or trailing backslash. For "A\" the second round starts
            // at 2, the length of the path, where substr still works and gives an empty part.
            if (part.empty())
                return std::nullopt;
            chain.emplace_back(subkey.substr(0, end == std::string_view::npos ? subkey.size() : end));
            if (end == std::string_view::npos)
                return chain;
            start = end + 1;
        }
    }

    // The pointer goes into hive.keys, so adding or erasing a key invalidates it. The root is not
    // listed, so callers deal with the empty path themselves.
    HiveKey* find_key(Hive& hive, std::string_view path)
    {
        for (auto& key : hive.keys)
            if (same_name(key.path, path))
                return &key;
        return nullptr;
    }

    HiveValue* find_value(HiveKey& key, std::string_view name)
    {
        for (auto& value : key.values)
            if (same_name(value.name, name))
                return &value;
        return nullptr;
    }

    void add_key_chain(Hive& hive, const std::vector<std::string>& chain)
    {
        // Parents come first in the chain, and keys already there keep their spelling: with
        // "software" present, the chain of "SOFTWARE\X" adds only "SOFTWARE\X".
        for (const auto& path : chain)
            if (!find_key(hive, path))
                hive.keys.push_back(HiveKey { path, {} });
    }

    std::string to_hex(const std::vector<uint8_t>& bytes)
    {
        static constexpr char DIGITS[] = "0123456789abcdef";
        std::string out;
        out.reserve(bytes.size() * 2);
        for (uint8_t b : bytes) {
            out.push_back(DIGITS[b >> 4]);
            out.push_back(DIGITS[b & 0xf]);
        }
        return out;
    }

    // Reads capital digits too, though to_hex writes small ones. Empty text gives an empty value,
    // not a failure.
    std::optional<std::vector<uint8_t>> from_hex(const std::string& text)
    {
        auto digit = [](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            return -1;
        };
        if (text.size() % 2 != 0)
            return std::nullopt;
        std::vector<uint8_t> out(text.size() / 2);
        for (size_t i = 0; i < out.size(); ++i) {
            int hi = digit(text[2 * i]);
            int lo = digit(text[2 * i + 1]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            // "2f" gives 2 * 16 + 15 = 47.
            out[i] = static_cast<uint8_t>(hi * 16 + lo);
        }
        return out;
    }

    std::string serialise(const Hive& hive)
    {
        nlohmann::ordered_json keys = nlohmann::ordered_json::array();
        for (const auto& key : hive.keys) {
            nlohmann::ordered_json values = nlohmann::ordered_json::array();
            // The type is written from an unsigned integer, which parse insists on when reading it
            // back.
            for (const auto& value : key.values)
                values.push_back({ { "name", value.name }, { "type", value.type }, { "data", to_hex(value.data) } });
            keys.push_back({ { "path", key.path }, { "values", std::move(values) } });
        }
        // The JSON library makes an object, not an array, of a braced list whose elements are all
        // pairs starting with a string.
        nlohmann::ordered_json root = { { "keys", std::move(keys) } };
        return root.dump(2) + "\n";
    }

    std::optional<Hive> parse(const std::string& text)
    {
        // A nest deeper than the records' own is no hive; it is never handed to the parser.
        if (shell::json_nests_deeper_than(text, shell::JSON_NESTING_LIMIT))
            return std::nullopt;
        // With exceptions turned off, a syntax error gives a discarded value, tested next.
        auto root = nlohmann::json::parse(text, nullptr, false);
        if (root.is_discarded() || !root.is_object() || !root.contains("keys") || !root["keys"].is_array())
            return std::nullopt;
        Hive hive;
        for (const auto& key : root["keys"]) {
            // The contains tests must come before the [] lookups, which are undefined for a
            // missing name on a const object. One malformed entry rejects the whole hive; if it
            // were skipped, the next save would drop it from the file.
            if (!key.is_object() || !key.contains("path") || !key["path"].is_string() || !key.contains("values")
                || !key["values"].is_array())
                return std::nullopt;
            HiveKey out { key["path"].get<std::string>(), {} };
            for (const auto& value : key["values"]) {
                if (!value.is_object() || !value.contains("name") || !value["name"].is_string()
                    || !value.contains("type") || !value["type"].is_number_unsigned() || !value.contains("data")
                    || !value["data"].is_string())
                    return std::nullopt;
                auto type = value["type"].get<uint64_t>();
                auto data = from_hex(value["data"].get<std::string>());
                // Without the range test the cast below would wrap, turning 4294967296 into type
                // 0.
                if (type > UINT32_MAX || !data)
                    return std::nullopt;
                out.values.push_back(
                    HiveValue { value["name"].get<std::string>(), static_cast<uint32_t>(type), std::move(*data) });
            }
            hive.keys.push_back(std::move(out));
        }
        return hive;
    }

    // Errors not listed, such as EIO, become the general registry I/O failure.
    uint32_t code_for_errno(int err)
    {
        switch (err) {
        case EACCES:
        case EPERM:
        case EROFS:
            return WIN_ERROR_ACCESS_DENIED;
        case ENOSPC:
        case EDQUOT:
            return WIN_ERROR_DISK_FULL;
        default:
            return WIN_ERROR_REGISTRY_IO_FAILED;
        }
    }

    // Holds the hive's lock file locked for a read-modify-write.
    class HiveLock {
    public:
        // Does not throw on failure: the caller has to look at status() before relying on the
        // lock.
        explicit HiveLock(const std::filesystem::path& file)
        {
            // An error here is not lost, since opening the lock file in a missing folder fails too
            // and sets the status.
            std::error_code ec;
            std::filesystem::create_directories(file.parent_path(), ec);
            // The lock needs a file of its own because save replaces the hive file: a lock on the
            // replaced file would not hold back a process that opens the new one.
            auto lock_path = file;
            lock_path += ".lock";
            // Close-on-exec keeps a started program from inheriting the descriptor, which would
            // keep the lock held after this object is gone.
            m_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (m_fd < 0) {
                m_status = code_for_errno(errno);
                return;
            }
            // Waits without limit for the other holder; a signal may interrupt the wait, which is
            // then taken up again.
            while (::flock(m_fd, LOCK_EX) != 0) {
                if (errno != EINTR) {
                    m_status = code_for_errno(errno);
                    return;
                }
            }
        }
        ~HiveLock()
        {
            if (m_fd >= 0)
                ::close(m_fd); // releases the lock
        }
        // A copy would close the same descriptor a second time.
        HiveLock(const HiveLock&) = delete;
        HiveLock& operator=(const HiveLock&) = delete;

        uint32_t status() const { return m_status; }

    private:
        int m_fd = -1;
        uint32_t m_status = WIN_ERROR_SUCCESS;
    };

    bool write_all(int fd, const std::string& text)
    {
        size_t done = 0;
        while (done < text.size()) {
            // write may take fewer bytes than asked: if 4096 of 10000 are taken, the next call
            // starts at byte 4096 with 5904 left.
            ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // The hive's shared storage: loading and the atomic replacement of the file.
    class HiveFile {
    public:
        HiveFile(std::filesystem::path file, std::vector<std::string> initial_keys)
            : m_file(std::move(file))
            , m_initial_keys(std::move(initial_keys))
        {
        }

        const std::filesystem::path& path() const { return m_file; }

        std::expected<Hive, uint32_t> load() const
        {
            int fd = ::open(m_file.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                // Only a missing file counts as a new hive. If a file that cannot be read did too,
                // modify would save a nearly empty hive over it.
                if (errno != ENOENT)
                    return std::unexpected(code_for_errno(errno));
                // The initial keys exist only in memory until the first successful change writes
                // them. Once the file exists they are not consulted, so one that has been deleted
                // stays deleted.
                Hive fresh;
                for (const auto& key : m_initial_keys)
                    if (auto chain = key_chain(key))
                        add_key_chain(fresh, *chain);
                return fresh;
            }
            std::string text;
            char chunk[8192];
            while (true) {
                ssize_t n = ::read(fd, chunk, sizeof chunk);
                if (n < 0) {
                    if (errno == EINTR)
                        continue;
                    // Saved before close, which may overwrite errno.
                    int err = errno;
                    ::close(fd);
                    return std::unexpected(code_for_errno(err));
                }
                if (n == 0)
                    break;
                text.append(chunk, static_cast<size_t>(n));
            }
            ::close(fd);
            // A file that does not parse is kept as it is and every call answers that the
            // hive is corrupt: nothing of it is overwritten.
            auto hive = parse(text);
            // An empty file ends up here as well, since empty text is not valid JSON.
            if (!hive)
                return std::unexpected(WIN_ERROR_BADDB);
            return std::move(*hive);
        }

        uint32_t save(const Hive& hive) const
        {
            // The temporary file lies beside the hive because a rename cannot cross file systems.
            // Its fixed name is enough as long as save runs under the lock, as it does from
            // modify.
            auto temp = m_file;
            temp += ".tmp";
            int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0)
                return code_for_errno(errno);
            // The data must reach the disk before the rename; otherwise a crash could leave the
            // hive's name on an incomplete file.
            bool ok = write_all(fd, serialise(hive)) && ::fsync(fd) == 0;
            int err = errno;
            // A close error counts only if writing went well, so that the first error is the one
            // reported.
            if (::close(fd) != 0 && ok) {
                ok = false;
                err = errno;
            }
            // Until the rename succeeds the old hive stays untouched, and a failure removes only
            // the temporary file.
            if (!ok || ::rename(temp.c_str(), m_file.c_str()) != 0) {
                // With ok still true it was the rename that failed, so errno is read now, before
                // unlink can change it.
                if (ok)
                    err = errno;
                ::unlink(temp.c_str());
                return code_for_errno(err);
            }
            // The rename itself lasts only once the folder is on disk too.
            int dir = ::open(m_file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            // A folder that cannot be opened does not fail the save, as the new hive is already in
            // place.
            if (dir >= 0) {
                ::fsync(dir);
                ::close(dir);
            }
            return WIN_ERROR_SUCCESS;
        }

        // Loads, changes and saves under the lock. `change` answers a status; the hive is
        // saved only on success.
        template <class F>
        uint32_t modify(F&& change) const
        {
            // Taken before loading and held until save has returned. If two writers loaded the
            // same state, the later rename would undo the earlier change. The lock belongs to this
            // one open of the file, so a callback that called modify on the same hive would wait
            // for itself for ever.
            HiveLock lock(m_file);
            if (lock.status() != WIN_ERROR_SUCCESS)
                return lock.status();
            auto hive = load();
            if (!hive)
                return hive.error();
            // The callback works on a copy in memory, so whatever it altered before answering an
            // error is dropped.
            uint32_t status = change(*hive);
            if (status != WIN_ERROR_SUCCESS)
                return status;
            return save(*hive);
        }

    private:
        std::filesystem::path m_file;
        std::vector<std::string> m_initial_keys;
    };

    bool key_exists(const Hive& hive, std::string_view path)
    {
        return path.empty() || std::any_of(hive.keys.begin(), hive.keys.end(), [&](const HiveKey& k) {
            return same_name(k.path, path);
        });
    }

    class FileRegistryKey final : public RegistryKey {
    public:
        FileRegistryKey(std::shared_ptr<const HiveFile> file, std::string path, uint32_t access)
            : m_file(std::move(file))
            , m_path(std::move(path))
            , m_access(access)
        {
        }

        ValueQuery query_value(std::string_view name, std::span<uint8_t> buffer) override
        {
            // A closed handle is reported before missing access, and both before the file is
            // touched.
            if (!m_open)
                return { WIN_ERROR_INVALID_HANDLE, WIN_REG_NONE, 0 };
            if ((m_access & WIN_KEY_QUERY_VALUE) == 0)
                return { WIN_ERROR_ACCESS_DENIED, WIN_REG_NONE, 0 };
            auto hive = m_file->load();
            if (!hive)
                return { hive.error(), WIN_REG_NONE, 0 };
            // The handle finds its key by path each time, so a key deleted and then created again
            // under the same name works through the old handle.
            if (!key_exists(*hive, m_path))
                return { WIN_ERROR_KEY_DELETED, WIN_REG_NONE, 0 };
            HiveValue* value = nullptr;
            if (m_path.empty()) {
                // The root holds no values in this hive.
            } else if (HiveKey* key = find_key(*hive, m_path)) {
                value = find_value(*key, name);
            }
            if (!value)
                return { WIN_ERROR_FILE_NOT_FOUND, WIN_REG_NONE, 0 };
            auto size = static_cast<uint32_t>(value->data.size());
            // An empty buffer is a question for type and size, and succeeds even though no data is
            // handed over.
            if (buffer.empty())
                return { WIN_ERROR_SUCCESS, value->type, size };
            // Nothing is copied in part: a 6-byte value and a 4-byte buffer give
            // WIN_ERROR_MORE_DATA with size 6, and the caller can retry with that.
            if (buffer.size() < value->data.size())
                return { WIN_ERROR_MORE_DATA, value->type, size };
            std::copy(value->data.begin(), value->data.end(), buffer.begin());
            return { WIN_ERROR_SUCCESS, value->type, size };
        }

        uint32_t set_value(std::string_view name, uint32_t type, std::span<const uint8_t> data) override
        {
            return modify_values([&](HiveKey& key) -> uint32_t {
                std::vector<uint8_t> bytes(data.begin(), data.end());
                // Replaces a value whose name differs only in case, so set_value does not add a
                // second one beside it.
                if (HiveValue* value = find_value(key, name)) {
                    value->type = type;
                    value->data = std::move(bytes);
                } else {
                    key.values.push_back(HiveValue { std::string(name), type, std::move(bytes) });
                }
                return WIN_ERROR_SUCCESS;
            });
        }

        uint32_t delete_value(std::string_view name) override
        {
            return modify_values([&](HiveKey& key) -> uint32_t {
                auto it = std::find_if(
                    key.values.begin(), key.values.end(), [&](const HiveValue& v) { return same_name(v.name, name); });
                // Answering an error for a missing value also makes modify leave the file
                // unwritten.
                if (it == key.values.end())
                    return WIN_ERROR_FILE_NOT_FOUND;
                key.values.erase(it);
                return WIN_ERROR_SUCCESS;
            });
        }

        // Only marks the handle as closed, since no file stays open between calls. Later queries
        // and changes, and a second close, answer WIN_ERROR_INVALID_HANDLE.
        uint32_t close() override
        {
            if (!m_open)
                return WIN_ERROR_INVALID_HANDLE;
            m_open = false;
            return WIN_ERROR_SUCCESS;
        }

    private:
        uint32_t check_writable() const
        {
            if (!m_open)
                return WIN_ERROR_INVALID_HANDLE;
            if ((m_access & WIN_KEY_SET_VALUE) == 0)
                return WIN_ERROR_ACCESS_DENIED;
            if (m_path.empty())
                return WIN_ERROR_ACCESS_DENIED; // values of the root are not kept
            return WIN_ERROR_SUCCESS;
        }

        // Changes this key's values in the file, unless the handle may not write or the key
        // has gone since it was opened.
        template <typename F>
        uint32_t modify_values(F&& change) const
        {
            // The handle's own state is checked first, so a refused change neither waits for the
            // lock nor creates the lock file.
            if (auto status = check_writable(); status != WIN_ERROR_SUCCESS)
                return status;
            return m_file->modify([&](Hive& hive) -> uint32_t {
                HiveKey* key = find_key(hive, m_path);
                if (!key)
                    return WIN_ERROR_KEY_DELETED;
                return change(*key);
            });
        }

        // Holds its own copy of the file path and initial keys, so a handle stays usable after its
        // FileRegistry is gone.
        std::shared_ptr<const HiveFile> m_file;
        std::string m_path;
        uint32_t m_access;
        bool m_open = true;
    };

} // namespace

// Touches no file; the folder and the hive file come into being with the first change.
FileRegistry::FileRegistry(std::filesystem::path file, std::vector<std::string> initial_keys)
    : m_file(std::move(file))
    , m_initial_keys(std::move(initial_keys))
{
}

// Opens without creating or writing anything. The access mask is not judged here but at each call
// on the handle.
OpenKeyResult FileRegistry::open_user_key(std::string_view subkey, uint32_t access)
{
    auto file = std::make_shared<const HiveFile>(m_file, m_initial_keys);
    auto chain = key_chain(subkey);
    if (!chain)
        return std::unexpected(WIN_ERROR_FILE_NOT_FOUND);
    auto hive = TRY(file->load());
    HiveKey* key = subkey.empty() ? nullptr : find_key(hive, subkey);
    if (!subkey.empty() && !key)
        return std::unexpected(WIN_ERROR_FILE_NOT_FOUND);
    // The key takes the spelling stored in the hive, not the caller's; the root becomes the empty
    // path.
    return std::make_unique<FileRegistryKey>(file, key ? key->path : std::string(), access);
}

// Creates missing parents too, and opens a key that already exists with its values kept. The hive
// is saved in either case, so this needs write access to the folder even when nothing is new.
OpenKeyResult FileRegistry::create_user_key(std::string_view subkey, uint32_t access)
{
    auto file = std::make_shared<const HiveFile>(m_file, m_initial_keys);
    auto chain = key_chain(subkey);
    if (!chain)
        return std::unexpected(WIN_ERROR_INVALID_PARAMETER);
    std::string path(subkey);
    uint32_t status = file->modify([&](Hive& hive) -> uint32_t {
        add_key_chain(hive, *chain);
        // The root is not listed, so find_key would answer null for it; any other path was added
        // just above and is found.
        if (!subkey.empty())
            path = find_key(hive, subkey)->path;
        return WIN_ERROR_SUCCESS;
    });
    if (status != WIN_ERROR_SUCCESS)
        return std::unexpected(status);
    return std::make_unique<FileRegistryKey>(file, path, access);
}

// Removes a key together with its values, but only if it has no subkeys, so a tree has to be
// deleted from the leaves up. The root is refused.
uint32_t FileRegistry::delete_user_key(std::string_view subkey)
{
    HiveFile file(m_file, m_initial_keys);
    if (subkey.empty())
        return WIN_ERROR_ACCESS_DENIED;
    if (!key_chain(subkey))
        return WIN_ERROR_FILE_NOT_FOUND;
    return file.modify([&](Hive& hive) -> uint32_t {
        auto it = std::find_if(
            hive.keys.begin(), hive.keys.end(), [&](const HiveKey& k) { return same_name(k.path, subkey); });
        if (it == hive.keys.end())
            return WIN_ERROR_FILE_NOT_FOUND;
        // The backslash keeps siblings apart: for "A" the prefix is "A\", which matches "A\B" but
        // not "ABC".
        std::string prefix = std::string(subkey) + "\\";
        bool has_subkeys = std::any_of(hive.keys.begin(), hive.keys.end(), [&](const HiveKey& k) {
            return k.path.size() > prefix.size()
                && same_name(std::string_view(k.path).substr(0, prefix.size()), prefix);
        });
        if (has_subkeys)
            return WIN_ERROR_ACCESS_DENIED;
        hive.keys.erase(it);
        return WIN_ERROR_SUCCESS;
    });
}

std::filesystem::path FileRegistry::default_file()
{
    std::filesystem::path base;
    // An unset, empty or relative XDG_CONFIG_HOME falls back to .config in the home folder; the
    // XDG rules say that relative paths are to be ignored.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        base = xdg;
    else
        base = home_folder() / ".config";
    return base / std::string(config::IDENTIFIER) / HIVE_FILE_NAME;
}

} // namespace tarvelin::platform
