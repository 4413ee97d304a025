/*
 * Provides one RegistryAutostart for the whole process, taking only the argument from the first
 * call's identity; later ones are ignored.
 */
#include "platform/autostart_registry.hpp"
#include "platform/process_info.hpp"

namespace tarvelin::platform {

Autostart& user_autostart(const AutostartIdentity& identity)
{
    static RegistryAutostart autostart(AutostartEnv { user_registry(), current_exe_path, identity.argument });
    return autostart;
}

} // namespace tarvelin::platform
