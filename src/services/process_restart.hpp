#pragma once

// Starting the program afresh in place of the running process.

#include "shell/result.hpp"

#include <string>
#include <vector>

namespace tarvelin::services {

// The arguments this process was started with, the program name first.
Result<std::vector<std::string>> current_process_arguments();

// Replaces this process with a fresh run of the program file it was started from (its
// path, so an updated file is the one that runs) with `args`. Returns only on failure.
// Call it once this instance has let go of its single-instance claim, so the new run finds
// no instance to hand over to.
Error exec_program_afresh(const std::vector<std::string>& args);

} // namespace tarvelin::services
