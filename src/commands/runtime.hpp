#pragma once

// The wall clock, waiting and plain threads, as the commands and their threads use them.

#include "shell/shell.hpp"

#include <chrono>
#include <functional>
#include <memory>

namespace tarvelin::commands {

class Runtime {
public:
    virtual ~Runtime() = default;
    // Whole milliseconds since the Unix epoch; 0 when the clock reads earlier than 1970.
    virtual double now_epoch_ms() = 0;
    virtual void sleep_for(std::chrono::milliseconds duration) = 0;
    // Starts a detached thread running `body`.
    virtual Result<void> spawn_thread(std::function<void()> body) = 0;
};

std::shared_ptr<Runtime> system_runtime();

} // namespace tarvelin::commands
