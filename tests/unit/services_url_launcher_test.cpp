/*
 * Runs the system URL launcher against a shell script named xdg-open in a temporary folder at the
 * front of PATH. The script appends each argument it receives to a file and exits with a chosen
 * code, so the tests see both what was handed over and how the outcome is reported. The fixture
 * changes PATH for the whole process and its destructor puts the old value back.
 */
#include "services/url_launcher.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tarvelin::services {
namespace {

    namespace fs = std::filesystem;

    // A stand-in xdg-open first on PATH that records its arguments and exits with a code.
    class FakeXdgOpen : public ::testing::Test {
    protected:
        FakeXdgOpen()
        {
            // mkdtemp replaces the X characters in place, so it needs a writable buffer and not a
            // literal.
            std::string pattern = (fs::temp_directory_path() / "tarvelin-opener-XXXXXX").string();
            folder = ::mkdtemp(pattern.data());
            const char* path = std::getenv("PATH");
            saved_path = path ? path : "";
            ::setenv("PATH", (folder.string() + ":" + saved_path).c_str(), 1);
        }
        ~FakeXdgOpen() override
        {
            ::setenv("PATH", saved_path.c_str(), 1);
            fs::remove_all(folder);
        }

        void install(int exit_code)
        {
            fs::path script = folder / "xdg-open";
            // Each argument gets its own line, so a URL split at its space would be recorded as
            // two lines.
            std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '"
                                  << (folder / "args").string() << "'; done\nexit " << exit_code << "\n";
            fs::permissions(script, fs::perms::owner_all);
        }

        std::string recorded_args()
        {
            std::ifstream in(folder / "args");
            return { std::istreambuf_iterator<char>(in), {} };
        }

        fs::path folder;
        std::string saved_path;
    };

    TEST_F(FakeXdgOpen, HandsTheUrlOverAsOneArgumentUntouched)
    {
        install(0);
        // A shell would split at the space, end the command at the semicolon and run both
        // substitutions.
        const std::string url = "https://velmora.example/a b?x=1;touch /tmp/x&y=$(id)`id`";
        EXPECT_TRUE(make_system_url_launcher()->open_with_default_handler(url));
        EXPECT_EQ(recorded_args(), url + "\n");
    }

    TEST_F(FakeXdgOpen, RefusalOfTheSystemIsAFailure)
    {
        install(3);
        auto opened = make_system_url_launcher()->open_with_default_handler("mailto:a@b.example");
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().message, "xdg-open found no program to open the URL with");
    }

    TEST_F(FakeXdgOpen, MissingXdgOpenIsAFailure)
    {
        ::setenv("PATH", folder.c_str(), 1);
        // install was not called, so the only folder on PATH is empty.
        auto opened = make_system_url_launcher()->open_with_default_handler("https://velmora.example");
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().message.rfind("cannot start xdg-open: ", 0), 0u) << opened.error().message;
    }

} // namespace
} // namespace tarvelin::services
