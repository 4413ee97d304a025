#pragma once

// The page's program commands.

#include "shell/shell.hpp"

namespace tarvelin::commands {

// Answers the call at once or later; returns false when the name is not a program command
// (the bridge then refuses it with its own not-found error naming the command).
bool dispatch_command(shell::App& app, shell::CommandCall call);

} // namespace tarvelin::commands
