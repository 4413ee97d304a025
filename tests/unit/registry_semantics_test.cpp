// What the program relies on of the registry, on whichever back end is built: opening
// without creating, the query protocol, access rights and Windows's codes.

#include "support/hive_backend.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarvelin::testing {
namespace {

    using namespace platform;

    // Gives each test a hive with one scratch key already in it. The tests work through the
    // Registry interface alone, so the same expectations hold for each back end.
    class RegistrySemanticsTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            m_hive = make_test_hive();
            m_key = m_hive->scratch_key();
            // The handle is closed at once, since each test opens its own with just the rights it
            // wants to examine.
            auto key = registry().create_user_key(m_key, WIN_KEY_SET_VALUE);
            ASSERT_TRUE(key.has_value()) << key.error();
            (*key)->close();
        }
        // The child goes first because a key with subkeys is not deleted. Results are ignored:
        // many tests make no child, and one deletes both keys itself.
        void TearDown() override
        {
            (void)registry().delete_user_key(m_key + "\\Child");
            (void)registry().delete_user_key(m_key);
        }

        Registry& registry() { return m_hive->registry(); }

        // A failed open is recorded here but does not stop the test, so callers check for null
        // before they use the handle.
        RegistryKeyPtr open(uint32_t access)
        {
            auto key = registry().open_user_key(m_key, access);
            EXPECT_TRUE(key.has_value()) << key.error();
            return key ? std::move(*key) : nullptr;
        }

        std::unique_ptr<TestHive> m_hive;
        std::string m_key;
    };

    TEST_F(RegistrySemanticsTest, OpeningNeverCreates)
    {
        auto missing = registry().open_user_key(m_key + "\\Child", WIN_KEY_READ);
        ASSERT_FALSE(missing.has_value());
        EXPECT_EQ(missing.error(), WIN_ERROR_FILE_NOT_FOUND);
        // The second try asks for write access, and it also shows that the first failed open left
        // no key behind.
        auto still = registry().open_user_key(m_key + "\\Child", WIN_KEY_SET_VALUE);
        ASSERT_FALSE(still.has_value());
        EXPECT_EQ(still.error(), WIN_ERROR_FILE_NOT_FOUND);
    }

    TEST_F(RegistrySemanticsTest, ValuesKeepTypeAndExactBytes)
    {
        auto key = open(WIN_KEY_SET_VALUE | WIN_KEY_QUERY_VALUE);
        ASSERT_TRUE(key);
        // Zeros at the start and the end show that the length is stored and not worked out from a
        // terminator.
        const std::vector<uint8_t> raw = { 0x00, 0xFF, 0x10, 0x00, 0x00 };
        ASSERT_EQ(key->set_value("Raw", WIN_REG_BINARY, raw), WIN_ERROR_SUCCESS);
        ASSERT_EQ(key->set_value("Empty", WIN_REG_SZ, {}), WIN_ERROR_SUCCESS);

        // The 0xEE fill exposes bytes the query failed to write. In a zeroed buffer, the two
        // trailing zeros of `raw` would seem right even if they were never copied.
        std::vector<uint8_t> buffer(64, 0xEE);
        auto answer = key->query_value("Raw", buffer);
        EXPECT_EQ(answer.status, WIN_ERROR_SUCCESS);
        EXPECT_EQ(answer.type, WIN_REG_BINARY);
        ASSERT_EQ(answer.size, raw.size());
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + answer.size), raw);

        // A value of no bytes still exists: it answers success with its type, where an absent one
        // answers "file not found".
        answer = key->query_value("Empty", buffer);
        EXPECT_EQ(answer.status, WIN_ERROR_SUCCESS);
        EXPECT_EQ(answer.type, WIN_REG_SZ);
        EXPECT_EQ(answer.size, 0u);

        // Replacing changes the type too.
        ASSERT_EQ(key->set_value("Raw", WIN_REG_DWORD, std::vector<uint8_t> { 1, 0, 0, 0 }), WIN_ERROR_SUCCESS);
        answer = key->query_value("Raw", buffer);
        EXPECT_EQ(answer.type, WIN_REG_DWORD);
        EXPECT_EQ(answer.size, 4u);
    }

    TEST_F(RegistrySemanticsTest, SmallBufferAnswersMoreDataWithTheSizeNeeded)
    {
        auto key = open(WIN_KEY_SET_VALUE | WIN_KEY_QUERY_VALUE);
        ASSERT_TRUE(key);
        std::vector<uint8_t> data(300, 0x5A);
        ASSERT_EQ(key->set_value("Big", WIN_REG_BINARY, data), WIN_ERROR_SUCCESS);

        std::vector<uint8_t> small(16);
        // The 300 bytes do not fit into 16, yet the size and type are still filled in, so a caller
        // can make a bigger buffer and ask again.
        auto answer = key->query_value("Big", small);
        EXPECT_EQ(answer.status, WIN_ERROR_MORE_DATA);
        EXPECT_EQ(answer.size, 300u);
        EXPECT_EQ(answer.type, WIN_REG_BINARY);

        // An empty buffer asks for the size alone and counts as success, not as a buffer that is
        // too small.
        auto size_only = key->query_value("Big", {});
        EXPECT_EQ(size_only.status, WIN_ERROR_SUCCESS);
        EXPECT_EQ(size_only.size, 300u);
    }

    TEST_F(RegistrySemanticsTest, AbsentValuesAndNamesAsWindowsComparesThem)
    {
        auto key = open(WIN_KEY_SET_VALUE | WIN_KEY_QUERY_VALUE);
        ASSERT_TRUE(key);
        std::vector<uint8_t> buffer(16);
        EXPECT_EQ(key->query_value("Nothing", buffer).status, WIN_ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(key->delete_value("Nothing"), WIN_ERROR_FILE_NOT_FOUND);

        // Set, queried and deleted under three spellings, so each lookup has to ignore case. The
        // last query shows that the delete removed the one value they share.
        ASSERT_EQ(key->set_value("Tarvelin", WIN_REG_BINARY, std::vector<uint8_t> { 7 }), WIN_ERROR_SUCCESS);
        EXPECT_EQ(key->query_value("TARVELIN", buffer).status, WIN_ERROR_SUCCESS);
        EXPECT_EQ(key->delete_value("tarvelin"), WIN_ERROR_SUCCESS);
        EXPECT_EQ(key->query_value("Tarvelin", buffer).status, WIN_ERROR_FILE_NOT_FOUND);

        // Key paths too.
        std::string upper = m_key;
        // The cast matters because toupper is undefined for negative values, which a plain char
        // can hold.
        for (auto& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_TRUE(registry().open_user_key(upper, WIN_KEY_READ).has_value());
    }

    TEST_F(RegistrySemanticsTest, AccessMaskLimitsTheHandle)
    {
        // The right to set values does not include reading them, not even one this handle has just
        // written.
        auto writer = open(WIN_KEY_SET_VALUE);
        ASSERT_TRUE(writer);
        ASSERT_EQ(writer->set_value("V", WIN_REG_BINARY, std::vector<uint8_t> { 1 }), WIN_ERROR_SUCCESS);
        std::vector<uint8_t> buffer(16);
        EXPECT_EQ(writer->query_value("V", buffer).status, WIN_ERROR_ACCESS_DENIED);

        auto reader = open(WIN_KEY_READ);
        ASSERT_TRUE(reader);
        // The writer is still open, so its change is visible to other handles without a close.
        EXPECT_EQ(reader->query_value("V", buffer).status, WIN_ERROR_SUCCESS);
        EXPECT_EQ(reader->set_value("V", WIN_REG_BINARY, std::vector<uint8_t> { 2 }), WIN_ERROR_ACCESS_DENIED);
        // Deleting a value needs the same right as setting one. V exists, so the refusal comes
        // from the access mask and not from a missing name.
        EXPECT_EQ(reader->delete_value("V"), WIN_ERROR_ACCESS_DENIED);
    }

    TEST_F(RegistrySemanticsTest, KeysAreDeletedOnlyWithoutSubkeys)
    {
        auto child = registry().create_user_key(m_key + "\\Child", WIN_KEY_SET_VALUE);
        ASSERT_TRUE(child.has_value());
        (*child)->close();
        // Only the refusal is required here, not a particular code.
        EXPECT_NE(registry().delete_user_key(m_key), WIN_ERROR_SUCCESS);
        EXPECT_EQ(registry().delete_user_key(m_key + "\\Child"), WIN_ERROR_SUCCESS);
        // Deleting twice is reported, so a caller can tell "removed" from "was not there".
        EXPECT_EQ(registry().delete_user_key(m_key + "\\Child"), WIN_ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(registry().delete_user_key(m_key), WIN_ERROR_SUCCESS);
        EXPECT_FALSE(registry().open_user_key(m_key, WIN_KEY_READ).has_value());
    }

    TEST_F(RegistrySemanticsTest, ClosedHandleIsInvalid)
    {
        auto key = open(WIN_KEY_READ);
        ASSERT_TRUE(key);
        EXPECT_EQ(key->close(), WIN_ERROR_SUCCESS);
        std::vector<uint8_t> buffer(16);
        // V was never set in this test, so an open handle would answer "file not found". The code
        // here shows that the handle is checked before the name.
        EXPECT_EQ(key->query_value("V", buffer).status, WIN_ERROR_INVALID_HANDLE);
        EXPECT_EQ(key->close(), WIN_ERROR_INVALID_HANDLE);
    }

    TEST(OsErrorText, IsTheMessageThenTheCode)
    {
        EXPECT_EQ(os_error(WIN_ERROR_FILE_NOT_FOUND).message, os_error_message(2) + " (os error 2)");
        EXPECT_THAT(os_error(WIN_ERROR_BAD_FILE_TYPE).message, ::testing::EndsWith(" (os error 222)"));
        EXPECT_FALSE(os_error_message(WIN_ERROR_ACCESS_DENIED).empty());
        // Windows ends its own message texts with a line break. Left in, it would split the
        // message from the " (os error N)" that follows.
        EXPECT_FALSE(os_error_message(WIN_ERROR_ACCESS_DENIED).ends_with("\n"));
    }

} // namespace
} // namespace tarvelin::testing
