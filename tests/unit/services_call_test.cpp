/*
 * Sends page calls through app::handle_page_call and checks both the answer and what the services
 * did. The fixture builds an App on a fake shell, with a store in a temporary folder and a
 * launcher that only records URLs. Its call() packs the operation, arguments, window label and
 * origin into a PageCall, waits for the shell's tasks and returns the responder, which holds a
 * value or an error. Since the work is done by then, a test can go on to look at the log lines,
 * opened URLs, window operations or the saved file. Refused calls must leave no trace in any of
 * these.
 */
#include "app/page_calls.hpp"

#include "config/grants.hpp"
#include "services/page_log.hpp"
#include "services/store.hpp"
#include "services/url_launcher.hpp"
#include "support/fake_shell.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

namespace tarvelin::services {
namespace {

    namespace fs = std::filesystem;
    using shell::Json;
    using testing::FakeResponder;
    using testing::FakeShell;

    // Stands in for the system's URL handler and opens nothing. The mutex lets a test read the
    // list while calls arrive on another thread.
    class RecordingLauncher final : public UrlLauncher {
    public:
        Result<void> open_with_default_handler(std::string_view url) override
        {
            std::lock_guard lock(m_mutex);
            // Recorded before the failure is looked at, so a launch that fails is listed too.
            m_opened.emplace_back(url);
            if (m_failure)
                return fail(*m_failure);
            return {};
        }
        // Returns a copy made under the lock, so the caller's list does not change while it is
        // compared.
        std::vector<std::string> opened()
        {
            std::lock_guard lock(m_mutex);
            return m_opened;
        }
        // From here on each launch fails with this text, as nothing resets it.
        void fail_with(std::string text) { m_failure = std::move(text); }

    private:
        std::mutex m_mutex;
        std::vector<std::string> m_opened;
        std::optional<std::string> m_failure;
    };

    class ServiceCallTest : public ::testing::Test {
    protected:
        ServiceCallTest()
        {
            std::string pattern = (fs::temp_directory_path() / "tarvelin-services-XXXXXX").string();
            // mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer
            // and not a constant string.
            folder = ::mkdtemp(pattern.data());
            // `parts` refers to the App's own parts, so services set here, after the App was
            // built, are the ones its calls use.
            parts.store = std::make_shared<StoreService>(folder);
            parts.url_launcher = launcher;
            shell.add_window("main");
            shell.add_window("toast");
            // Starts the record empty, so operations() holds only what the test itself caused.
            shell.clear_operations();
        }
        ~ServiceCallTest() override { fs::remove_all(folder); }

        // By default a call comes from the main window at the local origin, so a test names only
        // what it wants to differ.
        std::shared_ptr<FakeResponder> call(std::string operation, Json args = Json::object(),
            std::string label = "main", std::string origin = std::string(config::LOCAL_ORIGIN))
        {
            auto responder = std::make_shared<FakeResponder>();
            app::handle_page_call(app,
                shell::PageCall {
                    std::move(operation), std::move(args), std::move(label), std::move(origin), responder });
            // Waits for the tasks first and then for the answer, so side effects are complete when
            // call() returns, not just the reply.
            shell.wait_for_tasks();
            EXPECT_TRUE(responder->wait());
            return responder;
        }

        fs::path folder;
        FakeShell shell;
        std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
        std::unique_ptr<testing::TestHive> hive = testing::make_test_hive();
        // Built from `shell` and `*hive`, so both must be declared above it: members are
        // initialised in order of declaration and destroyed in reverse. `parts` comes after it for
        // the same reason.
        commands::App app { shell,
            testing::fake_parts(std::make_shared<commands::LockState>(), std::make_shared<testing::FakeRuntime>(),
                std::make_shared<testing::FakeInputClock>(), testing::hive_autostart(*hive)) };
        commands::Parts& parts = app.parts();
    };

    TEST_F(ServiceCallTest, RefusedCallsNeverReachTheirService)
    {
        // This call goes through, so the refusals below are not down to a store that does not
        // work.
        ASSERT_FALSE(call("store|load", { { "path", "settings.json" } })->error());
        struct Refused {
            std::string operation;
            Json args;
            std::string label;
            std::string origin;
        };
        const std::string local(config::LOCAL_ORIGIN);
        // Complete, valid arguments, so a refused set can only be due to the label or the origin.
        const Json set_args = { { "path", "settings.json" }, { "key", "settings" }, { "value", 1 } };
        // The first rows are near misses of granted labels: other case, an extra ending, a missing
        // hyphen. Next come foreign origins with a granted label, then more bad labels, and last
        // operations that even the main window may not call.
        const Refused refused[] = {
            { "store|set", set_args, "Lock-1", local },
            { "store|set", set_args, "main2", local },
            { "store|set", set_args, "toastx", local },
            { "store|set", set_args, "lock0", local },
            { "store|set", set_args, "main", "https://velmora.example" },
            { "log|log", { { "level", "info" }, { "message", "m" } }, "main", "http://localhost" },
            { "opener|open_url", { { "url", "https://velmora.example" } }, "main", "null" },
            { "window|show", Json::object(), "mainx", local },
            { "process|restart", Json::object(), "", local },
            { "process|exit", Json::object(), "main", local },
            { "opener|open_path", { { "path", "/etc/passwd" } }, "main", local },
            { "window|destroy", Json::object(), "main", local },
            { "window|set_size", Json::object(), "main", local },
            { "webview|create_webview_window", Json::object(), "main", local },
        };
        for (const auto& [operation, args, label, origin] : refused) {
            SCOPED_TRACE(operation + " from " + label + " at " + origin);
            auto answer = call(operation, args, label, origin);
            ASSERT_TRUE(answer->error());
            // The error has to name the operation, so the page can tell which call was turned
            // down.
            EXPECT_NE(answer->error()->find(operation), std::string::npos) << *answer->error();
        }
        // The value is still null, so none of the refused sets got through. The checks after it do
        // the same for logging, opening, windows and exit.
        EXPECT_EQ(call("store|get", { { "path", "settings.json" }, { "key", "settings" } })->value(), Json(nullptr));
        EXPECT_TRUE(shell.logs().empty());
        EXPECT_TRUE(launcher->opened().empty());
        EXPECT_TRUE(shell.operations().empty());
        EXPECT_FALSE(shell.exit_code());
    }

    TEST_F(ServiceCallTest, OperationsThePageNeverCallsAreRefusedByTheGrant)
    {
        // Label and origin are the accepted defaults here, so the operation alone decides. The
        // whole text is compared, not just a part of it.
        for (const char* operation : { "store|clear", "window|hide", "app|name", "event|emit" }) {
            auto answer = call(operation);
            ASSERT_TRUE(answer->error()) << operation;
            EXPECT_EQ(*answer->error(), "operation " + std::string(operation) + " not allowed");
        }
    }

    TEST_F(ServiceCallTest, StoreCallsWriteAndReadTheFile)
    {
        const Json path = { { "path", "settings.json" } };
        // A first start: the store has no file until its first save.
        EXPECT_EQ(call("store|load", path)->value(), Json({ { "onDisk", false } }));
        // A copy of `path` with two more fields, so `path` stays usable for the save and load
        // calls.
        Json set_args = path;
        set_args["key"] = "breakState";
        set_args["value"] = { { "workedMs", 60000 }, { "postpones", 1 } };
        EXPECT_FALSE(call("store|set", set_args)->error());
        EXPECT_FALSE(call("store|save", path)->error());

        // Reads the file directly and not through the store, which could answer from memory even
        // if nothing had been saved.
        std::ifstream file(folder / "settings.json");
        Json on_disk = Json::parse(file);
        EXPECT_EQ(on_disk["breakState"]["postpones"], 1);
        EXPECT_EQ(call("store|load", path)->value(), Json({ { "onDisk", true } }));

        // A lock window's page is granted the store as well.
        auto read = call("store|get", { { "path", "settings.json" }, { "key", "breakState" } }, "lock-0");
        // Written from "main" and read from "lock-0": the windows share one store.
        EXPECT_EQ(read->value(), set_args["value"]);
    }

    TEST_F(ServiceCallTest, StoreCallsReportBadArgumentsAndPaths)
    {
        auto outside = call("store|load", { { "path", "../settings.json" } });
        ASSERT_TRUE(outside->error());
        // rfind with position 0 tests for a prefix: it gives 0 if the text starts that way and
        // npos otherwise.
        EXPECT_EQ(outside->error()->rfind("store path must be a file name", 0), 0u);

        // A missing argument and, below, one of the wrong type are both refused with an error that
        // names the argument.
        auto missing = call("store|set", { { "path", "settings.json" }, { "key", "settings" } });
        ASSERT_TRUE(missing->error());
        EXPECT_NE(missing->error()->find("value"), std::string::npos) << *missing->error();

        auto wrong_type = call("store|get", { { "path", 5 }, { "key", "settings" } });
        ASSERT_TRUE(wrong_type->error());
        EXPECT_NE(wrong_type->error()->find("path"), std::string::npos) << *wrong_type->error();

        // Without a store, the stored reason becomes the answer word for word, so the page learns
        // why its settings cannot be read.
        parts.store = nullptr;
        parts.store_unavailable = "cannot find the application data folder: HOME is not set";
        EXPECT_EQ(call("store|load", { { "path", "settings.json" } })->error(), parts.store_unavailable);
    }

    TEST_F(ServiceCallTest, PageLogLinesCarryTheirLevelAndThePageTarget)
    {
        EXPECT_EQ(call("log|log", { { "level", "error" }, { "message", "settings load failed: x" } })->value(),
            Json(nullptr));
        EXPECT_FALSE(call("log|log", { { "level", "info" }, { "message", "update available: 0.2.7" } })->error());
        // An unknown level and a missing message are errors and log nothing, so four calls leave
        // two lines.
        EXPECT_TRUE(call("log|log", { { "level", "loud" }, { "message", "x" } })->error());
        EXPECT_TRUE(call("log|log", { { "level", "info" } })->error());

        auto logs = shell.logs();
        ASSERT_EQ(logs.size(), 2u);
        EXPECT_EQ(logs[0].level, shell::LogLevel::Error);
        // The target is set on the receiving side, as the page sends only a level and a message.
        EXPECT_EQ(logs[0].target, PAGE_LOG_TARGET);
        EXPECT_EQ(logs[0].message, "settings load failed: x");
        EXPECT_EQ(logs[1].level, shell::LogLevel::Info);
    }

    TEST_F(ServiceCallTest, OpenerOpensOnlyUrlsInScope)
    {
        for (const char* url :
            { "https://velmora.example/apps", "http://x", "mailto:care@velmora.example", "tel:+8801700000000" })
            EXPECT_FALSE(call("opener|open_url", { { "url", url } })->error()) << url;

        // The upper-case URL is refused although its scheme is https, so the scope compares
        // letters as written.
        for (const char* url : { "file:///etc/passwd", "HTTPS://VELMORA.EXAMPLE", "javascript:alert(1)", "" }) {
            auto answer = call("opener|open_url", { { "url", url } });
            ASSERT_TRUE(answer->error()) << url;
            EXPECT_NE(answer->error()->find(url), std::string::npos) << *answer->error();
        }
        // Exactly the four accepted URLs, in order and unchanged: a refused one never gets as far
        // as the launcher.
        EXPECT_EQ(launcher->opened(),
            (std::vector<std::string> {
                "https://velmora.example/apps", "http://x", "mailto:care@velmora.example", "tel:+8801700000000" }));

        // The URL is in scope this time, so the error is the launcher's own, passed on unaltered.
        launcher->fail_with("xdg-open found no program to open the URL with");
        EXPECT_EQ(call("opener|open_url", { { "url", "https://velmora.example" } })->error(),
            "xdg-open found no program to open the URL with");
    }

    TEST_F(ServiceCallTest, VersionIsTheConfiguredOne) { EXPECT_EQ(call("app|version")->value(), Json("0.2.6")); }

    TEST_F(ServiceCallTest, WindowCallsActOnTheCallersOwnWindow)
    {
        // The calls carry no window argument. The target is the label of the caller, so a page
        // cannot act on another window.
        EXPECT_FALSE(call("window|show", Json::object(), "toast")->error());
        EXPECT_FALSE(call("window|set_focus", Json::object(), "main")->error());
        EXPECT_EQ(shell.operations(), (std::vector<std::string> { "toast show", "main focus" }));

        // A lock window is allowed this call, but the fixture adds only "main" and "toast", so it
        // passes the grant and fails at the lookup.
        auto gone = call("window|show", Json::object(), "lock-3");
        EXPECT_EQ(gone->error(), "window not found: lock-3");

        // A failure inside the shell has to reach the page as an error and not as a silent
        // success.
        shell.fail_window_op("main", "show");
        EXPECT_TRUE(call("window|show", Json::object(), "main")->error());
    }

    TEST_F(ServiceCallTest, RestartIsTheShellsToCarryOut)
    {
        // Restart is granted to the main window, unlike exit, so this error comes from the shell
        // and not from the permission check.
        auto answer = call("process|restart");
        // The shell ends the loop and starts afresh; this one cannot, and says so.
        EXPECT_EQ(answer->error(), "restart is not available");
        // A restart that fails must not end the program either, so no exit code may be set.
        EXPECT_FALSE(shell.exit_code());
    }

} // namespace
} // namespace tarvelin::services
