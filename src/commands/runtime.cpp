/*
 * Implements the runtime on the standard library's system clock and threads, with one instance
 * shared by all callers.
 */
#include "commands/runtime.hpp"

#include <system_error>
#include <thread>

namespace tarvelin::commands {
namespace {

    class SystemRuntime final : public Runtime {
    public:
        double now_epoch_ms() override
        {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                          .count();
            // A clock before 1970 gives a negative count: -5 becomes 0.
            return ms < 0 ? 0.0 : static_cast<double>(ms);
        }

        void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

        Result<void> spawn_thread(std::function<void()> body) override
        {
            // std::thread throws when no thread can be started; the caller gets a failed Result
            // instead.
            try {
                std::thread(std::move(body)).detach();
            } catch (const std::system_error& e) {
                return fail(e.what());
            }
            return {};
        }
    };

} // namespace

std::shared_ptr<Runtime> system_runtime()
{
    // Built on the first call; concurrent first calls still create just one.
    static auto runtime = std::make_shared<SystemRuntime>();
    return runtime;
}

} // namespace tarvelin::commands
