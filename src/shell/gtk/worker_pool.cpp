/*
 * Runs queued tasks on a fixed set of threads. spawn adds to a queue under the mutex and wakes one
 * thread; work takes tasks from the front in order and runs them unlocked.
 */
#include "shell/gtk/worker_pool.hpp"

#include "shell/log.hpp"

namespace tarvelin::shell::gtk {

WorkerPool::WorkerPool(unsigned thread_count)
{
    for (unsigned i = 0; i < thread_count; ++i)
        m_threads.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, so no thread can miss it between testing the condition and going to
        // sleep.
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& t : m_threads)
        t.join();
}

void WorkerPool::spawn(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void WorkerPool::work()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            // Empty after the wait means stopping, so queued tasks are finished before the threads
            // end.
            if (m_tasks.empty())
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // An exception leaving a thread's function would end the process.
        try {
            task();
        } catch (const std::exception& e) {
            log_record(LogLevel::Error, "tarvelin::shell", std::string("command task failed: ") + e.what());
        } catch (...) {
            log_record(LogLevel::Error, "tarvelin::shell", "command task failed");
        }
    }
}

} // namespace tarvelin::shell::gtk
