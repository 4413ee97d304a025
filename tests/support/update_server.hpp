#pragma once

// A local HTTPS update server for tests, with its own test certificate and minisign key
// pairs, all made in a temporary folder. Needs python3, openssl and minisign;
// `missing_tools()` names the first one absent, so a test can skip cleanly.

#include <filesystem>
#include <optional>
#include <string>

namespace tarvelin::testing {

class UpdateServer {
public:
    UpdateServer();
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    static std::optional<std::string> missing_tools();

    // Makes the certificate and starts the server; the text of what failed otherwise.
    std::optional<std::string> start();

    const std::filesystem::path& folder() const { return m_folder; }
    std::filesystem::path root() const { return m_folder / "www"; }
    std::filesystem::path ca_file() const { return m_folder / "cert.pem"; }
    int port() const { return m_port; }
    std::string url(const std::string& path) const; // "https://127.0.0.1:PORT/" + path

    // Writes a file under the served root.
    void put(const std::string& path, const std::string& bytes);

    // A key pair named `name` (made on first use); the public key file as base64 text.
    std::string public_key(const std::string& name);
    // The .minisig of the served file `path` by key `name`, as base64 text, its trusted
    // comment naming `version` (none when empty); legacy signs the file itself instead of
    // its hash.
    std::string sign(
        const std::string& name, const std::string& path, bool legacy = false, const std::string& version = "0.3.0");

private:
    std::filesystem::path m_folder;
    int m_pid = -1;
    int m_port = 0;
};

// Runs a command line through /bin/sh; true when it exited 0.
bool run_command(const std::string& command_line);
std::string read_whole_file(const std::filesystem::path& file);
std::string base64_of(const std::string& bytes);

} // namespace tarvelin::testing
