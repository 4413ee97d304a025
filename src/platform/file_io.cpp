/*
 * Reads files whole and replaces them by way of a temporary file. A replacement depends on its
 * order: write, flush, close, rename, then flush the folder. Failures go through fail_os, which
 * joins the action, the path and the system's message, while FileDescriptor closes what is still
 * open on early returns. The counter behind the temporary names is the only state shared between
 * calls, and it is atomic.
 */
#include "platform/file_io.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace tarvelin::platform {

namespace {

    // Closes the descriptor when it goes out of scope.
    class FileDescriptor {
    public:
        explicit FileDescriptor(int fd)
            : m_fd(fd)
        {
        }
        // A copy would close the same descriptor number twice.
        FileDescriptor(const FileDescriptor&) = delete;
        FileDescriptor& operator=(const FileDescriptor&) = delete;
        ~FileDescriptor()
        {
            if (m_fd >= 0)
                ::close(m_fd);
        }
        int get() const { return m_fd; }
        // Closes now, reporting the error that a deferred write may only show here.
        int close_now()
        {
            int rc = ::close(m_fd);
            // Cleared even when the close failed: the number may soon belong to another file,
            // which the destructor must not close.
            m_fd = -1;
            return rc;
        }

    private:
        int m_fd;
    };

    std::unexpected<Error> fail_os(std::string_view action, const std::filesystem::path& path, int error_number)
    {
        return fail(std::string(action) + " " + path.string() + ": " + os_error_text(error_number));
    }

    Result<void> write_all(int fd, std::string_view bytes, const std::filesystem::path& path)
    {
        // One write may take only part of the bytes: if 6 of 10 are accepted, the next round sends
        // the remaining 4.
        while (!bytes.empty()) {
            ssize_t written = ::write(fd, bytes.data(), bytes.size());
            if (written < 0) {
                // A signal interrupted the call before anything was written, so the same bytes are
                // tried again.
                if (errno == EINTR)
                    continue;
                return fail_os("cannot write", path, errno);
            }
            bytes.remove_prefix(static_cast<size_t>(written));
        }
        return {};
    }

    // Unique within the process; the pid keeps two processes apart.
    std::filesystem::path temporary_name_for(const std::filesystem::path& file)
    {
        static std::atomic<unsigned> counter { 0 };
        // With process id 4321, the first name for a.desktop is a.desktop.4321.0.tmp.
        std::string name = file.filename().string() + "." + std::to_string(::getpid()) + "."
            + std::to_string(counter.fetch_add(1)) + ".tmp";
        // It stays in the target's folder because rename cannot move a file across file systems.
        return file.parent_path() / name;
    }

} // namespace

std::string os_error_text(int error_number)
{
    return std::system_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& file)
{
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // A missing parent folder also gives this code. Other failures, such as denied access, are
        // errors and not an absent file.
        if (errno == ENOENT)
            return std::optional<std::string> {};
        return fail_os("cannot open", file, errno);
    }
    std::string bytes;
    char buffer[16384];
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail_os("cannot read", file, errno);
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    // An empty file gives an empty string, which callers can tell from the empty optional of a
    // missing one.
    return std::optional<std::string> { std::move(bytes) };
}

Result<void> replace_file_atomically(const std::filesystem::path& file, std::string_view bytes)
{
    const std::filesystem::path folder = file.parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return fail_os("cannot create folder", folder, ec.value());

    const std::filesystem::path temporary = temporary_name_for(file);
    // O_EXCL fails on an existing name instead of overwriting it. The mode carries over with the
    // rename, so the replaced file ends up accessible to its owner only.
    FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        return fail_os("cannot create", temporary, errno);

    // Each later step runs only if all before it succeeded, so the first error is the one
    // returned. The flush must precede the rename, or a crash could leave the new name with
    // incomplete contents.
    auto written = write_all(fd.get(), bytes, temporary);
    if (written && ::fsync(fd.get()) != 0)
        written = fail_os("cannot flush", temporary, errno);
    if (written && fd.close_now() != 0)
        written = fail_os("cannot close", temporary, errno);
    if (written && ::rename(temporary.c_str(), file.c_str()) != 0)
        written = fail_os("cannot replace", file, errno);
    // The target still has its old contents here; only the temporary file has to go.
    if (!written) {
        ::unlink(temporary.c_str());
        return written;
    }

    // The rename is durable only once the folder's entry is on disk.
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // From here on the new contents are already in place, so an error means only that their
    // durability is not confirmed.
    if (dir.get() < 0)
        return fail_os("cannot open folder", folder, errno);
    if (::fsync(dir.get()) != 0)
        return fail_os("cannot flush folder", folder, errno);
    return {};
}

} // namespace tarvelin::platform
