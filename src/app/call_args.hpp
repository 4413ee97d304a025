#pragma once

// Reading a page call's named arguments. The first argument that is missing or of the wrong
// JSON type ends the call with a text naming the key and the command.

#include "shell/shell.hpp"

#include <string>
#include <string_view>

namespace tarvelin::app {

class CallArgs {
public:
    CallArgs(std::string_view command, const shell::Json& args)
        : m_command(command)
        , m_args(args)
    {
    }

    Result<double> number(std::string_view key) const;
    Result<std::string> text(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<shell::Json> any(std::string_view key) const;

private:
    Result<const shell::Json*> find(std::string_view key) const;
    Error invalid(std::string_view key, std::string_view reason) const;

    std::string_view m_command;
    const shell::Json& m_args;
};

} // namespace tarvelin::app
