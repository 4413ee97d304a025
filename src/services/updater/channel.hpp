#pragma once

// Channels carry messages from the back end to a page: the back end posts to a channel
// that the page named, and the page fetches them with "channel|fetch". A fetch answers at
// once with whatever is queued, or waits until something is posted or the channel closes.
// Answer: {"messages": [...], "closed": bool}; a closed channel is gone once drained.

#include "shell/shell.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tarvelin::services::updater {

class ChannelHub {
public:
    // A channel id is 1 to 64 letters, digits, "-" or "_".
    static bool valid_id(std::string_view id);

    void post(const std::string& label, const std::string& id, shell::Json message);
    void close(const std::string& label, const std::string& id);
    // Forgets the channel with whatever it still holds, for a new window of the same label;
    // a fetch still waiting on it is answered closed.
    void discard(const std::string& label, const std::string& id);
    // A channel belongs to the window that named it: another window's fetch sees nothing.
    void fetch(const std::string& label, const std::string& id, std::shared_ptr<shell::Responder> responder);

private:
    struct Channel {
        std::vector<shell::Json> queue;
        bool closed = false;
        std::shared_ptr<shell::Responder> waiting;
    };
    using Key = std::pair<std::string, std::string>;

    // Takes the waiting fetch's answer out of the channel, to be sent outside the lock.
    std::pair<std::shared_ptr<shell::Responder>, shell::Json> take_answer(const Key& key);

    std::mutex m_mutex;
    std::map<Key, Channel> m_channels;
};

} // namespace tarvelin::services::updater
