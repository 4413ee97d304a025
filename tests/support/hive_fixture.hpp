/*
 * Gives each registry test a hive of its own and short helpers to write and read raw values in it.
 * SetUp must run before any helper, since it makes the hive they all go through. The helpers open
 * keys by path for each call, so they pass state to one another only through the hive. env()
 * points the autostart code at the same hive, and its effect can then be read back with get() and
 * compared with command_line().
 */
#pragma once

// A clean hive with the Run key and the approval key present and neither the program's
// value nor a legacy value in them, built only through the Registry interface so that
// the same tests run on every back end.

#include "hive_backend.hpp"

#include "app/run.hpp"
#include "platform/autostart_registry.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::testing {

struct StoredValue {
    uint32_t type = platform::WIN_REG_NONE;
    std::vector<uint8_t> data;
    bool operator==(const StoredValue&) const = default;
};

class HiveFixture : public ::testing::Test {
protected:
    static constexpr std::array<std::string_view, 2> NAMES_IN_USE = { "Tarvelin", "Quenmara" };

    void SetUp() override
    {
        m_hive = make_test_hive();
        for (auto key : { platform::RUN_KEY, platform::APPROVAL_KEY }) {
            auto opened = hive().create_user_key(key, platform::WIN_KEY_SET_VALUE);
            // The text after << is evaluated only when the assertion fails, so error() is not
            // asked of a result that holds a key.
            ASSERT_TRUE(opened.has_value()) << "create " << key << ": " << opened.error();
            for (auto name : NAMES_IN_USE)
                (void)(*opened)->delete_value(name);
            (*opened)->close();
        }
    }

    void TearDown() override
    {
        // The Win32 back end works on the real hive: leave nothing of ours in it.
        for (auto key : { platform::RUN_KEY, platform::APPROVAL_KEY }) {
            auto opened = hive().create_user_key(key, platform::WIN_KEY_SET_VALUE);
            if (!opened)
                continue;
            for (auto name : NAMES_IN_USE)
                (void)(*opened)->delete_value(name);
            (*opened)->close();
        }
    }

    platform::Registry& hive() { return m_hive->registry(); }

    // The key must exist already, as it is opened and not created. A failed assertion leaves only
    // this helper; the test body goes on.
    void put(std::string_view key, std::string_view name, uint32_t type, const std::vector<uint8_t>& data)
    {
        auto opened = hive().open_user_key(key, platform::WIN_KEY_SET_VALUE);
        ASSERT_TRUE(opened.has_value()) << "open " << key << ": " << opened.error();
        ASSERT_EQ((*opened)->set_value(name, type, data), platform::WIN_ERROR_SUCCESS);
        (*opened)->close();
    }

    void put_text(std::string_view key, std::string_view name, uint32_t type, std::string_view text)
    {
        put(key, name, type, platform::encode_reg_sz(text));
    }

    // Answers nullopt alike for a missing key, a missing value and a failed read.
    std::optional<StoredValue> get(std::string_view key, std::string_view name)
    {
        auto opened = hive().open_user_key(key, platform::WIN_KEY_READ);
        if (!opened)
            return std::nullopt;
        auto& k = **opened;
        // An empty buffer asks for the size only; the second query then fetches the bytes.
        auto size = k.query_value(name, {});
        if (size.status != platform::WIN_ERROR_SUCCESS)
            return std::nullopt;
        std::vector<uint8_t> data(size.size);
        auto answer = k.query_value(name, data);
        k.close();
        if (answer.status != platform::WIN_ERROR_SUCCESS)
            return std::nullopt;
        data.resize(answer.size);
        return StoredValue { answer.type, std::move(data) };
    }

    bool key_exists(std::string_view key)
    {
        auto opened = hive().open_user_key(key, platform::WIN_KEY_READ);
        return opened.has_value();
    }

    platform::AutostartEnv env()
    {
        // The callback reads m_exe_path when called, so a test may still change the path after
        // env(), but the result must not outlive the fixture.
        return platform::AutostartEnv { hive(), [this]() -> Result<std::filesystem::path> { return m_exe_path; },
            app::AUTOSTART_ARG };
    }

    // The quotes are needed because the path contains a space.
    std::string command_line() const { return "\"" + m_exe_path.string() + "\" --autostart"; }

    std::filesystem::path m_exe_path = "C:\\Program Files\\Tarvelin\\velmora.exe";

private:
    std::unique_ptr<TestHive> m_hive;
};

} // namespace tarvelin::testing
