/*
 * Forwards the autostart commands to the platform object in the app's parts, which must not be
 * null.
 */
#include "commands/autostart.hpp"

namespace tarvelin::commands {

platform::Autostart& autostart_of(const App& app) { return *app.parts().autostart; }

Result<bool> autostart_set(platform::Autostart& autostart, bool on) { return autostart.set(on); }

bool autostart_enabled(platform::Autostart& autostart) { return autostart.enabled(); }

} // namespace tarvelin::commands
