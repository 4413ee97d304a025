// The file-backed hive: what lasts on disk, what a broken file does, and writers that
// run at once or die half way.

#include "support/registry_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tarvelin::testing {
namespace {

    using namespace platform;
    namespace fs = std::filesystem;

    // The user key that the tests share. It lies two levels deep, so a hive that holds it also
    // holds its parent.
    constexpr std::string_view KEY = "SOFTWARE\\Test";

    // Reads in binary, so a comparison sees the exact bytes on disk. A file that cannot be opened
    // gives an empty string, not an error.
    std::string read_file(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    class FileHiveTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            // The process id keeps test programs that run side by side apart, and the counter does
            // the same for tests within one process: the first gets a name ending in "-0", the
            // next "-1".
            static std::atomic<int> counter { 0 };
            m_folder = fs::temp_directory_path()
                / ("tarvelin-filehive-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
            // Process ids are used again in time, so a folder of this name may be left from an
            // earlier run. Removing a missing folder is not an error.
            fs::remove_all(m_folder);
            // "sub" is deliberately not created here: the hive has to make the folder itself at
            // its first write.
            m_file = m_folder / "sub" / "registry.json";
        }
        void TearDown() override { fs::remove_all(m_folder); }

        // Opens a new handle for each read. An absent key, a failed query and a value of no bytes
        // all come back as an empty vector, and `type` is written only on success.
        std::vector<uint8_t> read_value(FileRegistry& hive, std::string_view name, uint32_t* type = nullptr)
        {
            auto key = hive.open_user_key(KEY, WIN_KEY_READ);
            if (!key)
                return {};
            // The 65536 bytes leave room for the largest value these tests write, 40063 bytes from
            // round_value. A value that did not fit would be taken for an absent one.
            std::vector<uint8_t> buffer(1 << 16);
            auto answer = (*key)->query_value(name, buffer);
            if (answer.status != WIN_ERROR_SUCCESS)
                return {};
            if (type)
                *type = answer.type;
            buffer.resize(answer.size);
            return buffer;
        }

        fs::path m_folder;
        fs::path m_file;
    };

    TEST_F(FileHiveTest, FreshHiveHasItsInitialKeysAndWritesNothingUntilChanged)
    {
        FileRegistry hive(m_file, { "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run" });
        EXPECT_TRUE(hive.open_user_key("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", WIN_KEY_READ).has_value());
        EXPECT_TRUE(hive.open_user_key("SOFTWARE\\Microsoft", WIN_KEY_READ).has_value()); // parents exist too
        EXPECT_FALSE(hive.open_user_key("SOFTWARE\\Other", WIN_KEY_READ).has_value());
        // Checked after the lookups, so it covers opening keys as well as constructing the hive.
        EXPECT_FALSE(fs::exists(m_file));
    }

    TEST_F(FileHiveTest, ValuesLastAcrossInstances)
    {
        {
            FileRegistry hive(m_file);
            auto key = hive.create_user_key(KEY, WIN_KEY_SET_VALUE);
            ASSERT_TRUE(key.has_value()) << key.error();
            // The type is an arbitrary number, so it must be stored as given and not matched to a
            // known kind. 0xFE and 0xFF never occur in UTF-8, so the bytes cannot go into JSON as
            // plain text.
            ASSERT_EQ((*key)->set_value("Bytes", 12345, std::vector<uint8_t> { 0, 1, 0xFE, 0xFF }), WIN_ERROR_SUCCESS);
        }
        // The first instance and its handle are gone by now, so what this one reads can only come
        // from the file. The lower-case name below shows that case is still ignored after a
        // reload.
        FileRegistry again(m_file);
        uint32_t type = 0;
        EXPECT_EQ(read_value(again, "bytes", &type), (std::vector<uint8_t> { 0, 1, 0xFE, 0xFF }));
        EXPECT_EQ(type, 12345u);
        // The path is copied first because += changes its left side. It appends without a
        // separator, giving "registry.json.tmp" in the same folder.
        EXPECT_FALSE(fs::exists(fs::path(m_file) += ".tmp"));
    }

    TEST_F(FileHiveTest, BrokenFileIsReportedAndKept)
    {
        fs::create_directories(m_file.parent_path());
        const std::string garbage = "{\"keys\": [ {\"path\": 5";
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before the hive looks at it.
        std::ofstream(m_file) << garbage;

        // KEY is an initial key here, so a hive that quietly fell back to its initial keys would
        // open it and hide the damage.
        FileRegistry hive(m_file, { std::string(KEY) });
        auto opened = hive.open_user_key(KEY, WIN_KEY_SET_VALUE);
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error(), WIN_ERROR_BADDB);
        EXPECT_EQ(os_error(opened.error()).message, "The configuration registry database is corrupt. (os error 1009)");

        // Creating a key is the call that could replace the broken file with a new one, so the
        // bytes are compared after it.
        auto created = hive.create_user_key(KEY, WIN_KEY_SET_VALUE);
        ASSERT_FALSE(created.has_value());
        EXPECT_EQ(created.error(), WIN_ERROR_BADDB);
        EXPECT_EQ(read_file(m_file), garbage);
    }

    TEST_F(FileHiveTest, ConcurrentWritersLoseNoChange)
    {
        // Made before the writers start and read after they end, so it must notice changes made
        // through other instances.
        FileRegistry hive(m_file, { std::string(KEY) });
        constexpr int THREADS = 4;
        constexpr int WRITES = 25;
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t) {
            // `t` is captured by value because the loop goes on changing it. The other captures
            // are references, which stay valid because the threads are joined below.
            threads.emplace_back([&, t] {
                // Each writer has its own instance, as separate processes would.
                FileRegistry own(m_file, { std::string(KEY) });
                for (int i = 0; i < WRITES; ++i) {
                    auto key = own.open_user_key(KEY, WIN_KEY_SET_VALUE);
                    ASSERT_TRUE(key.has_value());
                    std::string name = "w" + std::to_string(t) + "-" + std::to_string(i);
                    ASSERT_EQ((*key)->set_value(name, WIN_REG_BINARY, std::vector<uint8_t> { static_cast<uint8_t>(i) }),
                        WIN_ERROR_SUCCESS);
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        // All 4 * 25 = 100 names must be there. If two writers read the same state and each wrote
        // it back with its own addition, the later one would drop the other's name.
        for (int t = 0; t < THREADS; ++t)
            for (int i = 0; i < WRITES; ++i)
                EXPECT_EQ(read_value(hive, "w" + std::to_string(t) + "-" + std::to_string(i)),
                    (std::vector<uint8_t> { static_cast<uint8_t>(i) }));
    }

    // A value of `round` repeated bytes of `round % 251`, growing so that later writes
    // take longer and are more likely to be cut.
    std::vector<uint8_t> round_value(uint32_t round)
    {
        // Round 1 gives 161 bytes of 1, round 412 gives 40028 bytes, and round 413 wraps to 125
        // bytes of 162. Neighbouring rounds always differ in their byte, so a blob cannot pass for
        // the one before it.
        return std::vector<uint8_t>(64 + round * 97 % 40000, static_cast<uint8_t>(round % 251));
    }

    // Runs in the forked child until it is killed. It ends by itself only on failure, with 3 if
    // the key did not open and 4 if a write failed, and the parent prints that code.
    [[noreturn]] void write_forever(const fs::path& file)
    {
        FileRegistry hive(file, { std::string(KEY) });
        // Counts on from the round an earlier writer left, so a kill before this writer's
        // first whole round still finds a blob and a counter that belong together.
        uint32_t first = 1;
        if (auto key = hive.open_user_key(KEY, WIN_KEY_READ)) {
            std::vector<uint8_t> left(4);
            auto answer = (*key)->query_value("Round", left);
            if (answer.status == WIN_ERROR_SUCCESS && answer.size == 4) {
                // The lowest byte comes first: 300 is stored as 44, 1, 0, 0, which adds 44 + 256
                // to the initial 1 and starts this writer at 301.
                for (int b = 0; b < 4; ++b)
                    first += static_cast<uint32_t>(left[b]) << (8 * b);
            }
        }
        for (uint32_t round = first;; ++round) {
            auto key = hive.open_user_key(KEY, WIN_KEY_SET_VALUE);
            // _exit skips the exit handlers and buffered output that the child inherited from the
            // test program, which would otherwise run or print twice.
            if (!key)
                _exit(3);
            std::vector<uint8_t> counter(4);
            for (int b = 0; b < 4; ++b)
                counter[b] = static_cast<uint8_t>(round >> (8 * b));
            // The blob goes first, so a kill between the two writes leaves it one round ahead of
            // the counter, never behind. The parent's check depends on this order.
            if ((*key)->set_value("Blob", WIN_REG_BINARY, round_value(round)) != WIN_ERROR_SUCCESS
                || (*key)->set_value("Round", WIN_REG_DWORD, counter) != WIN_ERROR_SUCCESS)
                _exit(4);
        }
    }

    TEST_F(FileHiveTest, SurvivesAWriterKilledMidWrite)
    {
        using namespace std::chrono_literals;
        // The attempts share one file, so from the second on each writer starts from what a killed
        // one left.
        for (int attempt = 0; attempt < 6; ++attempt) {
            SCOPED_TRACE("attempt " + std::to_string(attempt));
            pid_t child = ::fork();
            ASSERT_GE(child, 0);
            // This never returns, so the child cannot reach the parent's checks or the TearDown
            // that deletes the folder.
            if (child == 0)
                write_forever(m_file);

            // Let it write for a while, a different while each time, then kill it.
            auto deadline = std::chrono::steady_clock::now() + 5s;
            while (!fs::exists(m_file) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            // The waits run from 20 to 205 ms in steps of 37, so the kills land at different
            // points of a write.
            std::this_thread::sleep_for(std::chrono::milliseconds(20 + 37 * attempt));
            ASSERT_EQ(::kill(child, SIGKILL), 0);
            int status = 0;
            // Once the child is reaped, nothing can change the file while it is read below.
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself with " << WEXITSTATUS(status);

            // The file parses, and the value is one whole write.
            auto text = read_file(m_file);
            ASSERT_FALSE(nlohmann::json::parse(text, nullptr, false).is_discarded()) << text.substr(0, 200);
            FileRegistry hive(m_file, { std::string(KEY) });
            auto blob = read_value(hive, "Blob");
            ASSERT_FALSE(blob.empty());
            uint32_t round = 0;
            auto counter = read_value(hive, "Round");
            // There is no counter if the kill came before the first one was written. Otherwise a
            // counter of 7 allows 743 bytes of 7 or 840 bytes of 8.
            if (counter.size() == 4) {
                for (int b = 0; b < 4; ++b)
                    round |= static_cast<uint32_t>(counter[b]) << (8 * b);
                // The writer is killed between its two writes or after both.
                EXPECT_TRUE(blob == round_value(round) || blob == round_value(round + 1)) << "round " << round;
            }
            // The next writer carries on from the file the killed one left.
            auto key = hive.open_user_key(KEY, WIN_KEY_SET_VALUE);
            ASSERT_TRUE(key.has_value()) << key.error();
            EXPECT_EQ((*key)->set_value("After", WIN_REG_BINARY, std::vector<uint8_t> { 1 }), WIN_ERROR_SUCCESS);
        }
    }

    TEST(FileHiveLocation, FollowsTheUsersConfigFolder)
    {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        // Copied because setenv may invalidate the pointer. `old` is later only tested for null,
        // which tells an unset variable from an empty one.
        std::string saved = old ? old : "";
        ::setenv("XDG_CONFIG_HOME", "/tmp/cfg-home", 1);
        EXPECT_EQ(FileRegistry::default_file(), fs::path("/tmp/cfg-home/com.velmora.app/registry.json"));
        // A relative value is not a valid base folder and is ignored.
        ::setenv("XDG_CONFIG_HOME", "relative", 1);
        EXPECT_THAT(
            FileRegistry::default_file().string(), ::testing::EndsWith("/.config/com.velmora.app/registry.json"));
        if (old)
            ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }

} // namespace
} // namespace tarvelin::testing
