#pragma once

// The page's program commands: 13 names, five answered at once, eight run as tasks.

#include "commands/command_args.hpp"
#include "shell/shell.hpp"

#include <span>
#include <string_view>

namespace tarvelin::commands {

enum class CommandKind { Synchronous, Asynchronous };

// Reads its arguments and runs; the value or the error is the call's answer.
using CommandBody = Result<shell::Json> (*)(shell::App& app, const CommandArgs& args);

struct CommandEntry {
    std::string_view name;
    CommandKind kind;
    CommandBody body;
};

std::span<const CommandEntry> command_table();

// Answers the call at once or later; returns false when the name is not a program command
// (the bridge then refuses it with its own not-found error naming the command).
bool dispatch_command(shell::App& app, shell::CommandCall call);

} // namespace tarvelin::commands
