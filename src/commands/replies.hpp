#pragma once

#include "shell/shell.hpp"

#include <cmath>

namespace tarvelin::commands {

// A number reply: non-finite values are written as null.
inline shell::Json number_reply(double value)
{
    if (!std::isfinite(value))
        return nullptr;
    return value;
}

} // namespace tarvelin::commands
