#pragma once

// JSON from outside the program (files, page calls, the network) is parsed through here, so
// that no input can nest deep enough to exhaust the stack of the code that walks, copies or
// writes the value afterwards.

#include "shell/result.hpp"
#include "shell/shell.hpp"

#include <cstddef>
#include <string_view>

namespace tarvelin::shell {

// The most arrays and objects one value may have open at once.
inline constexpr size_t JSON_NESTING_LIMIT = 512;

// Whether the text opens more than `limit` arrays or objects inside one another. Strings are
// skipped, escapes included; the text need not be valid JSON.
bool json_nests_deeper_than(std::string_view text, size_t limit);

// The parsed value, or a text: "nesting deeper than 512 levels" or "not valid JSON (error at
// byte N)".
Result<Json> parse_json(std::string_view text, size_t limit = JSON_NESTING_LIMIT);

} // namespace tarvelin::shell
