#pragma once

// What paints GL on this display: the renderer string of a throw-away EGL context.

#include "shell/shell.hpp"

#include <string>

namespace tarvelin::shell::gtk {

// The GL renderer's name (e.g. "llvmpipe (LLVM 15.0.6, 256 bits)"); an error when no context
// could be made. Main thread; takes a few milliseconds.
Result<std::string> probe_gl_renderer();

// Whether a renderer of that name paints on the CPU.
bool is_software_renderer(std::string_view renderer);

} // namespace tarvelin::shell::gtk
