#include "app/run.hpp"
#include "platform/supervisor.hpp"

int main(int argc, char** argv)
{
    // The process the user starts watches over the real program, which runs in its child.
    if (auto code = tarvelin::platform::supervise(argc, argv))
        return *code;
    tarvelin::app::run(argc, argv);
}
