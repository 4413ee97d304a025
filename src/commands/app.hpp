#pragma once

// The application handle that commands, set-up, page calls and threads receive: the shell
// and the program's parts. `run` builds the parts once from the system's objects; tests
// build their own. Copies share the same parts.

#include "shell/shell.hpp"

#include <memory>
#include <string>

namespace tarvelin::platform {
class Autostart;
class InputClock;
class LockRecordFile;
}

namespace tarvelin::services {
class StoreService;
class UrlLauncher;
}

namespace tarvelin::services::updater {
class UpdaterService;
class ChannelHub;
}

namespace tarvelin::commands {

class LockState;
class Runtime;
class ToastState;

struct Parts {
    std::shared_ptr<LockState> lock_state;
    std::shared_ptr<ToastState> toast_state;
    std::shared_ptr<Runtime> runtime;
    std::shared_ptr<platform::InputClock> input_clock;
    // The session's mechanism for starting the program with it.
    std::shared_ptr<platform::Autostart> autostart;
    std::shared_ptr<services::StoreService> store; // null when there is no data folder
    std::string store_unavailable; // why there is no store
    std::shared_ptr<services::UrlLauncher> url_launcher;
    std::shared_ptr<services::updater::UpdaterService> updater;
    std::shared_ptr<services::updater::ChannelHub> channels;
    // Where an engaged lock is written down for a restarted program; null: nowhere.
    std::shared_ptr<platform::LockRecordFile> lock_record;
};

class App {
public:
    App(shell::Shell& shell, Parts parts)
        : m_shell(&shell)
        , m_parts(std::make_shared<Parts>(std::move(parts)))
    {
    }

    shell::Shell& shell() const { return *m_shell; }
    // Filled before the application runs, so threads only read it.
    Parts& parts() const { return *m_parts; }

private:
    shell::Shell* m_shell;
    std::shared_ptr<Parts> m_parts;
};

} // namespace tarvelin::commands
