#pragma once

// Every name a page may call, in one table: the program's 14 commands and the shell
// operations that the page uses ("service|operation", e.g. "store|load"). The shell hands
// every page call to `handle_page_call`, which admits it, then runs its body at once or as
// a worker task and answers with the body's value or error.

#include "app/call_args.hpp"
#include "commands/app.hpp"

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tarvelin::app {

// Answered on the thread that delivers the call, or from a task on a worker thread.
enum class PageCallKind { AtOnce, Task };

// What a body sees of its call.
class PageRequest {
public:
    PageRequest(std::string_view name, shell::PageCall call)
        : m_call(std::move(call))
        , m_args(name, m_call.args)
    {
    }
    PageRequest(const PageRequest&) = delete;
    PageRequest& operator=(const PageRequest&) = delete;

    const CallArgs& args() const { return m_args; }
    const std::string& window_label() const { return m_call.window_label; }
    // For a body that answers later itself (a channel fetch waits for a message); nothing
    // is sent for the call when its body returns.
    std::shared_ptr<shell::Responder> take_responder() { return std::exchange(m_call.responder, nullptr); }

private:
    shell::PageCall m_call;
    CallArgs m_args;
};

using PageCallBody = Result<shell::Json> (*)(commands::App& app, PageRequest& request);

struct PageCallEntry {
    std::string_view name;
    PageCallKind kind;
    PageCallBody body;
};

// A name with a "|" is a shell operation, admitted by the grant table; every other name
// is one of the program's commands, which every window may call.
bool is_shell_operation(std::string_view name);

std::span<const PageCallEntry> page_call_table();
// The entry whose name equals `name` exactly, or null.
const PageCallEntry* find_page_call(std::string_view name);

// A shell operation is first admitted by the grant table for the call's window and origin;
// a refused one fails with the table's text naming it, before anything runs. A name outside
// the table fails with "command <name> not found" or "operation <name> is not available".
void handle_page_call(commands::App app, shell::PageCall call);

} // namespace tarvelin::app
