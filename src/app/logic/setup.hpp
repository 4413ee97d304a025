#pragma once

// Start-up set-up, the tray and the settings window's behaviour.

#include "shell/shell.hpp"

#include <string>
#include <vector>

namespace tarvelin::app {

// Runs once on the event-loop thread after "main" exists; an error stops the start.
Result<void> setup_app(shell::App& app, const std::vector<std::string>& process_args);

// A second launch's arguments and working folder, on the event-loop thread.
void on_second_instance(shell::App& app, const std::vector<std::string>& args,
    const std::string& working_folder);

} // namespace tarvelin::app
