#include "config/app_config.hpp"
#include "platform/lock_record.hpp"
#include "platform/supervisor.hpp"

// The watchdog, in a program file of its own: the program hands it the watch at start.
int main(int argc, char** argv)
{
    auto lock_record = tarvelin::platform::lock_record_path(tarvelin::config::IDENTIFIER);
    return tarvelin::platform::run_watchdog(argc, argv, lock_record);
}
