#pragma once

// A small pool of threads for the page's asynchronous commands: one task per call, several
// at once, each task independent of the others.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvelin::shell::gtk {

class WorkerPool {
public:
    explicit WorkerPool(unsigned thread_count);
    // The threads live as long as the process; the pool is never torn down while it runs.
    ~WorkerPool();

    void spawn(std::function<void()> task);

private:
    void work();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::vector<std::thread> m_threads;
    bool m_stopping = false;
};

} // namespace tarvelin::shell::gtk
