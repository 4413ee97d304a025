/*
 * Keeps JSON stores in memory, keyed by file name, and moves them to and from files in one folder.
 * A store has to be loaded before get, set or save; load also records a failed read, and
 * open_store turns that record into the error that later calls return. m_io_mutex is held for a
 * whole load or save, m_mutex just around access to the map. Where both are held, m_io_mutex is
 * taken first, and keeping that order avoids a deadlock.
 */
#include "services/store.hpp"

#include "platform/file_io.hpp"
#include "shell/json_parse.hpp"

#include <cstdlib>

namespace tarvelin::services {

Result<std::filesystem::path> application_data_folder(std::string_view identifier)
{
    // Testing the first character also covers an empty value: both "" and "data" fall through to
    // HOME, while "/data" is used.
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home && data_home[0] == '/')
        return std::filesystem::path(data_home) / identifier;
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/')
        return fail("cannot find the application data folder: HOME is not set");
    return std::filesystem::path(home) / ".local" / "share" / identifier;
}

Result<std::string> checked_store_file_name(std::string_view path)
{
    // The length 3 puts the NUL byte into the searched set; without it the view would end before
    // that byte. "settings.json" passes, while "a/b", ".." and an empty name are refused.
    bool plain = !path.empty() && path != "." && path != ".."
        && path.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
    if (!plain)
        return fail("store path must be a file name inside the application data folder: " + std::string(path));
    return std::string(path);
}

namespace {

    Result<shell::Json> parse_store_text(const std::string& text)
    {
        auto parsed = shell::parse_json(text);
        if (!parsed)
            return fail("the file is " + parsed.error().message);
        // get and set address values by key, so another kind of JSON is refused here. A file
        // holding [1, 2] is reported as a JSON array.
        if (!parsed->is_object())
            return fail(std::string("the file holds a JSON ") + parsed->type_name() + ", not an object");
        return std::move(*parsed);
    }

} // namespace

StoreService::StoreService(std::filesystem::path folder)
    : m_folder(std::move(folder))
{
}

// The pointer leads into m_stores, so it may be used only while the caller still holds m_mutex.
Result<const StoreService::Store*> StoreService::open_store(const std::string& name) const
{
    auto it = m_stores.find(name);
    if (it == m_stores.end())
        return fail("store " + name + " is not loaded");
    if (it->second.open_failure)
        return fail(*it->second.open_failure);
    return &it->second;
}

Result<void> StoreService::load(std::string_view path)
{
    auto name = TRY(checked_store_file_name(path));

    std::lock_guard io(m_io_mutex);
    {
        // A store that is already open is not read again, which would discard unsaved changes. One
        // whose last load failed is read again, so it can recover once the file is repaired.
        std::lock_guard lock(m_mutex);
        auto it = m_stores.find(name);
        if (it != m_stores.end() && !it->second.open_failure)
            return {};
    }

    // The file is read without m_mutex, so get and set need not wait for the disk. m_io_mutex
    // keeps a second load of the same name from slipping in between the check above and the insert
    // below.
    const std::filesystem::path file = m_folder / name;
    Store store;
    auto bytes = platform::read_file_if_exists(file);
    if (!bytes) {
        store.open_failure = "cannot open store " + name + ": " + bytes.error().message;
    } else if (*bytes) {
        store.on_disk = true;
        auto parsed = parse_store_text(**bytes);
        if (!parsed)
            store.open_failure = "cannot open store " + file.string() + ": " + parsed.error().message
                + "; the file was left unchanged";
        else
            store.data = std::move(*parsed);
    }

    // Copied first because the store is moved into the map, and the failure is still needed for
    // the return value.
    std::optional<std::string> failure = store.open_failure;
    {
        std::lock_guard lock(m_mutex);
        m_stores.insert_or_assign(name, std::move(store));
    }
    if (failure)
        return fail(*failure);
    return {};
}

Result<bool> StoreService::on_disk(std::string_view path) const
{
    auto name = TRY(checked_store_file_name(path));
    std::lock_guard lock(m_mutex);
    auto store = TRY(open_store(name));
    return store->on_disk;
}

Result<shell::Json> StoreService::get(std::string_view path, std::string_view key) const
{
    auto name = TRY(checked_store_file_name(path));
    std::lock_guard lock(m_mutex);
    auto store = TRY(open_store(name));
    auto it = store->data.find(key);
    if (it == store->data.end())
        return shell::Json(nullptr);
    return *it;
}

Result<void> StoreService::set(std::string_view path, std::string_view key, shell::Json value)
{
    auto name = TRY(checked_store_file_name(path));
    std::lock_guard lock(m_mutex);
    // Checks that the store is open. The pointer it yields is const, so the entry is looked up
    // again for writing; the lock is held throughout, so that lookup finds it.
    TRY(open_store(name));
    m_stores.find(name)->second.data[std::string(key)] = std::move(value);
    return {};
}

Result<void> StoreService::save(std::string_view path)
{
    auto name = TRY(checked_store_file_name(path));

    std::lock_guard io(m_io_mutex);
    std::string text;
    {
        std::lock_guard lock(m_mutex);
        auto store = TRY(open_store(name));
        // The text is a snapshot taken under the lock and written after its release. With
        // `replace`, invalid UTF-8 becomes a replacement character instead of making dump throw.
        text = store->data.dump(STORE_FILE_INDENT, ' ', false, shell::Json::error_handler_t::replace);
    }
    text += '\n';
    auto written = platform::replace_file_atomically(m_folder / name, text);
    if (!written)
        return fail("cannot save store " + name + ": " + written.error().message);
    // Values set during the write remain in memory and reach the file with the next save.
    std::lock_guard lock(m_mutex);
    if (auto it = m_stores.find(name); it != m_stores.end())
        it->second.on_disk = true;
    return {};
}

} // namespace tarvelin::services
