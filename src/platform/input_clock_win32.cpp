// Windows: the session's last input from GetLastInputInfo, on the same tick counter as
// GetTickCount.

#include "platform/input_clock.hpp"

#include "platform/windows/windows_api.hpp"

namespace tarvelin::platform {
namespace {

    // The record as the system has always known it: its size, then the tick.
    constexpr UINT LAST_INPUT_INFO_SIZE = 8;
    static_assert(sizeof(LASTINPUTINFO) == LAST_INPUT_INFO_SIZE);

    class Win32InputClock final : public InputClock {
    public:
        std::optional<uint32_t> last_input_tick() override
        {
            LASTINPUTINFO info {};
            info.cbSize = LAST_INPUT_INFO_SIZE;
            if (!GetLastInputInfo(&info))
                return std::nullopt;
            return static_cast<uint32_t>(info.dwTime);
        }

        uint32_t tick_count() override { return static_cast<uint32_t>(GetTickCount()); }
    };

} // namespace

std::shared_ptr<InputClock> system_input_clock()
{
    static auto clock = std::make_shared<Win32InputClock>();
    return clock;
}

} // namespace tarvelin::platform
