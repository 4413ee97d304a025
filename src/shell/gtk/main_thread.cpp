/*
 * Closures posted from any thread gather in a locked queue that one GLib source drains in batches
 * on the main loop. A post schedules the source only when none is pending, so three quick posts
 * can share one drain.
 */
#include "shell/gtk/main_thread.hpp"

#include "shell/log.hpp"

#include <glib.h>

#include <deque>
#include <mutex>
#include <thread>

namespace tarvelin::shell::gtk {

namespace {

    std::thread::id g_main_thread;
    std::mutex g_queue_mutex;
    std::deque<std::function<void()>> g_queue;
    bool g_drain_scheduled = false;

    gboolean drain_queue(gpointer)
    {
        std::deque<std::function<void()>> batch;
        {
            // The swap and the flag reset share one lock, so a closure posted while the batch runs
            // schedules another drain.
            std::lock_guard lock(g_queue_mutex);
            batch.swap(g_queue);
            g_drain_scheduled = false;
        }
        for (auto& closure : batch) {
            // An exception must not unwind into GLib's C code or stop the rest of the batch.
            try {
                closure();
            } catch (const std::exception& e) {
                log_record(LogLevel::Error, "tarvelin::shell", std::string("main-loop task failed: ") + e.what());
            } catch (...) {
                log_record(LogLevel::Error, "tarvelin::shell", "main-loop task failed");
            }
        }
        return G_SOURCE_REMOVE;
    }

} // namespace

void mark_main_thread() { g_main_thread = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

void post_to_main_loop(std::function<void()> closure)
{
    std::lock_guard lock(g_queue_mutex);
    g_queue.push_back(std::move(closure));
    if (!g_drain_scheduled) {
        g_drain_scheduled = true;
        // Later batches are scheduled only after this one has been taken, so order holds.
        g_idle_add_full(G_PRIORITY_DEFAULT, drain_queue, nullptr, nullptr);
    }
}

} // namespace tarvelin::shell::gtk
