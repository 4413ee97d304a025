#include "commands/shell_commands.hpp"

#include "commands/window_labels.hpp"

namespace tarvelin::commands {

double idle_seconds(platform::InputClock& clock)
{
    auto last = clock.last_input_tick();
    if (!last)
        return -1.0;
    // Unsigned subtraction wraps, so a counter that passed 2^32 since the input still
    // gives the true elapsed time.
    uint32_t elapsed_ms = clock.tick_count() - *last;
    return static_cast<double>(elapsed_ms) / 1000.0;
}

void show_main_window(App& app)
{
    auto main = app.shell().find_window(MAIN_WINDOW_LABEL);
    if (!main)
        return;
    (void)main->show();
    (void)main->restore();
    (void)main->focus();
}

} // namespace tarvelin::commands
