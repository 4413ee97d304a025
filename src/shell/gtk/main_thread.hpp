#pragma once

// Work handed to the GTK main loop from any thread, carried out in the order it was sent.

#include <functional>
#include <future>
#include <type_traits>

namespace tarvelin::shell::gtk {

// Marks the calling thread as the event-loop thread. Called once, before the loop runs.
void mark_main_thread();
bool on_main_thread();

// Queues a closure for the main loop; closures run one after another in posting order.
void post_to_main_loop(std::function<void()> closure);

// Runs `f` on the main loop and waits for its result. On the main thread itself it runs at
// once, so a callback of the loop can use it without waiting on itself.
template <class F>
auto call_on_main(F&& f) -> std::invoke_result_t<F>
{
    using R = std::invoke_result_t<F>;
    if (on_main_thread())
        return f();
    std::promise<R> promise;
    auto future = promise.get_future();
    post_to_main_loop([&promise, &f] {
        try {
            if constexpr (std::is_void_v<R>) {
                f();
                promise.set_value();
            } else {
                promise.set_value(f());
            }
        } catch (...) {
            promise.set_exception(std::current_exception());
        }
    });
    return future.get();
}

} // namespace tarvelin::shell::gtk
