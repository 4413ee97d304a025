#pragma once

// The user's input activity as a 32-bit millisecond tick counter: the tick of the last
// input and the tick now, both wrapping at 2^32, so elapsed time is their unsigned
// difference (good for about 49.7 days). One implementation per platform, picked by the build.

#include <cstdint>
#include <memory>
#include <optional>

namespace tarvelin::platform {

class InputClock {
public:
    virtual ~InputClock() = default;
    // Tick of the latest keyboard or pointer input; none when it cannot be read.
    virtual std::optional<uint32_t> last_input_tick() = 0;
    // Milliseconds on a monotonic counter, wrapping at 2^32.
    virtual uint32_t tick_count() = 0;
};

// The process's clock for this platform; safe to call from any thread.
std::shared_ptr<InputClock> system_input_clock();

} // namespace tarvelin::platform
