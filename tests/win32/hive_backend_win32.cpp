// The shared registry tests on Windows: the user's own hive, so run them in a throw-away
// profile (a private Wine prefix, or a test account).

#include "support/hive_backend.hpp"

namespace tarvelin::testing {

namespace {

    class Win32TestHive final : public TestHive {
    public:
        platform::Registry& registry() override { return platform::user_registry(); }
        std::string scratch_key() const override { return "SOFTWARE\\Tarvelin Tests\\Scratch"; }
    };

} // namespace

std::unique_ptr<TestHive> make_test_hive() { return std::make_unique<Win32TestHive>(); }

} // namespace tarvelin::testing
