#include "app/run.hpp"
#include "config/app_config.hpp"
#include "platform/lock_record.hpp"
#include "platform/supervisor.hpp"

int main(int argc, char** argv)
{
    // The process the user starts watches over the real program, which runs in its child.
    auto lock_record = tarvelin::platform::lock_record_path(tarvelin::config::IDENTIFIER);
    if (auto code = tarvelin::platform::supervise(argc, argv, lock_record))
        return *code;
    tarvelin::app::run(argc, argv);
}
