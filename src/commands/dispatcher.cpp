#include "commands/dispatcher.hpp"

namespace tarvelin::commands {

// Stand-in until the command table is built.
bool dispatch_command(shell::App&, shell::CommandCall) { return false; }

} // namespace tarvelin::commands
