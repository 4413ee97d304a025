#include "commands/autostart.hpp"

namespace tarvelin::commands {

platform::Autostart& autostart_of(const shell::App& app)
{
    if (auto registered = app.lookup_state<platform::Autostart>())
        return *registered;
    return platform::user_autostart();
}

Result<bool> autostart_set(platform::Autostart& autostart, bool on) { return autostart.set(on); }

bool autostart_enabled(platform::Autostart& autostart) { return autostart.enabled(); }

} // namespace tarvelin::commands
