/*
 * Checks the settings store against real files in a throwaway folder. A store must be loaded
 * before use; set then changes values in memory, and only save writes them to disk. A second
 * StoreService on the same folder shows what really reached the file. Other tests damage or block
 * the file, save from many threads, and kill a saving process to see that the file stays whole.
 * The last one covers how the data folder is chosen from the environment.
 */
#include "services/store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tarvelin::services {
namespace {

    namespace fs = std::filesystem;
    using shell::Json;

    // Owns a uniquely named folder and deletes it with all its contents when the test ends.
    class TempFolder {
    public:
        TempFolder()
        {
            std::string pattern = (fs::temp_directory_path() / "tarvelin-store-XXXXXX").string();
            // mkdtemp fills in the X characters inside pattern and creates the folder, so pattern
            // must be a writable string.
            m_path = ::mkdtemp(pattern.data());
        }
        ~TempFolder() { fs::remove_all(m_path); }
        const fs::path& path() const { return m_path; }

    private:
        fs::path m_path;
    };

    // Binary mode keeps the bytes as they are, which the exact comparisons need. A file that
    // cannot be opened reads as an empty string.
    std::string read_bytes(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        return { std::istreambuf_iterator<char>(in), {} };
    }

    // Replaces any earlier contents. The temporary stream closes at the end of the statement, so
    // the bytes are in the file before a store reads it.
    void write_bytes(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

    class StoreTest : public ::testing::Test {
    protected:
        // Must stay first, because the two paths below are built from it.
        TempFolder temp;
        // Only a path at this point: the folder does not exist until a save or a test creates it.
        fs::path folder = temp.path() / "com.velmora.app";
        fs::path file = folder / "settings.json";
    };

    TEST_F(StoreTest, SavedValuesReadBackInAFreshStoreAsTwoSpaceJson)
    {
        {
            // The inner scope ends this store before the file is checked, so the later reads can
            // only come from disk.
            StoreService store(folder);
            ASSERT_TRUE(store.load("settings.json"));
            Json settings = { { "autostart", false }, { "prayers", Json::array({ "ফজর" }) } };
            ASSERT_TRUE(store.set("settings.json", "settings", settings));
            ASSERT_TRUE(store.set("settings.json", "breakState", { { "workedMs", 1500.5 } }));
            ASSERT_TRUE(store.save("settings.json"));
        }
        // Keys keep the order in which they were set, so settings stands before breakState
        // although the alphabet would reverse them. Bengali text is written as it is, without
        // escapes, and the file ends with a line break.
        EXPECT_EQ(read_bytes(file),
            "{\n"
            "  \"settings\": {\n"
            "    \"autostart\": false,\n"
            "    \"prayers\": [\n"
            "      \"ফজর\"\n"
            "    ]\n"
            "  },\n"
            "  \"breakState\": {\n"
            "    \"workedMs\": 1500.5\n"
            "  }\n"
            "}\n");

        StoreService reopened(folder);
        ASSERT_TRUE(reopened.load("settings.json"));
        EXPECT_EQ(reopened.get("settings.json", "settings")->at("prayers")[0], "ফজর");
        EXPECT_EQ(reopened.get("settings.json", "breakState")->at("workedMs"), 1500.5);
        // An absent key is not an error: the call succeeds and holds a JSON null.
        EXPECT_EQ(*reopened.get("settings.json", "absent"), nullptr);
    }

    // A missing file counts as an empty store. Neither loading nor setting creates it; only save
    // does.
    TEST_F(StoreTest, MissingFileOpensEmptyAndStaysMissingUntilSaved)
    {
        StoreService store(folder);
        EXPECT_FALSE(store.on_disk("settings.json"));
        ASSERT_TRUE(store.load("settings.json"));
        EXPECT_EQ(*store.get("settings.json", "settings"), nullptr);
        EXPECT_EQ(store.on_disk("settings.json"), false);
        ASSERT_TRUE(store.set("settings.json", "settings", 1));
        EXPECT_FALSE(fs::exists(file));
        ASSERT_TRUE(store.save("settings.json"));
        EXPECT_TRUE(fs::exists(file));
        EXPECT_EQ(store.on_disk("settings.json"), true);
        // No temporary file is left beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

        StoreService reopened(folder);
        ASSERT_TRUE(reopened.load("settings.json"));
        EXPECT_EQ(reopened.on_disk("settings.json"), true);
    }

    // Loading a store that is already open does not read the file again. Otherwise the 7, which
    // was never saved, would be lost.
    TEST_F(StoreTest, LoadingAgainKeepsUnsavedValues)
    {
        StoreService store(folder);
        ASSERT_TRUE(store.load("settings.json"));
        ASSERT_TRUE(store.set("settings.json", "settings", 7));
        ASSERT_TRUE(store.load("settings.json"));
        EXPECT_EQ(*store.get("settings.json", "settings"), 7);
    }

    TEST_F(StoreTest, StoreNotLoadedRefusesEveryOperation)
    {
        StoreService store(folder);
        EXPECT_EQ(store.get("settings.json", "settings").error().message, "store settings.json is not loaded");
        EXPECT_FALSE(store.set("settings.json", "settings", 1));
        EXPECT_FALSE(store.save("settings.json"));
        EXPECT_FALSE(fs::exists(file));
    }

    // Contents that cannot be understood may still be worth rescuing, so the store refuses to open
    // and also blocks saving. An empty file counts as damaged too, unlike a missing one.
    TEST_F(StoreTest, FileThatIsNotAJsonObjectFailsToOpenAndIsNeverOverwritten)
    {
        // Valid JSON, but nested far beyond the limit. A parser that recurses once per level could
        // run out of stack on it.
        const std::string deep = "{\"settings\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
        // The second case is 14 bytes long and ends too early, so the error is reported at byte
        // 15, just past the end.
        const std::pair<std::string, std::string> cases[] = {
            { deep, "nesting deeper than 512 levels" },
            { "{\"settings\": {", "not valid JSON (error at byte 15)" },
            { "not json", "not valid JSON" },
            { "", "not valid JSON" },
            { "{\"a\": 1} trailing", "not valid JSON" },
            { "[1, 2]", "holds a JSON array, not an object" },
            { "42", "holds a JSON number, not an object" },
        };
        for (const auto& [contents, reason] : cases) {
            // Shortened because the first case is about 200000 characters long.
            SCOPED_TRACE(contents.substr(0, 40));
            fs::create_directories(folder);
            write_bytes(file, contents);

            StoreService store(folder);
            auto opened = store.load("settings.json");
            ASSERT_FALSE(opened);
            EXPECT_TRUE(opened.error().message.starts_with("cannot open store " + file.string() + ": "));
            EXPECT_NE(opened.error().message.find(reason), std::string::npos) << opened.error().message;
            EXPECT_TRUE(opened.error().message.ends_with("; the file was left unchanged"));

            // Every later operation gives the open's failure; nothing reaches the file.
            EXPECT_EQ(store.set("settings.json", "settings", 1).error().message, opened.error().message);
            EXPECT_EQ(store.save("settings.json").error().message, opened.error().message);
            EXPECT_FALSE(store.get("settings.json", "settings"));
            EXPECT_EQ(read_bytes(file), contents);
        }
    }

    // A failed load is not final. Unlike a store that is open, a failed one reads the file again
    // on the next load.
    TEST_F(StoreTest, RepairedFileOpensOnTheNextLoad)
    {
        fs::create_directories(folder);
        write_bytes(file, "{oops");
        StoreService store(folder);
        ASSERT_FALSE(store.load("settings.json"));
        write_bytes(file, "{\"settings\": 3}");
        ASSERT_TRUE(store.load("settings.json"));
        EXPECT_EQ(*store.get("settings.json", "settings"), 3);
    }

    TEST_F(StoreTest, UnreadableFileFailsWithTheSystemsMessage)
    {
        fs::create_directories(file); // a folder where the file should be
        StoreService store(folder);
        auto opened = store.load("settings.json");
        ASSERT_FALSE(opened);
        // Only the marker is checked, so the test does not depend on which step reports the error
        // or on its wording.
        EXPECT_NE(opened.error().message.find("(os error "), std::string::npos) << opened.error().message;
    }

    TEST_F(StoreTest, FailedSaveKeepsTheValuesAndLeavesNoTemporaryFile)
    {
        StoreService store(folder);
        ASSERT_TRUE(store.load("settings.json"));
        ASSERT_TRUE(store.set("settings.json", "settings", 1));
        // Created after the load, which therefore still saw a missing file and succeeded.
        fs::create_directories(file); // the rename onto it fails, even for root
        auto saved = store.save("settings.json");
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().message.rfind("cannot save store settings.json: cannot replace ", 0), 0u)
            << saved.error().message;
        // On Linux, 21 is EISDIR, the error for renaming a file onto a directory.
        EXPECT_NE(saved.error().message.find("(os error 21)"), std::string::npos);
        // The one entry is the blocking directory itself, so the failed save has removed its
        // temporary file.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
        EXPECT_EQ(*store.get("settings.json", "settings"), 1);

        // With the obstacle gone, the same store saves without another set, which shows that the
        // value was kept for a retry.
        fs::remove(file);
        ASSERT_TRUE(store.save("settings.json"));
        EXPECT_EQ(Json::parse(read_bytes(file))["settings"], 1);
    }

    // A store path is a bare file name within the folder. Anything that is empty, climbs up, is
    // absolute, or holds a separator of either kind is turned down before a file is opened.
    TEST_F(StoreTest, PathsOutsideTheStoreFolderAreRefused)
    {
        fs::create_directories(folder);
        StoreService store(folder);
        // The last entry has 13 characters, a NUL and an x. The explicit length of 15 keeps all of
        // them; a C file call would stop at the NUL and open settings.json.
        const std::string refused[] = { "", ".", "..", "../settings.json", "/etc/passwd", "sub/settings.json", "a\\b",
            std::string("settings.json\0x", 15) };
        for (const auto& path : refused) {
            SCOPED_TRACE(path);
            auto opened = store.load(path);
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error().message.rfind("store path must be a file name", 0), 0u);
            EXPECT_FALSE(store.save(path));
        }
        EXPECT_TRUE(store.load("settings.json"));
        EXPECT_TRUE(store.load("other.json"));
    }

    // Each thread owns one key and saves after each change. A save that wrote an older state over
    // a newer one would leave some key below its final value.
    TEST_F(StoreTest, SavesFromManyThreadsLeaveTheLatestValues)
    {
        StoreService store(folder);
        ASSERT_TRUE(store.load("settings.json"));
        constexpr int threads = 8;
        constexpr int rounds = 30;
        std::vector<std::thread> savers;
        for (int t = 0; t < threads; ++t) {
            savers.emplace_back([&store, t] {
                // The upper bound is included, so each thread saves 31 times, from 0 to 30, and 30
                // is the value expected at the end.
                for (int round = 0; round <= rounds; ++round) {
                    ASSERT_TRUE(store.set("settings.json", "k" + std::to_string(t), round));
                    ASSERT_TRUE(store.save("settings.json"));
                }
            });
        }
        for (auto& saver : savers)
            saver.join();
        Json on_disk = Json::parse(read_bytes(file));
        for (int t = 0; t < threads; ++t)
            EXPECT_EQ(on_disk["k" + std::to_string(t)], rounds);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    }

    // A process killed at any moment of a save leaves the previous or the new file whole.
    TEST_F(StoreTest, KillDuringSavesNeverLeavesATornFile)
    {
        // The fixed seed gives the same series of delays on each run, though the point at which
        // the child is hit still varies.
        std::mt19937 random(12345);
        // 64 KiB of text makes each write longer and gives the kill more chance to land inside
        // one.
        const std::string filler(64 * 1024, 'x');
        for (int attempt = 0; attempt < 12; ++attempt) {
            SCOPED_TRACE(attempt);
            // Starting without the folder means that the file seen in the wait below comes from
            // this attempt's child.
            fs::remove_all(folder);
            pid_t child = ::fork();
            ASSERT_GE(child, 0);
            // The child must never return into the test runner. It loops until it is killed, or
            // leaves through _exit, which skips the exit handlers copied from the parent.
            if (child == 0) {
                StoreService store(folder);
                if (!store.load("settings.json"))
                    ::_exit(2);
                for (long round = 0;; ++round) {
                    (void)store.set("settings.json", "round", round);
                    (void)store.set("settings.json", "filler", filler + std::to_string(round));
                    (void)store.save("settings.json");
                }
            }
            // Let the first save land, then kill at a random point in a later one.
            for (int waited = 0; waited < 2000 && !fs::exists(file); ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Up to 30 milliseconds, so that the kills fall at different stages of a save.
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(random)));
            ::kill(child, SIGKILL);
            int status = 0;
            ::waitpid(child, &status, 0);
            // A child that left with code 2 was not ended by a signal, so its attempt would prove
            // nothing.
            ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child ended early";

            // With exceptions turned off, broken text gives a discarded value, which the next line
            // can test.
            Json on_disk = Json::parse(read_bytes(file), nullptr, false);
            ASSERT_FALSE(on_disk.is_discarded()) << "torn file after kill";
            // The filler ends with the number of its round. For round 7 it must end in 7, so a
            // file mixing two saves would not match.
            EXPECT_EQ(on_disk["filler"], filler + std::to_string(on_disk["round"].get<long>()));

            // Whatever the killed save left in the folder must not keep the next start from
            // opening the store.
            StoreService reopened(folder);
            EXPECT_TRUE(reopened.load("settings.json"));
        }
    }

    // An absolute XDG_DATA_HOME wins. A relative or missing one falls back to .local/share under
    // HOME, and without HOME the call fails.
    TEST(ApplicationDataFolder, FollowsXdgDataHomeWhenAbsolute)
    {
        const char* saved_data_home = std::getenv("XDG_DATA_HOME");
        const char* saved_home = std::getenv("HOME");
        // Copies are needed because the setenv calls below may invalidate the pointers from
        // getenv.
        std::string restore_data_home = saved_data_home ? saved_data_home : "";
        std::string restore_home = saved_home ? saved_home : "";

        ::setenv("HOME", "/home/amina", 1);
        ::setenv("XDG_DATA_HOME", "/data/amina", 1);
        EXPECT_EQ(*application_data_folder("com.velmora.app"), "/data/amina/com.velmora.app");
        ::setenv("XDG_DATA_HOME", "relative/path", 1);
        EXPECT_EQ(*application_data_folder("com.velmora.app"), "/home/amina/.local/share/com.velmora.app");
        ::unsetenv("XDG_DATA_HOME");
        EXPECT_EQ(*application_data_folder("com.velmora.app"), "/home/amina/.local/share/com.velmora.app");
        ::unsetenv("HOME");
        EXPECT_FALSE(application_data_folder("com.velmora.app"));

        // Both variables are unset by now, so only one that had a value before needs to be set
        // again.
        if (saved_data_home)
            ::setenv("XDG_DATA_HOME", restore_data_home.c_str(), 1);
        if (saved_home)
            ::setenv("HOME", restore_home.c_str(), 1);
    }

} // namespace
} // namespace tarvelin::services
