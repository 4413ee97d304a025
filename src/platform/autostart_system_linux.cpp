/*
 * Provides one XdgAutostart for the whole process, built from the first call's identity; later
 * identities are ignored.
 */
#include "platform/autostart_xdg.hpp"
#include "platform/process_info.hpp"

namespace tarvelin::platform {

Autostart& user_autostart(const AutostartIdentity& identity)
{
    static XdgAutostart autostart(XdgAutostart::default_folder(), current_exe_path, identity);
    return autostart;
}

} // namespace tarvelin::platform
