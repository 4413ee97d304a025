/*
 * Drives the log functions from start to output: start_logging sets the level, folder, targets and
 * size limit, log_record writes to the targets, and flush_logs comes before most checks. The
 * results are read back from the log files and from captured standard output. The functions take
 * no logger object, so each LogTest case starts logging anew with its own options. The last test
 * covers only the choice of the log folder.
 */
#include "shell/log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace tarvelin::shell;

namespace {

std::string read_text(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Gives each test a folder path at which nothing exists yet, so making the folder is left to the
// logging code.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        m_folder = std::filesystem::temp_directory_path() / ("tarvelin-log-test-" + std::to_string(::getpid()));
        std::filesystem::remove_all(m_folder);
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    // Standard output is listed twice on purpose, so one record is expected there two times but
    // only once in each file.
    LogOptions four_targets(uint64_t max_bytes = 40000)
    {
        return { LogLevel::Info, m_folder,
            { LogTarget::stdout_target(), LogTarget::file("Tarvelin"), LogTarget::file("velmora"),
                LogTarget::stdout_target() },
            max_bytes };
    }

    std::filesystem::path m_folder;
};

// Matches a whole record: date, time, target and level in brackets, then the message.
const std::regex RECORD(
    R"(^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[velmora_lib\]\[INFO\] startup: autostart=false$)");

} // namespace

TEST_F(LogTest, InfoRecordReachesBothFilesOnceAndStdoutTwice)
{
    ASSERT_TRUE(start_logging(four_targets()));
    ::testing::internal::CaptureStdout();
    log_record(LogLevel::Info, "velmora_lib", "startup: autostart=false");
    // Debug and trace lie below the Info level set at the start, so neither may reach any target.
    log_record(LogLevel::Debug, "velmora_lib", "debug record");
    log_record(LogLevel::Trace, "velmora_lib", "trace record");
    flush_logs();
    auto out = lines_of(::testing::internal::GetCapturedStdout());

    for (const char* stem : { "Tarvelin", "velmora" }) {
        auto lines = lines_of(read_text(m_folder / (std::string(stem) + ".log")));
        ASSERT_EQ(lines.size(), 1u) << stem;
        EXPECT_TRUE(std::regex_match(lines[0], RECORD)) << lines[0];
    }
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(std::regex_match(out[0], RECORD)) << out[0];
    // Both copies must agree in full, time stamp included.
    EXPECT_EQ(out[0], out[1]);
}

// A message must not be able to imitate a record of its own. Line feed and carriage return are
// written as a backslash and a letter, so the text stays on one line.
TEST_F(LogTest, ALineBreakInAMessageNeverStartsANewRecord)
{
    ASSERT_TRUE(start_logging({ LogLevel::Info, m_folder, { LogTarget::file("velmora") }, 0 }));
    log_record(LogLevel::Info, "velmora_lib", "first\n[2026-01-01][00:00:00][velmora_lib][INFO] forged\r\nend");
    flush_logs();
    auto lines = lines_of(read_text(m_folder / "velmora.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(
        lines[0].ends_with("[velmora_lib][INFO] first\\n[2026-01-01][00:00:00][velmora_lib][INFO] forged\\r\\nend"))
        << lines[0];
}

TEST_F(LogTest, AFolderThatRefusesTheFilesLeavesStandardOutputWithOneWarning)
{
    // A file where the folder should be: no folder can be made there, whoever runs the test.
    std::filesystem::create_directories(m_folder.parent_path());
    std::ofstream(m_folder) << "not a folder";
    ::testing::internal::CaptureStdout();
    // Starting still succeeds, because standard output remains usable.
    ASSERT_TRUE(start_logging(four_targets()));
    log_record(LogLevel::Info, "velmora_lib", "startup: autostart=false");
    flush_logs();
    auto out = lines_of(::testing::internal::GetCapturedStdout());
    // The warning and the record each appear twice, once for each standard output target, which
    // makes four lines.
    ASSERT_EQ(out.size(), 4u);
    EXPECT_NE(
        out[0].find("[tarvelin::shell][WARN] cannot open the log files in " + m_folder.string()), std::string::npos)
        << out[0];
    EXPECT_TRUE(out[0].ends_with("; logging to standard output only")) << out[0];
    EXPECT_EQ(out[0], out[1]);
    EXPECT_TRUE(std::regex_match(out[2], RECORD)) << out[2];
    EXPECT_EQ(out[2], out[3]);
    EXPECT_EQ(read_text(m_folder), "not a folder");
}

TEST_F(LogTest, LevelsAreWrittenInCapitals)
{
    ASSERT_TRUE(start_logging({ LogLevel::Info, m_folder, { LogTarget::file("velmora") }, 0 }));
    log_record(LogLevel::Error, "t", "e");
    log_record(LogLevel::Warn, "t", "w");
    log_record(LogLevel::Info, "t", "i");
    auto lines = lines_of(read_text(m_folder / "velmora.log"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("[t][ERROR] e"), std::string::npos);
    EXPECT_NE(lines[1].find("[t][WARN] w"), std::string::npos);
    EXPECT_NE(lines[2].find("[t][INFO] i"), std::string::npos);
}

TEST_F(LogTest, FilesStayWithinTheirLimitAndRecordsFromThreadsStayWhole)
{
    // The 400 records take at least 60 bytes each, about 24000 in all, so this limit is reached
    // several times during the run.
    constexpr uint64_t limit = 4000;
    ASSERT_TRUE(start_logging({ LogLevel::Info, m_folder, { LogTarget::file("velmora") }, limit }));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i)
                log_record(
                    LogLevel::Info, "velmora_lib", "thread " + std::to_string(t) + " record " + std::to_string(i));
        });
    for (auto& thread : threads)
        thread.join();
    flush_logs();

    EXPECT_LE(std::filesystem::file_size(m_folder / "velmora.log"), limit);
    const std::regex whole(
        R"(^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[velmora_lib\]\[INFO\] thread \d record \d+$)");
    // Earlier records may be gone, but each remaining line must be complete: not cut at the limit
    // and not mixed with another thread's text.
    for (const auto& line : lines_of(read_text(m_folder / "velmora.log")))
        EXPECT_TRUE(std::regex_match(line, whole)) << line;
}

TEST(LogFolder, FollowsXdgDataHome)
{
    const char* saved = std::getenv("XDG_DATA_HOME");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    std::string restore = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", "/tmp/xdg-data", 1);
    EXPECT_EQ(user_log_folder("com.velmora.app"), std::filesystem::path("/tmp/xdg-data/com.velmora.app/logs"));
    // An unset variable is unset again and not left empty, since the two are different states for
    // later tests.
    if (saved)
        ::setenv("XDG_DATA_HOME", restore.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}
