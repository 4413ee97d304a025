// The shared registry tests on Windows work on the user's own hive. The tests delete and
// recreate the Run key, so each test hive keeps a copy of the Run and approval keys and
// puts them back as they were when it goes: the user's other startup entries survive a
// test run on a real account too.

#include "support/hive_backend.hpp"

#include "platform/autostart_registry.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/windows_api.hpp"

#include <vector>

namespace tarvelin::testing {

namespace {

    // Takes a snapshot of two keys under HKEY_CURRENT_USER when a hive is built and writes it back
    // when the hive is destroyed. In between, a test works on the real registry through the hive.
    // One enumeration routine serves both ends: it fills the snapshot, and later it lists what the
    // test left behind so that this can be cleared before the saved values are written.
    struct SavedValue {
        std::wstring name;
        DWORD type = REG_NONE;
        std::vector<BYTE> data;
    };

    std::vector<SavedValue> read_values(HKEY key)
    {
        DWORD count = 0;
        DWORD max_name = 0;
        DWORD max_data = 0;
        std::vector<SavedValue> out;
        if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &max_name, &max_data,
                nullptr, nullptr)
            != ERROR_SUCCESS)
            return out;
        for (DWORD i = 0; i < count; ++i) {
            SavedValue value;
            // The reported maximum leaves out the terminating zero, but the enumeration needs room
            // for it: a longest name of 7 characters needs a buffer of 8.
            std::vector<wchar_t> name(max_name + 1);
            DWORD name_length = static_cast<DWORD>(name.size());
            value.data.resize(max_data);
            DWORD size = max_data;
            if (RegEnumValueW(key, i, name.data(), &name_length, nullptr, &value.type, value.data.data(), &size)
                != ERROR_SUCCESS)
                continue;
            value.name.assign(name.data(), name_length);
            // The buffer was sized for the largest value of the key. Without the cut, a 10-byte
            // value beside a 64-byte one would be written back with 54 extra bytes.
            value.data.resize(size);
            out.push_back(std::move(value));
        }
        return out;
    }

    class SavedKey {
    public:
        explicit SavedKey(std::string_view subkey)
            : m_subkey(platform::windows::to_wide(subkey))
        {
            HKEY key = nullptr;
            m_existed = RegOpenKeyExW(HKEY_CURRENT_USER, m_subkey.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS;
            if (m_existed) {
                m_values = read_values(key);
                RegCloseKey(key);
            }
        }

        void restore() const
        {
            if (!m_existed) {
                RegDeleteKeyW(HKEY_CURRENT_USER, m_subkey.c_str());
                return;
            }
            HKEY key = nullptr;
            // Opens the key if it is still there and creates it if a test deleted it. Read access
            // is for the enumeration below, set access for the deletes and writes.
            if (RegCreateKeyExW(HKEY_CURRENT_USER, m_subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                    KEY_READ | KEY_SET_VALUE, nullptr, &key, nullptr)
                != ERROR_SUCCESS)
                return;
            // The names are all collected before the first delete, because deleting during an
            // enumeration by index would shift the later values and skip some.
            for (const auto& value : read_values(key))
                RegDeleteValueW(key, value.name.c_str());
            for (const auto& value : m_values)
                RegSetValueExW(
                    key, value.name.c_str(), 0, value.type, value.data.data(), static_cast<DWORD>(value.data.size()));
            RegCloseKey(key);
        }

    private:
        std::wstring m_subkey;
        // Tells an absent key from one without values: restore deletes the first and leaves the
        // second in place, empty.
        bool m_existed = false;
        std::vector<SavedValue> m_values;
    };

    class Win32TestHive final : public TestHive {
    public:
        ~Win32TestHive() override
        {
            for (const auto& key : m_saved)
                key.restore();
        }

        platform::Registry& registry() override { return platform::user_registry(); }
        std::string scratch_key() const override { return "SOFTWARE\\Tarvelin Tests\\Scratch"; }

    private:
        // The copies are made here, before a caller can reach registry(). Restoring is a separate
        // call and not SavedKey's destructor, since the temporaries of this list are destroyed
        // right after being copied into the vector.
        std::vector<SavedKey> m_saved { SavedKey(platform::RUN_KEY), SavedKey(platform::APPROVAL_KEY) };
    };

} // namespace

std::unique_ptr<TestHive> make_test_hive() { return std::make_unique<Win32TestHive>(); }

} // namespace tarvelin::testing
