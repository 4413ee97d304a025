/*
 * Polls the shell for a window label, looking before each sleep and once after the last: at most
 * 101 lookups and 100 sleeps of 10 ms.
 */
#include "commands/window_labels.hpp"

#include "commands/runtime.hpp"

namespace tarvelin::commands {

bool wait_until_label_free(const App& app, std::string_view label)
{
    auto runtime = app.parts().runtime;
    for (auto waited = std::chrono::milliseconds(0);; waited += LABEL_FREE_POLL) {
        if (!app.shell().find_window(label))
            return true;
        if (waited >= LABEL_FREE_WAIT)
            return false;
        runtime->sleep_for(LABEL_FREE_POLL);
    }
}

} // namespace tarvelin::commands
