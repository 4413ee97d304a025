/*
 * Backs the registry tests with a JSON hive in a temporary folder made for that one hive object.
 */
#include "hive_backend.hpp"

#include "support/registry_file.hpp"

#include <atomic>
#include <filesystem>
#include <unistd.h>

namespace tarvelin::testing {

namespace {

    // A hive file in a folder of its own, removed with the hive.
    class FileTestHive final : public TestHive {
    public:
        FileTestHive()
            : m_folder(make_folder())
            , m_registry(m_folder / "registry.json")
        {
        }
        ~FileTestHive() override
        {
            // The error code overload keeps a failed removal from throwing out of the destructor.
            std::error_code ec;
            std::filesystem::remove_all(m_folder, ec);
        }

        platform::Registry& registry() override { return m_registry; }
        std::string scratch_key() const override { return "SOFTWARE\\Tarvelin Tests\\Scratch"; }

    private:
        static std::filesystem::path make_folder()
        {
            static std::atomic<int> counter { 0 };
            // The process id separates test programs running side by side; the counter separates
            // hives within one, as in tarvelin-hive-4242-0 and tarvelin-hive-4242-1.
            auto folder = std::filesystem::temp_directory_path()
                / ("tarvelin-hive-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
            std::filesystem::remove_all(folder);
            std::filesystem::create_directories(folder);
            return folder;
        }

        // Declared before m_registry, whose initialiser reads it.
        std::filesystem::path m_folder;
        platform::FileRegistry m_registry;
    };

} // namespace

std::unique_ptr<TestHive> make_test_hive() { return std::make_unique<FileTestHive>(); }

} // namespace tarvelin::testing
