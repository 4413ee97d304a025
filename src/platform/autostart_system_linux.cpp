#include "platform/autostart_xdg.hpp"
#include "platform/process_info.hpp"

namespace tarvelin::platform {

Autostart& user_autostart()
{
    static XdgAutostart autostart(XdgAutostart::default_folder(), current_exe_path);
    return autostart;
}

} // namespace tarvelin::platform
