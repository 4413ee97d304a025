/*
 * Brings together messages posted by the back end and fetches made by pages. post, close and fetch
 * change the channel under the mutex, then ask take_answer whether a waiting fetch can be
 * answered. Replies are sent after the lock is released, so a responder that calls back into the
 * hub does not deadlock. Each of the three creates a missing channel, so the page and the back end
 * may start in either order.
 */
#include "services/updater/channel.hpp"

#include <algorithm>

namespace tarvelin::services::updater {

using shell::Json;

bool ChannelHub::valid_id(std::string_view id)
{
    return !id.empty() && id.size() <= 64 && std::ranges::all_of(id, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// The caller must hold m_mutex. The result is empty unless a fetch is waiting and there is a
// message or a close to report. With messages a and b queued on an open channel, the fetch gets
// both with "closed" false, and the queue starts afresh. On a closed channel the entry is erased,
// so callers must not use a reference to it afterwards.
std::pair<std::shared_ptr<shell::Responder>, Json> ChannelHub::take_answer(const Key& key)
{
    auto it = m_channels.find(key);
    if (it == m_channels.end() || !it->second.waiting || (it->second.queue.empty() && !it->second.closed))
        return {};
    Json answer = { { "messages", Json(std::move(it->second.queue)) }, { "closed", it->second.closed } };
    auto responder = std::move(it->second.waiting);
    if (it->second.closed)
        m_channels.erase(it);
    else
        it->second.queue.clear();
    return { std::move(responder), std::move(answer) };
}

void ChannelHub::post(const std::string& label, const std::string& id, Json message)
{
    std::pair<std::shared_ptr<shell::Responder>, Json> answer;
    {
        std::lock_guard lock(m_mutex);
        Key key { label, id };
        auto& channel = m_channels[key];
        // Messages posted while a closed channel is still waiting to be drained are dropped.
        if (channel.closed)
            return;
        channel.queue.push_back(std::move(message));
        answer = take_answer(key);
    }
    if (answer.first)
        answer.first->reply_value(answer.second);
}

void ChannelHub::close(const std::string& label, const std::string& id)
{
    std::pair<std::shared_ptr<shell::Responder>, Json> answer;
    {
        std::lock_guard lock(m_mutex);
        Key key { label, id };
        // If no fetch is waiting, the entry stays with its queue and the flag, so the next fetch
        // receives the remaining messages together with the end.
        m_channels[key].closed = true;
        answer = take_answer(key);
    }
    if (answer.first)
        answer.first->reply_value(answer.second);
}

void ChannelHub::discard(const std::string& label, const std::string& id)
{
    std::shared_ptr<shell::Responder> waiting;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_channels.find(Key { label, id });
        if (it == m_channels.end())
            return;
        // Moved out before the erase, which would otherwise release the responder without an
        // answer.
        waiting = std::move(it->second.waiting);
        m_channels.erase(it);
    }
    if (waiting)
        waiting->reply_value(Json { { "messages", Json::array() }, { "closed", true } });
}

void ChannelHub::fetch(const std::string& label, const std::string& id, std::shared_ptr<shell::Responder> responder)
{
    std::shared_ptr<shell::Responder> replaced;
    std::pair<std::shared_ptr<shell::Responder>, Json> answer;
    {
        std::lock_guard lock(m_mutex);
        Key key { label, id };
        auto& channel = m_channels[key];
        // One fetch waits at a time; an earlier one is answered empty.
        replaced = std::exchange(channel.waiting, std::move(responder));
        answer = take_answer(key);
    }
    if (replaced)
        replaced->reply_value(Json { { "messages", Json::array() }, { "closed", false } });
    if (answer.first)
        answer.first->reply_value(answer.second);
}

} // namespace tarvelin::services::updater
