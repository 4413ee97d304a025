// Removal of the program's former Run value at start-up, over a real hive back end.

#include "support/fake_shell.hpp"
#include "support/hive_fixture.hpp"

#include "app/logic/setup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarvelin::testing {
namespace {

    using namespace platform;
    using platform::APPROVAL_KEY;
    using platform::RUN_KEY;
    using ::testing::ElementsAre;
    using ::testing::IsEmpty;

    // Combines the registry fixture with a fake application, so that one call to removal_logs
    // shows both the registry changes and the log lines.
    class LegacyAutostartTest : public HiveFixture {
    protected:
        // Runs the removal over the fixture's hive and returns the logged messages, checking level
        // and target of each.
        std::vector<std::string> removal_logs()
        {
            RegistryAutostart autostart(env());
            app::remove_legacy_autostart(fake.app, autostart);
            std::vector<std::string> out;
            for (const auto& line : fake.shell.logs()) {
                EXPECT_EQ(line.level, shell::LogLevel::Info);
                EXPECT_EQ(line.target, "velmora_lib");
                out.push_back(line.message);
            }
            return out;
        }

        FakeApp fake;
    };

    // Two values are deleted but only one line is logged, since the line speaks of the Run value
    // alone.
    TEST_F(LegacyAutostartTest, ValueInBothKeysIsDeletedWithOneLogLine)
    {
        put_text(RUN_KEY, "Quenmara", WIN_REG_SZ, "\"C:\\Old\\quenmara.exe\" --autostart");
        put(APPROVAL_KEY, "Quenmara", WIN_REG_BINARY, { 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 });
        EXPECT_THAT(removal_logs(), ElementsAre("autostart: removed legacy Run value Quenmara"));
        EXPECT_FALSE(get(RUN_KEY, "Quenmara"));
        EXPECT_FALSE(get(APPROVAL_KEY, "Quenmara"));
    }

    // Nothing was removed from the Run key, so there is nothing to report, but the leftover
    // approval entry still goes.
    TEST_F(LegacyAutostartTest, ValueOnlyInTheApprovalKeyIsDeletedSilently)
    {
        put(APPROVAL_KEY, "Quenmara", WIN_REG_BINARY, { 3, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1 });
        EXPECT_THAT(removal_logs(), IsEmpty());
        EXPECT_FALSE(get(APPROVAL_KEY, "Quenmara"));
    }

    TEST_F(LegacyAutostartTest, AbsentValueLogsNothing) { EXPECT_THAT(removal_logs(), IsEmpty()); }

    TEST_F(LegacyAutostartTest, ProgramsOwnValueIsNeverTouched)
    {
        // The program's own values sit beside the former one, so a removal that deletes too much
        // would show in the before and after comparison.
        put_text(RUN_KEY, "Tarvelin", WIN_REG_SZ, command_line());
        put(APPROVAL_KEY, "Tarvelin", WIN_REG_BINARY, { 3, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9 });
        put_text(RUN_KEY, "Quenmara", WIN_REG_SZ, "old");
        auto run_before = get(RUN_KEY, "Tarvelin");
        auto approval_before = get(APPROVAL_KEY, "Tarvelin");

        EXPECT_THAT(removal_logs(), ElementsAre("autostart: removed legacy Run value Quenmara"));
        EXPECT_EQ(get(RUN_KEY, "Tarvelin"), run_before);
        EXPECT_EQ(get(APPROVAL_KEY, "Tarvelin"), approval_before);
    }

    // A missing Run key must not end the removal early, or the approval entry would stay behind.
    TEST_F(LegacyAutostartTest, MissingRunKeyStillCleansTheApprovalKey)
    {
        // One byte is enough here, because the entry is found by name and not by its contents.
        put(APPROVAL_KEY, "Quenmara", WIN_REG_BINARY, { 2 });
        ASSERT_EQ(hive().delete_user_key(RUN_KEY), WIN_ERROR_SUCCESS);
        EXPECT_THAT(removal_logs(), IsEmpty());
        EXPECT_FALSE(get(APPROVAL_KEY, "Quenmara"));
    }

} // namespace
} // namespace tarvelin::testing
