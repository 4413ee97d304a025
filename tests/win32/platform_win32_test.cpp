// The Win32 back ends where the shared tests cannot reach: the real input clock, the
// program file's path and the system's messages.

#include "support/hive_backend.hpp"

#include "app/run.hpp"
#include "commands/shell_commands.hpp"
#include "platform/autostart_registry.hpp"
#include "platform/input_clock.hpp"
#include "platform/process_info.hpp"
#include "platform/registry.hpp"
#include "platform/windows/windows_api.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace tarvelin::testing {
namespace {

    using namespace platform;

    // Runs the platform layer against the live system: the clock, the running program's path, the
    // user's registry and the system's message table. Expected values are therefore ranges or
    // properties where the machine decides the result, and exact bytes where a conversion does.
    // The registry tests write to the real account, so each has to clean up, either by deleting
    // its own key or by holding a test hive whose destructor restores the state.
    TEST(Win32InputClock, IdleTimeIsReadAndNotNegative)
    {
        auto clock = system_input_clock();
        ASSERT_TRUE(clock->last_input_tick().has_value());
        double idle = commands::idle_seconds(*clock);
        EXPECT_GE(idle, 0.0);
        // The largest 32-bit millisecond count, 4294967295, expressed in seconds.
        EXPECT_LE(idle, 4294967.295);
        std::printf("idle seconds: %.3f\n", idle);
    }

    TEST(Win32InputClock, TickCountAdvances)
    {
        auto clock = system_input_clock();
        uint32_t before = clock->tick_count();
        Sleep(50);
        // Unsigned subtraction stays right when the counter wraps between the readings: from
        // 0xFFFFFFF0 to 0x22 gives 50.
        uint32_t elapsed = clock->tick_count() - before;
        // The bound is well below the 50 ms slept because the Windows tick count can move in steps
        // of 10 to 16 ms.
        EXPECT_GE(elapsed, 30u);
    }

    TEST(Win32ProcessInfo, ExePathIsThisProgramFile)
    {
        auto path = current_exe_path();
        ASSERT_TRUE(path.has_value()) << path.error().message;
        EXPECT_TRUE(path->is_absolute());
        EXPECT_TRUE(std::filesystem::is_regular_file(*path));
        EXPECT_EQ(path->extension(), ".exe");

        // The system's own autostart command line names it, quoted.
        auto command = autostart_command(AutostartEnv { user_registry(), current_exe_path, app::AUTOSTART_ARG });
        ASSERT_TRUE(command.has_value());
        // The quotes keep a path with blanks together as one argument: C:\My Apps\a.exe has to
        // come out as "C:\My Apps\a.exe" --autostart.
        EXPECT_EQ(*command, "\"" + path_text_lossy(*path) + "\" --autostart");
        // And the session's autostart on Windows is the registry's.
        EXPECT_NE(dynamic_cast<RegistryAutostart*>(&user_autostart({ .argument = app::AUTOSTART_ARG })), nullptr);
    }

    TEST(Win32ProcessInfo, PathTextReplacesUnpairedSurrogates)
    {
        const wchar_t lone_high[] = { L'C', L':', L'\\', wchar_t(0xD83D), L'x', 0 };
        const wchar_t pair[] = { L'C', L':', L'\\', wchar_t(0xD83D), wchar_t(0xDE00), 0 };
        const wchar_t lone_low[] = { L'C', L':', L'\\', wchar_t(0xDE00), 0 };
        // EF BF BD is U+FFFD, the replacement character, in UTF-8. The hex escape ends at the x
        // only because x is no hex digit; a letter from a to f there would be read as part of it.
        EXPECT_EQ(path_text_lossy(std::filesystem::path(lone_high)), "C:\\\xEF\xBF\xBDx");
        // A proper pair has to be joined and not replaced: D83D DE00 is U+1F600, four bytes in
        // UTF-8.
        EXPECT_EQ(path_text_lossy(std::filesystem::path(pair)), "C:\\\xF0\x9F\x98\x80");
        EXPECT_EQ(path_text_lossy(std::filesystem::path(lone_low)), "C:\\\xEF\xBF\xBD");
        EXPECT_EQ(path_text_lossy(std::filesystem::path(L"C:\\Benutzer\\J\u00FCrgen\\\u09A4\u09BE")),
            "C:\\Benutzer\\J\xC3\xBCrgen\\\xE0\xA6\xA4\xE0\xA6\xBE");
    }

    // No test hive guards this key, so the delete at the end is the cleanup as well as a check.
    TEST(Win32Registry, NamesOutsideAsciiRoundTrip)
    {
        auto& hive = user_registry();
        const std::string key_name = "SOFTWARE\\Tarvelin Tests\\\xE0\xA6\xA4\xE0\xA6\xBE\xE0\xA6\xB0";
        auto key = hive.create_user_key(key_name, WIN_KEY_SET_VALUE | WIN_KEY_QUERY_VALUE);
        ASSERT_TRUE(key.has_value()) << key.error();
        const std::vector<uint8_t> data = { 1, 2, 3 };
        ASSERT_EQ((*key)->set_value("\xE0\xA6\xA8\xE0\xA6\xBE\xE0\xA6\xAE", WIN_REG_BINARY, data), WIN_ERROR_SUCCESS);
        // Larger than the data on purpose, so that the size checked below is shown to be the 3
        // bytes stored and not the 8 of the buffer.
        std::vector<uint8_t> buffer(8);
        auto answer = (*key)->query_value("\xE0\xA6\xA8\xE0\xA6\xBE\xE0\xA6\xAE", buffer);
        EXPECT_EQ(answer.status, WIN_ERROR_SUCCESS);
        EXPECT_EQ(answer.size, 3u);
        (*key)->close();
        EXPECT_TRUE(hive.open_user_key(key_name, WIN_KEY_READ).has_value());
        EXPECT_EQ(hive.delete_user_key(key_name), WIN_ERROR_SUCCESS);
    }

    TEST(Win32TestHive, PutsTheUsersStartupEntriesBack)
    {
        // Another program's entry, and no approval key at all, inside a hive that puts
        // the account's own state back in the end.
        auto outer = make_test_hive();
        auto& hive = user_registry();
        auto run = hive.create_user_key(platform::RUN_KEY, WIN_KEY_SET_VALUE);
        // A failed ASSERT returns from the test body, and the outer hive's destructor still
        // restores the account on that way out.
        ASSERT_TRUE(run.has_value());
        const std::vector<uint8_t> other = platform::encode_reg_sz("\"C:\\Other\\other.exe\" /min");
        ASSERT_EQ((*run)->set_value("Other Program", WIN_REG_SZ, other), WIN_ERROR_SUCCESS);
        (*run)->close();
        (void)hive.delete_user_key(platform::APPROVAL_KEY);

        {
            // The inner snapshot is taken now, with the other program's entry present and the
            // approval key absent. The restore runs at the closing brace, so the checks have to
            // come after it.
            auto test_hive = make_test_hive();
            // Deleting one key and creating the other takes restore through both its branches: a
            // saved key that has to be made again and filled, and a new one that has to go.
            ASSERT_EQ(test_hive->registry().delete_user_key(platform::RUN_KEY), WIN_ERROR_SUCCESS);
            ASSERT_TRUE(test_hive->registry().create_user_key(platform::APPROVAL_KEY, WIN_KEY_SET_VALUE).has_value());
        }

        // Set access is asked for as well because the entry is deleted through this handle at the
        // end.
        auto restored = hive.open_user_key(platform::RUN_KEY, WIN_KEY_READ | WIN_KEY_SET_VALUE);
        ASSERT_TRUE(restored.has_value());
        std::vector<uint8_t> buffer(256);
        auto answer = (*restored)->query_value("Other Program", buffer);
        ASSERT_EQ(answer.status, WIN_ERROR_SUCCESS);
        EXPECT_EQ(answer.type, WIN_REG_SZ);
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + answer.size), other);
        EXPECT_EQ((*restored)->delete_value("Other Program"), WIN_ERROR_SUCCESS);
        // An empty approval key would not do: it was absent when the inner hive was built, so it
        // has to be absent again.
        EXPECT_FALSE(hive.open_user_key(platform::APPROVAL_KEY, WIN_KEY_READ).has_value());
    }

    TEST(Win32Registry, ErrorTextIsTheSystemsMessage)
    {
        // One line, no line break of the message table left over. (Wine's table lacks some
        // codes that Windows has, 222 among them, so only the common ones are asked for.)
        for (uint32_t code : { WIN_ERROR_FILE_NOT_FOUND, WIN_ERROR_ACCESS_DENIED, WIN_ERROR_MORE_DATA }) {
            std::string message = os_error_message(code);
            SCOPED_TRACE(message);
            EXPECT_FALSE(message.empty());
            // System messages come with a trailing carriage return and line feed, which would
            // break up a log line.
            EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos);
            EXPECT_NE(message, "Unknown error");
        }
        // Bit 29 marks codes reserved for applications, so the system has no text for this one and
        // the fallback is what gets tested. The number has to be printed unsigned: 0xE0001234 is
        // 3758101044.
        EXPECT_EQ(os_error(0xE0001234u).message, "Unknown error (os error 3758101044)");
    }

} // namespace
} // namespace tarvelin::testing
