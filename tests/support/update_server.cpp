/*
 * Drives openssl, minisign and a Python script as external programs to serve files over HTTPS from
 * a fresh temporary folder and to sign them. The constructor makes the folder and the served root
 * inside it; start() adds the certificate, spawns the script and learns its port, so url() needs a
 * start() that returned nothing. sign() works on the file on disk, so put() has to come first.
 * Signatures are returned as text, and the destructor stops the process before it deletes the
 * folder.
 */
#include "support/update_server.hpp"

#include <sodium.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

namespace tarvelin::testing {

namespace fs = std::filesystem;

namespace {

    // Inside single quotes the shell interprets nothing, so just the quote itself needs work: it
    // closes the string, adds an escaped quote and reopens. The text it's becomes 'it'\''s'.
    std::string quoted(const std::string& text)
    {
        std::string out = "'";
        for (char c : text) {
            if (c == '\'')
                out += "'\\''";
            else
                out += c;
        }
        return out + "'";
    }

    fs::path source_dir()
    {
        // tests/support/update_server.cpp -> the source tree's root
        return fs::path(__FILE__).parent_path().parent_path().parent_path();
    }

} // namespace

bool run_command(const std::string& command_line)
{
    return std::system((command_line + " >/dev/null 2>&1").c_str()) == 0;
}

std::string read_whole_file(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::string base64_of(const std::string& bytes)
{
    // The length macro counts a terminating NUL: 3 bytes need 5 here, and the last resize leaves
    // 4.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
        sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

std::optional<std::string> UpdateServer::missing_tools()
{
    for (const char* tool : { "python3", "openssl", "minisign" }) {
        if (!run_command(std::string("command -v ") + tool))
            return std::string(tool);
    }
    return std::nullopt;
}

UpdateServer::UpdateServer()
{
    std::string pattern = (fs::temp_directory_path() / "tarvelin-update-XXXXXX").string();
    m_folder = ::mkdtemp(pattern.data());
    fs::create_directories(root());
}

UpdateServer::~UpdateServer()
{
    // m_pid stays -1 until a spawn succeeds, and kill() with -1 would signal every process the
    // user may signal. Waiting also reaps the child.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(m_folder, ignored);
}

std::optional<std::string> UpdateServer::start()
{
    fs::path cert = ca_file();
    fs::path key = m_folder / "key.pem";
    // The subject alternative name carries the IP address because url() uses it as the host. The
    // certificate signs itself, so the same file serves as ca_file(), and -nodes leaves the key
    // without a passphrase.
    if (!run_command("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
                     "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout "
            + quoted(key.string()) + " -out " + quoted(cert.string())))
        return "openssl could not make the test certificate";

    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        return "pipe failed";
    std::string script = (source_dir() / "tests" / "support" / "update_server.py").string();
    std::vector<std::string> args { "python3", script, "--root", root().string(), "--cert", cert.string(), "--key",
        key.string(), "--lifetime", "300" };
    // These pointers refer into the strings of args, so args must stay unchanged until the spawn
    // is done.
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end. The parent closes its own copy
    // after the spawn, otherwise a child that dies early would leave fgets waiting instead of
    // seeing end of file.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    pid_t pid = 0;
    int status = posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (status != 0) {
        ::close(pipe_fds[0]);
        return "cannot start python3";
    }
    // Stored before the port is read, so the destructor also stops a server that started but
    // reported no port.
    m_pid = pid;
    FILE* out = ::fdopen(pipe_fds[0], "r");
    char line[64] = {};
    bool got = std::fgets(line, sizeof line, out) != nullptr;
    std::fclose(out);
    if (!got || std::sscanf(line, "PORT %d", &m_port) != 1)
        return "the test server did not start";
    return std::nullopt;
}

std::string UpdateServer::url(const std::string& path) const
{
    return "https://127.0.0.1:" + std::to_string(m_port) + "/" + path;
}

void UpdateServer::put(const std::string& path, const std::string& bytes)
{
    fs::path file = root() / path;
    fs::create_directories(file.parent_path());
    // The stream is a temporary, so it is flushed and closed by the end of this statement and
    // sign() can read the file at once.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

std::string UpdateServer::public_key(const std::string& name)
{
    fs::path pub = m_folder / (name + ".pub");
    fs::path sec = m_folder / (name + ".key");
    if (!fs::exists(pub))
        run_command("minisign -G -W -p " + quoted(pub.string()) + " -s " + quoted(sec.string()));
    return base64_of(read_whole_file(pub));
}

std::string UpdateServer::sign(
    const std::string& name, const std::string& path, bool legacy, const std::string& version)
{
    // Called for its side effect: the secret key has to exist before minisign can use it.
    public_key(name);
    fs::path sec = m_folder / (name + ".key");
    fs::path file = root() / path;
    fs::path sig = m_folder / (path + "." + name + ".minisig");
    fs::create_directories(sig.parent_path());
    // The trusted comment for version 0.3.0 and path app.zip is "version:0.3.0", a tab, then
    // "file:app.zip"; an empty version drops the first part and the tab.
    run_command("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quoted(sec.string()) + " -m "
        + quoted(file.string()) + " -x " + quoted(sig.string()) + " -t "
        + quoted((version.empty() ? "" : "version:" + version + "\t") + "file:" + path));
    return base64_of(read_whole_file(sig));
}

} // namespace tarvelin::testing
