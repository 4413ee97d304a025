#pragma once

// The registry back end the shared registry tests run against. Each back end provides
// make_test_hive() in a file of its own; the tests themselves only use the Registry
// interface.

#include "platform/registry.hpp"

#include <memory>
#include <string>

namespace tarvelin::testing {

class TestHive {
public:
    virtual ~TestHive() = default;
    virtual platform::Registry& registry() = 0;
    // A subkey of HKEY_CURRENT_USER that the tests may fill and delete freely.
    virtual std::string scratch_key() const = 0;
};

std::unique_ptr<TestHive> make_test_hive();

} // namespace tarvelin::testing
