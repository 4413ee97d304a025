// The XDG autostart entry in a folder of the test's own.

#include "app/autostart_identity.hpp"
#include "platform/autostart_xdg.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace tarvelin::testing {
namespace {

    namespace fs = std::filesystem;
    using platform::XdgAutostart;
    using ::testing::HasSubstr;

    // Gives each test a folder of its own under the system's temporary folder and removes it
    // afterwards. Only m_root exists at the start; the autostart folder is left unmade, since
    // enabling is expected to create it.
    class XdgAutostartTest : public ::testing::Test {
    protected:
        XdgAutostartTest()
        {
            // The process id keeps test programs running side by side apart, and the counter does
            // the same for fixtures within one process.
            static std::atomic<int> counter { 0 };
            m_root = fs::temp_directory_path()
                / ("tarvelin-xdg-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
            // Process ids are reused, so a folder left by a run that ended early is cleared first.
            fs::remove_all(m_root);
            fs::create_directories(m_root);
        }
        ~XdgAutostartTest() override
        {
            // This overload reports failure through ec; the throwing one would end the program if
            // an exception left the destructor.
            std::error_code ec;
            fs::remove_all(m_root, ec);
        }

        // The path callback reads m_exe when it is called, so a test can move the program under an
        // existing object. It holds this, so the object must not outlive the fixture.
        XdgAutostart autostart()
        {
            return XdgAutostart(
                folder(), [this]() -> Result<fs::path> { return m_exe; }, app::AUTOSTART_IDENTITY);
        }
        fs::path folder() const { return m_root / "autostart"; }
        fs::path entry() const { return folder() / "com.velmora.app.desktop"; }

        // Replaces the whole file, making its folder first. The temporary stream closes at the end
        // of the statement, so the text is complete before the next call reads it.
        void write(const fs::path& file, const std::string& text)
        {
            fs::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << text;
        }
        // A file that can't be opened reads as an empty string, just like an empty file.
        std::string read(const fs::path& file)
        {
            std::ifstream in(file, std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            return s.str();
        }

        fs::path m_root;
        // The blank in the folder name makes quoting matter: Exec needs quotes around the path,
        // while TryExec takes it bare.
        fs::path m_exe = "/opt/Tar velin/bin/tarvelin";
    };

    TEST_F(XdgAutostartTest, EnableWritesTheEntryIntoAFolderItCreates)
    {
        auto a = autostart();
        auto on = a.set(true);
        ASSERT_TRUE(on.has_value()) << on.error().message;
        EXPECT_TRUE(*on);
        EXPECT_EQ(read(entry()),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Tarvelin\n"
            "Name[bn]=তারভেলিন\n"
            "TryExec=/opt/Tar velin/bin/tarvelin\n"
            "Exec=\"/opt/Tar velin/bin/tarvelin\" --autostart\n"
            "Icon=com.velmora.app\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
        EXPECT_TRUE(a.enabled());
        // Nothing but the entry is left in the folder.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
    }

    TEST_F(XdgAutostartTest, DisableRemovesTheEntryAndSucceedsWithoutOne)
    {
        auto a = autostart();
        ASSERT_TRUE(a.set(true));
        // The first round removes the file and the second finds none; both must succeed with the
        // value false. The call after the loop repeats this with the folder gone as well.
        for (int round = 0; round < 2; ++round) {
            auto off = a.set(false);
            ASSERT_TRUE(off.has_value()) << off.error().message;
            EXPECT_FALSE(*off);
            EXPECT_FALSE(fs::exists(entry()));
        }
        fs::remove_all(folder());
        auto off = a.set(false);
        ASSERT_TRUE(off.has_value()) << off.error().message;
        EXPECT_FALSE(*off);
    }

    TEST_F(XdgAutostartTest, EntryDecidesByExactExecAndTheUsersSwitch)
    {
        const std::string exec = "Exec=\"/opt/Tar velin/bin/tarvelin\" --autostart\n";
        struct Case {
            const char* what;
            std::string text;
            bool enabled;
        };
        // Enabled needs an Exec in the [Desktop Entry] group that equals the program's command
        // after unescaping, and no switch in that group turning it off. For example \s becomes a
        // blank, so the escaped path in quotes matches, while the same path without quotes gives a
        // different text.
        const std::vector<Case> cases = {
            { "the program's entry", "[Desktop Entry]\n" + exec, true },
            { "comments, blanks and spaces around =",
                "# mine\n\n[Desktop Entry]\nType=Application\nExec = \"/opt/Tar velin/bin/tarvelin\" --autostart\n",
                true },
            { "an escaped blank", "[Desktop Entry]\nExec=\"/opt/Tar\\svelin/bin/tarvelin\" --autostart\n", true },
            { "Hidden=true: the user removed it", "[Desktop Entry]\n" + exec + "Hidden=true\n", false },
            { "Hidden=false", "[Desktop Entry]\n" + exec + "Hidden=false\n", true },
            { "switched off in the desktop's list", "[Desktop Entry]\n" + exec + "X-GNOME-Autostart-enabled=false\n",
                false },
            { "switched on there", "[Desktop Entry]\n" + exec + "X-GNOME-Autostart-enabled=true\n", true },
            { "another program path", "[Desktop Entry]\nExec=\"/usr/bin/tarvelin\" --autostart\n", false },
            { "no quotes", "[Desktop Entry]\nExec=/opt/Tar\\svelin/bin/tarvelin --autostart\n", false },
            { "no argument", "[Desktop Entry]\nExec=\"/opt/Tar velin/bin/tarvelin\"\n", false },
            { "no Exec", "[Desktop Entry]\nType=Application\n", false },
            { "Exec only in another group", "[Desktop Action x]\n" + exec, false },
            { "the switch in another group", "[Desktop Entry]\n" + exec + "[Desktop Action x]\nHidden=true\n", true },
            { "no group", exec, false },
            { "empty", "", false },
        };
        // One object serves all cases, so enabled() has to read the file afresh each time; a
        // remembered answer would fail at the first case that flips.
        auto a = autostart();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            write(entry(), c.text);
            EXPECT_EQ(a.enabled(), c.enabled);
        }
    }

    TEST_F(XdgAutostartTest, EnableRestoresAnEntryTheUserSwitchedOffOrOfAMovedProgram)
    {
        auto a = autostart();
        write(entry(),
            "[Desktop Entry]\nType=Application\nName=Tarvelin\nExec=\"/opt/Tar velin/bin/tarvelin\" "
            "--autostart\nHidden=true\n");
        EXPECT_FALSE(a.enabled());
        auto on = a.set(true);
        ASSERT_TRUE(on.has_value());
        EXPECT_TRUE(*on);
        // A leftover Hidden line would keep the entry switched off, so enabling has to write it
        // anew.
        EXPECT_THAT(read(entry()), ::testing::Not(HasSubstr("Hidden")));

        // Stands for a moved program: the file still names the old path, so it doesn't count as
        // enabled until set(true) writes the new one.
        m_exe = "/home/u/Apps/tarvelin";
        EXPECT_FALSE(a.enabled());
        on = a.set(true);
        ASSERT_TRUE(on.has_value());
        EXPECT_TRUE(*on);
        EXPECT_THAT(read(entry()), HasSubstr("\nExec=\"/home/u/Apps/tarvelin\" --autostart\n"));
    }

    TEST_F(XdgAutostartTest, PathCharactersTheLauncherReadsAreEscaped)
    {
        m_exe = "/opt/a\"b`c$d\\e%f/tarvelin";
        auto a = autostart();
        auto command = a.command_line();
        ASSERT_TRUE(command.has_value());
        // Inside the quotes a backslash goes before the double quote, backtick, dollar sign and
        // backslash. The percent sign is doubled because a single one starts a field code in Exec.
        // So d\e%f becomes d\\e%%f.
        EXPECT_EQ(*command, "\"/opt/a\\\"b\\`c\\$d\\\\e%%f/tarvelin\" --autostart");
        ASSERT_TRUE(a.set(true));
        // The string escape of the file doubles each backslash once more.
        EXPECT_THAT(
            read(entry()), HasSubstr("\nExec=\"/opt/a\\\\\"b\\\\`c\\\\$d\\\\\\\\e%%f/tarvelin\" --autostart\n"));
        // TryExec is a plain path: only the string escape, no quotes, no doubled percent sign.
        EXPECT_THAT(read(entry()), HasSubstr("\nTryExec=/opt/a\"b`c$d\\\\e%f/tarvelin\n"));
        // What set(true) escaped has to compare equal again when enabled() reads it back.
        EXPECT_TRUE(a.enabled());
    }

    TEST_F(XdgAutostartTest, PathThatCannotBeWrittenIsTheReplyAndWritesNothing)
    {
        XdgAutostart failing(
            folder(), []() -> Result<fs::path> { return fail("No such file or directory (os error 2)"); },
            app::AUTOSTART_IDENTITY);
        auto result = failing.set(true);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, "No such file or directory (os error 2)");
        EXPECT_FALSE(fs::exists(entry()));

        // The byte FF occurs in no UTF-8 text, so this path can't be put in the entry although a
        // Linux file system would accept it.
        m_exe = "/opt/\xFF/tarvelin";
        result = autostart().set(true);
        ASSERT_FALSE(result.has_value());
        EXPECT_THAT(result.error().message, HasSubstr("not UTF-8"));
        EXPECT_FALSE(fs::exists(entry()));
    }

    TEST_F(XdgAutostartTest, FolderThatCannotBeMadeIsTheSystemsError)
    {
        // A plain file takes the folder's name, so making the folder fails with ENOTDIR, which is
        // 20 on Linux.
        write(folder(), "a file where the folder belongs");
        auto a = autostart();
        auto on = a.set(true);
        ASSERT_FALSE(on.has_value());
        EXPECT_THAT(on.error().message, ::testing::EndsWith("Not a directory (os error 20)"));
        // Nothing to remove there, so switching off succeeds.
        auto off = a.set(false);
        ASSERT_TRUE(off.has_value()) << off.error().message;
        EXPECT_FALSE(*off);
        EXPECT_FALSE(a.enabled());
    }

    TEST_F(XdgAutostartTest, LegacyEntryIsRemovedAndTheProgramsOwnKept)
    {
        auto a = autostart();
        ASSERT_TRUE(a.set(true));
        // False means there was nothing to remove; the true below means a file was deleted.
        EXPECT_FALSE(a.remove_legacy("Quenmara"));
        write(folder() / "Quenmara.desktop", "[Desktop Entry]\nExec=quenmara --autostart\n");
        EXPECT_TRUE(a.remove_legacy("Quenmara"));
        EXPECT_FALSE(fs::exists(folder() / "Quenmara.desktop"));
        EXPECT_TRUE(a.enabled());
    }

    TEST(XdgAutostartFolder, FollowsTheUsersConfigFolder)
    {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        // The text is copied before setenv, which may change what the getenv pointer refers to.
        // After that, old only tells whether the variable was set, so an unset one ends up unset
        // again.
        std::string saved = old ? old : "";
        ::setenv("XDG_CONFIG_HOME", "/tmp/cfg-home", 1);
        EXPECT_EQ(XdgAutostart::default_folder(), fs::path("/tmp/cfg-home/autostart"));
        // A relative value is not a valid base folder and is ignored.
        ::setenv("XDG_CONFIG_HOME", "relative", 1);
        EXPECT_THAT(XdgAutostart::default_folder().string(), ::testing::EndsWith("/.config/autostart"));
        if (old)
            ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }

} // namespace
} // namespace tarvelin::testing
