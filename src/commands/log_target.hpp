#pragma once

#include <string_view>

namespace tarvelin::commands {

// Target of the back end's own log records.
inline constexpr std::string_view LOG_TARGET = "velmora_lib";

} // namespace tarvelin::commands
