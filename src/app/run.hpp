#pragma once

// The run step: assembles the application in its fixed order and gives the main thread to
// the event loop. It does not come back; the process ends from inside the loop, inside the
// single-instance guard, or on a failed start.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarvelin::app {

inline constexpr std::string_view LOG_FILE_STEM = "velmora";
inline constexpr uint64_t LOG_MAX_FILE_BYTES = 40000;
inline constexpr std::string_view AUTOSTART_ARG = "--autostart";
inline constexpr std::size_t CONTEXT_THREAD_STACK_BYTES = 8388608;

[[noreturn]] void run(int argc, char** argv);

} // namespace tarvelin::app
