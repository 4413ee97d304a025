// The Run value and its approval record, over a real hive back end.

#include "support/hive_fixture.hpp"

#include "platform/autostart_registry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarvelin::testing {
namespace {

    using namespace platform;
    using platform::APPROVAL_KEY;
    using platform::RUN_KEY;
    using platform::RUN_VALUE_NAME;

    // Writes the low byte first, so U+09A4 becomes A4 09. It does not go through
    // platform::encode_reg_sz, so expectations built with it are independent of that function.
    std::vector<uint8_t> utf16le(std::u16string_view units)
    {
        std::vector<uint8_t> out;
        for (char16_t u : units) {
            out.push_back(static_cast<uint8_t>(u & 0xFF));
            out.push_back(static_cast<uint8_t>(u >> 8));
        }
        return out;
    }

    // A literal's every unit, zero units inside it included.
    template <size_t N>
    std::vector<uint8_t> utf16le(const char16_t (&units)[N])
    {
        // N counts the literal's own terminator, which is dropped: u"a\0b" has N = 4 and gives
        // three units. A view made from the bare pointer would end at the first zero unit instead.
        return utf16le(std::u16string_view(units, N - 1));
    }

    // Twelve bytes whose last eight are zero, and that tail is what makes the record count as
    // allowed; the approval test below varies the bytes in front of it without effect.
    const std::vector<uint8_t> ALLOWED_RECORD = { 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };

    using AutostartTest = HiveFixture;

    TEST_F(AutostartTest, FirstEnableWritesTheCommandLineAndTheAllowedRecord)
    {
        // The value inside the result is the state after the call, so true here means on; a
        // failure would be an error instead.
        auto result = platform::autostart_set(env(), true);
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_TRUE(*result);

        // UTF-16LE, one terminating zero unit.
        std::u16string expected = u"\"C:\\Program Files\\Tarvelin\\velmora.exe\" --autostart";
        auto run = get(RUN_KEY, RUN_VALUE_NAME);
        ASSERT_TRUE(run);
        EXPECT_EQ(run->type, WIN_REG_SZ);
        // The text has 51 units, and with the zero unit that makes 104 bytes. A missing or doubled
        // terminator fails here before the contents are compared.
        EXPECT_EQ(run->data.size(), 2 * (expected.size() + 1));
        EXPECT_EQ(run->data, utf16le(std::u16string(expected) + u'\0'));

        auto approval = get(APPROVAL_KEY, RUN_VALUE_NAME);
        ASSERT_TRUE(approval);
        EXPECT_EQ(*approval, (StoredValue { WIN_REG_BINARY, ALLOWED_RECORD }));
        EXPECT_EQ(platform::autostart_enabled(env()), true);
    }

    TEST_F(AutostartTest, DisableDeletesTheRunValueAndKeepsTheApprovalRecord)
    {
        ASSERT_TRUE(platform::autostart_set(env(), true));
        auto off = platform::autostart_set(env(), false);
        ASSERT_TRUE(off.has_value()) << off.error().message;
        // False is the new state, not a failure: success shows in has_value() and the state in the
        // value.
        EXPECT_FALSE(*off);
        EXPECT_FALSE(get(RUN_KEY, RUN_VALUE_NAME));
        // The record stays as the enable wrote it, so switching off is expressed by the absent Run
        // value alone.
        EXPECT_EQ(get(APPROVAL_KEY, RUN_VALUE_NAME), (StoredValue { WIN_REG_BINARY, ALLOWED_RECORD }));

        // With no Run value at all, switching off still succeeds.
        auto again = platform::autostart_set(env(), false);
        ASSERT_TRUE(again.has_value()) << again.error().message;
        EXPECT_FALSE(*again);
    }

    TEST_F(AutostartTest, EnableRestoresAnEntryTheUserSwitchedOff)
    {
        put_text(RUN_KEY, RUN_VALUE_NAME, WIN_REG_SZ, command_line());
        // The Run value is right, but the record's last eight bytes are not zero, so the entry
        // counts as off. Enabling must therefore replace this record too; rewriting the Run value
        // alone would leave autostart disabled.
        put(APPROVAL_KEY, RUN_VALUE_NAME, WIN_REG_BINARY,
            { 0x03, 0, 0, 0, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x01 });
        EXPECT_FALSE(platform::autostart_enabled(env()));

        auto on = platform::autostart_set(env(), true);
        ASSERT_TRUE(on.has_value());
        EXPECT_TRUE(*on);
        EXPECT_EQ(get(APPROVAL_KEY, RUN_VALUE_NAME), (StoredValue { WIN_REG_BINARY, ALLOWED_RECORD }));
    }

    struct RunValueCase {
        const char* what;
        // Kept as a plain number so that a case can use a code without a named type, such as 12.
        uint32_t type;
        std::vector<uint8_t> data;
        bool enabled;
    };

    // Derives the variants from one correct encoding, so each differs in a single respect. Taking
    // 2 bytes off removes the terminating unit, and the lone 0x41 is half a unit that decoding
    // drops. The extra zero unit in the REG_MULTI_SZ case is harmless because zero units at the
    // end go before inner ones turn into line feeds. With a zero unit inside, REG_SZ keeps it
    // where the command line has a space, so the texts differ.
    std::vector<RunValueCase> run_value_cases(const std::string& command)
    {
        auto sz = platform::encode_reg_sz(command);
        auto bare = sz;
        bare.resize(bare.size() - 2);
        auto padded = sz;
        padded.insert(padded.end(), { 0, 0, 0, 0 });
        auto odd = sz;
        odd.push_back(0x41);
        auto multi = sz;
        multi.insert(multi.end(), { 0, 0 });
        return {
            { "REG_SZ with its terminator", WIN_REG_SZ, sz, true },
            { "REG_SZ without a terminator", WIN_REG_SZ, bare, true },
            { "REG_SZ with several zero units at the end", WIN_REG_SZ, padded, true },
            { "an odd last byte is ignored", WIN_REG_SZ, odd, true },
            { "REG_EXPAND_SZ is compared unexpanded", WIN_REG_EXPAND_SZ, sz, true },
            { "REG_MULTI_SZ with its double terminator", WIN_REG_MULTI_SZ, multi, true },
            { "REG_BINARY with the same bytes", WIN_REG_BINARY, sz, false },
            { "REG_DWORD", WIN_REG_DWORD, { 1, 0, 0, 0 }, false },
            { "a type code above 11", 12, sz, false },
            { "another path", WIN_REG_SZ, platform::encode_reg_sz("\"C:\\Other\\velmora.exe\" --autostart"), false },
            { "no quotes", WIN_REG_SZ, platform::encode_reg_sz("C:\\Program Files\\Tarvelin\\velmora.exe --autostart"),
                false },
            { "no argument", WIN_REG_SZ, platform::encode_reg_sz("\"C:\\Program Files\\Tarvelin\\velmora.exe\""),
                false },
            { "a zero unit inside the text", WIN_REG_SZ,
                platform::encode_reg_sz(
                    std::string("\"C:\\Program Files\\Tarvelin\\velmora.exe\"") + '\0' + "--autostart"),
                false },
            { "empty", WIN_REG_SZ, {}, false },
        };
    }

    // No approval record is written here, so the cases expected to be enabled also rely on a
    // missing record counting as allowed.
    TEST_F(AutostartTest, RunValueDecidesByTypeAndExactText)
    {
        for (const auto& c : run_value_cases(command_line())) {
            SCOPED_TRACE(c.what);
            // Each case overwrites the value of the one before, so the order of the cases does not
            // matter.
            put(RUN_KEY, RUN_VALUE_NAME, c.type, c.data);
            EXPECT_EQ(platform::autostart_enabled(env()), c.enabled);
        }
    }

    TEST_F(AutostartTest, ApprovalRecordCountsOnlyItsLastEightBytes)
    {
        // The Run value stays correct throughout, so a change in the answer can come from the
        // record alone.
        put_text(RUN_KEY, RUN_VALUE_NAME, WIN_REG_SZ, command_line());
        struct Case {
            const char* what;
            std::vector<uint8_t> record;
            bool enabled;
        };
        // A record that ends in AA BB CC DD 11 22 33 01 is off, while 07 99 99 99 followed by
        // eight zeros is allowed because the first four bytes are outside the tail. Seven bytes
        // are too few to have such a tail and count as allowed even though none of them is zero.
        // At exactly eight bytes the whole record is the tail, so a single 1 switches the entry
        // off.
        const std::vector<Case> cases = {
            { "the allowed record", ALLOWED_RECORD, true },
            { "switched off in the system's list", { 0x03, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD, 0x11, 0x22, 0x33, 0x01 },
                false },
            { "last eight zero, first bytes anything", { 0x07, 0x99, 0x99, 0x99, 0, 0, 0, 0, 0, 0, 0, 0 }, true },
            { "shorter than eight bytes", { 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF }, true },
            { "exactly eight zero bytes", { 0, 0, 0, 0, 0, 0, 0, 0 }, true },
            { "exactly eight bytes, one not zero", { 0, 0, 0, 0, 0, 0, 0, 1 }, false },
            { "empty", {}, true },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            put(APPROVAL_KEY, RUN_VALUE_NAME, WIN_REG_BINARY, c.record);
            EXPECT_EQ(platform::autostart_enabled(env()), c.enabled);
        }
        // Its type is not looked at either.
        put(APPROVAL_KEY, RUN_VALUE_NAME, WIN_REG_SZ, { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 });
        // Ten bytes of 1 leave a tail that is not zero, so the answer is off even though the
        // record is stored as text.
        EXPECT_FALSE(platform::autostart_enabled(env()));
    }

    TEST_F(AutostartTest, MissingApprovalKeyWritesOnlyTheRunValueAndCountsAsAllowed)
    {
        // The key has to go before the enable, which would otherwise find it and write the record.
        ASSERT_EQ(hive().delete_user_key(APPROVAL_KEY), WIN_ERROR_SUCCESS);
        auto on = platform::autostart_set(env(), true);
        ASSERT_TRUE(on.has_value()) << on.error().message;
        EXPECT_TRUE(*on);
        EXPECT_TRUE(get(RUN_KEY, RUN_VALUE_NAME));
        EXPECT_FALSE(key_exists(APPROVAL_KEY)); // opened, never created
    }

    TEST_F(AutostartTest, MovedProgramFileIsNotEnabledUntilRewritten)
    {
        ASSERT_TRUE(platform::autostart_set(env(), true));
        // From here on env() describes a program at another path, while the stored Run value still
        // names the old one. The comparison is with the full current command line, so the old
        // entry no longer counts as this program's.
        m_exe_path = "D:\\Apps\\Tarvelin\\velmora.exe";
        EXPECT_FALSE(platform::autostart_enabled(env()));

        auto on = platform::autostart_set(env(), true);
        ASSERT_TRUE(on.has_value());
        EXPECT_TRUE(*on);
        EXPECT_EQ(get(RUN_KEY, RUN_VALUE_NAME)->data,
            platform::encode_reg_sz("\"D:\\Apps\\Tarvelin\\velmora.exe\" --autostart"));
    }

    TEST_F(AutostartTest, RunKeyThatCannotBeOpenedIsTheSystemsError)
    {
        ASSERT_EQ(hive().delete_user_key(RUN_KEY), WIN_ERROR_SUCCESS);
        // Both directions need the Run key itself. Switching off succeeds when just the value is
        // absent, as the disable test shows, but a missing key is reported as an error.
        for (bool on : { true, false }) {
            auto result = platform::autostart_set(env(), on);
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().message, os_error(WIN_ERROR_FILE_NOT_FOUND).message);
            EXPECT_THAT(result.error().message, ::testing::EndsWith(" (os error 2)"));
        }
        // The query has no error to give: a key that cannot be opened simply reads as not enabled.
        EXPECT_FALSE(platform::autostart_enabled(env()));
    }

    TEST_F(AutostartTest, FailedPathQueryIsTheReplyAndWritesNothing)
    {
        // Shares the fixture's hive but fails when asked for the program's path, so the get()
        // calls below would see anything written through it.
        platform::AutostartEnv broken { hive(),
            []() -> Result<std::filesystem::path> { return fail("No such file or directory (os error 2)"); },
            app::AUTOSTART_ARG };
        auto result = platform::autostart_set(broken, true);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, "No such file or directory (os error 2)");
        // Neither value may exist, which means the path has to be obtained before the first write;
        // an error after a partial write would leave an entry behind.
        EXPECT_FALSE(get(RUN_KEY, RUN_VALUE_NAME));
        EXPECT_FALSE(get(APPROVAL_KEY, RUN_VALUE_NAME));

        // A right Run value is still not enabled when the program's own path is unknown.
        put_text(RUN_KEY, RUN_VALUE_NAME, WIN_REG_SZ, command_line());
        EXPECT_FALSE(platform::autostart_enabled(broken));
    }

    TEST_F(AutostartTest, ReadRunValueGrowsItsBufferAndRefusesUnknownTypes)
    {
        // The length and contents are both compared, so a read cut short at a smaller buffer is
        // noticed. The bytes follow i * 7 modulo 256, for example 3 at index 37, so shifted data
        // would show as well.
        std::vector<uint8_t> big(5000);
        for (size_t i = 0; i < big.size(); ++i)
            big[i] = static_cast<uint8_t>(i * 7);
        put(RUN_KEY, RUN_VALUE_NAME, WIN_REG_BINARY, big);

        auto key = hive().open_user_key(RUN_KEY, WIN_KEY_READ);
        ASSERT_TRUE(key);
        auto value = platform::read_run_value(**key);
        ASSERT_TRUE(value.has_value()) << value.error().message;
        EXPECT_EQ(value->type, WIN_REG_BINARY);
        EXPECT_EQ(value->data, big);

        // The key opened above stays in use, so these reads also show that an open key sees values
        // written later.
        put(RUN_KEY, RUN_VALUE_NAME, WIN_REG_QWORD, { 1, 2, 3, 4, 5, 6, 7, 8 });
        value = platform::read_run_value(**key);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(value->data, (std::vector<uint8_t> { 1, 2, 3, 4, 5, 6, 7, 8 }));

        // REG_QWORD, read just before, is type 11, so 12 is the first code past the known ones. It
        // is refused by its type, although the value exists and its single byte could be read.
        put(RUN_KEY, RUN_VALUE_NAME, 12, { 1 });
        value = platform::read_run_value(**key);
        ASSERT_FALSE(value.has_value());
        EXPECT_EQ(value.error().message, os_error(WIN_ERROR_BAD_FILE_TYPE).message);

        ASSERT_EQ((*key)->close(), WIN_ERROR_SUCCESS);
        // This key exists but holds no such value, and the error ends in the same code 2 that a
        // missing key gives.
        auto missing = hive().open_user_key(APPROVAL_KEY, WIN_KEY_READ);
        ASSERT_TRUE(missing);
        value = platform::read_run_value(**missing);
        ASSERT_FALSE(value.has_value());
        EXPECT_THAT(value.error().message, ::testing::EndsWith(" (os error 2)"));
    }

    // Decoding drops an odd last byte and the zero units at the end, then treats what is left by
    // type. For REG_MULTI_SZ the units a 0 b 0 0 first shrink to a 0 b, and the remaining zero
    // becomes a line feed, so no line feed trails the text. A surrogate without its partner
    // becomes U+FFFD, the bytes EF BF BD, and the unit after it survives. The pair for U+1F319 is
    // D83C DF19, stored as 3C D8 19 DF.
    TEST(RegistryText, DecodeRules)
    {
        struct Case {
            const char* what;
            std::vector<uint8_t> data;
            uint32_t type;
            std::string text;
        };
        const std::vector<Case> cases = {
            { "zero units at the end go", utf16le(u"ab\0\0"), WIN_REG_SZ, "ab" },
            { "a zero unit inside stays in REG_SZ", utf16le(u"a\0b\0"), WIN_REG_SZ, std::string("a\0b", 3) },
            { "and in REG_EXPAND_SZ", utf16le(u"a\0b"), WIN_REG_EXPAND_SZ, std::string("a\0b", 3) },
            { "becomes a line feed in REG_MULTI_SZ", utf16le(u"a\0b\0\0"), WIN_REG_MULTI_SZ, "a\nb" },
            { "an odd last byte is ignored", { 'a', 0, 'b' }, WIN_REG_SZ, "a" },
            { "a surrogate pair", utf16le(u"\U0001F319"), WIN_REG_SZ, "\xF0\x9F\x8C\x99" },
            { "a lone high surrogate", { 0x3D, 0xD8, 'x', 0 }, WIN_REG_SZ, "\xEF\xBF\xBDx" },
            { "a lone low surrogate", { 0x19, 0xDF }, WIN_REG_SZ, "\xEF\xBF\xBD" },
            { "Bengali", utf16le(u"\u09A4\u09BE"), WIN_REG_SZ, "\xE0\xA6\xA4\xE0\xA6\xBE" },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            // The expected texts are std::string with an explicit length where a zero is inside,
            // since a plain literal would be cut at that zero and hide the difference.
            EXPECT_EQ(platform::decode_reg_text(c.data, c.type), c.text);
        }
        // Encoding gives UTF-16LE with one terminating unit.
        EXPECT_EQ(platform::encode_reg_sz("\xF0\x9F\x8C\x99"
                                          "a"),
            (std::vector<uint8_t> { 0x3C, 0xD8, 0x19, 0xDF, 'a', 0, 0, 0 }));
    }

} // namespace
} // namespace tarvelin::testing
