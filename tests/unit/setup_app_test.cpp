// Start-up set-up, the tray's menu, the settings window's close and a second launch.

#include "support/fake_shell.hpp"
#include "support/hive_backend.hpp"

#include "app/logic/setup.hpp"
#include "platform/autostart_registry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarvelin::testing {
namespace {

    using ::testing::ElementsAre;
    using ::testing::IsEmpty;

    // The fake desktop, with the steps that set-up takes written into one list in the
    // order they happen, and a tray that can be made to fail.
    class RecordingShell final : public shell::Shell {
    public:
        // Keeps only a reference, so the inner shell must outlive this one.
        explicit RecordingShell(FakeShell& inner)
            : m_inner(inner)
        {
        }

        shell::WindowRef find_window(std::string_view label) override { return m_inner.find_window(label); }
        std::vector<shell::WindowRef> list_windows() override { return m_inner.list_windows(); }
        Result<shell::WindowRef> open_web_window(const shell::WindowOptions& options) override
        {
            return m_inner.open_web_window(options);
        }
        void spawn_command_task(std::function<void()> task) override { m_inner.spawn_command_task(std::move(task)); }
        void post_to_main(std::function<void()> closure) override { m_inner.post_to_main(std::move(closure)); }
        // The step is recorded before the error is looked at, so a refused tray still leaves
        // "tray" in the list.
        Result<void> make_tray_icon(shell::TrayIcon tray) override
        {
            events.push_back("tray");
            if (tray_error)
                return fail(*tray_error);
            return m_inner.make_tray_icon(std::move(tray));
        }
        // Answers from this class's own field and does not ask the inner shell, so there is no
        // icon unless a test sets one.
        std::optional<shell::Icon> default_window_icon() const override { return icon; }
        // The prefix tells log lines apart from the other steps in the shared list, and the line
        // still reaches the inner shell, where logs() reads it.
        void log(shell::LogLevel level, std::string_view target, std::string_view message) override
        {
            events.push_back("log " + std::string(message));
            m_inner.log(level, target, message);
        }
        void exit_app(int code) override { m_inner.exit_app(code); }

        // Public because RecordingRuntime appends to this same list. With one list for both
        // classes, a test can check that the tray came before the thread.
        std::vector<std::string> events;
        // When set, make_tray_icon fails with this text and the inner shell never gets the tray.
        std::optional<std::string> tray_error;
        std::optional<shell::Icon> icon;

    private:
        FakeShell& m_inner;
    };

    // Wraps the fake runtime and adds "spawn" to the shell's event list. Both references must
    // outlive the object.
    class RecordingRuntime final : public commands::Runtime {
    public:
        RecordingRuntime(FakeRuntime& inner, std::vector<std::string>& events)
            : m_inner(inner)
            , m_events(events)
        {
        }
        double now_epoch_ms() override { return m_inner.now_epoch_ms(); }
        void sleep_for(std::chrono::milliseconds duration) override { m_inner.sleep_for(duration); }
        Result<void> spawn_thread(std::function<void()> body) override
        {
            // Recorded before the inner call, so the attempt is listed even if the thread cannot
            // start.
            m_events.push_back("spawn");
            return m_inner.spawn_thread(std::move(body));
        }

    private:
        FakeRuntime& m_inner;
        std::vector<std::string>& m_events;
    };

    // Gives each test a shown settings window, an empty operation list and both autostart registry
    // keys. The tests then call setup() and read the effects from the fakes.
    class SetupTest : public ::testing::Test {
    protected:
        SetupTest()
        {
            m_main = fake.add_window("main");
            (void)m_main->show();
            // Drops what adding and showing the window recorded, so later checks list only what
            // the code under test did.
            fake.clear_operations();
            // Both keys must exist before a test opens one, as StepsRunInOrder does with the Run
            // key.
            auto run = m_hive->registry().create_user_key(platform::RUN_KEY, platform::WIN_KEY_SET_VALUE);
            EXPECT_TRUE(run.has_value());
            auto approval = m_hive->registry().create_user_key(platform::APPROVAL_KEY, platform::WIN_KEY_SET_VALUE);
            EXPECT_TRUE(approval.has_value());
        }

        Result<void> setup(std::vector<std::string> args) { return app::setup_app(app, args); }

        // Returns the messages alone and checks level and target on the way. It uses EXPECT
        // because the ASSERT macros cannot be used in a function that returns a value.
        std::vector<std::string> logs()
        {
            std::vector<std::string> out;
            for (const auto& line : fake.logs()) {
                EXPECT_EQ(line.level, shell::LogLevel::Info);
                EXPECT_EQ(line.target, "velmora_lib");
                out.push_back(line.message);
            }
            return out;
        }

        // The members from here to app depend on their order: app's initialiser reads the hive,
        // the recording shell, the lock state and the runtime, so all of them must be constructed
        // before it.
        std::unique_ptr<TestHive> m_hive = make_test_hive();
        FakeShell fake;
        RecordingShell recording { fake };
        std::shared_ptr<commands::LockState> lock_state = std::make_shared<commands::LockState>();
        std::shared_ptr<FakeRuntime> runtime = std::make_shared<FakeRuntime>();
        // The wrapped runtime gets recording.events, which joins the shell's and the runtime's
        // steps in one list. Tests still reach the inner runtime through the runtime member.
        commands::App app { recording,
            fake_parts(lock_state, std::make_shared<RecordingRuntime>(*runtime, recording.events),
                std::make_shared<FakeInputClock>(), hive_autostart(*m_hive)) };
        std::shared_ptr<FakeWindow> m_main;
    };

    TEST_F(SetupTest, StepsRunInOrder)
    {
        auto run = m_hive->registry().open_user_key(platform::RUN_KEY, platform::WIN_KEY_SET_VALUE);
        ASSERT_TRUE(run);
        // Seeds the former value so that the removal has something to delete and writes its log
        // line.
        ASSERT_EQ((*run)->set_value("Quenmara", platform::WIN_REG_SZ, platform::encode_reg_sz("old")), 0u);

        ASSERT_TRUE(setup({ "/opt/velmora/velmora", "--autostart" }));
        // The order is the point here: old value removed, tray made, guard thread spawned, and the
        // start-up line last, once nothing before it has failed.
        EXPECT_THAT(recording.events,
            ElementsAre(
                "log autostart: removed legacy Run value Quenmara", "tray", "spawn", "log startup: autostart=true"));
        EXPECT_THAT(fake.operations(), ElementsAre("main hide"));
        // The fake runtime holds the thread's body until run_threads is called, so the guard has
        // not run yet.
        EXPECT_EQ(runtime->pending_threads(), 1u);
    }

    TEST_F(SetupTest, TrayHasItsIdTooltipIconAndMenu)
    {
        // One pixel of four bytes, matching the width and height of 1 below.
        static const uint8_t pixels[4] = { 1, 2, 3, 4 };
        recording.icon = shell::Icon { 1, 1, pixels };
        ASSERT_TRUE(setup({ "velmora" }));

        auto tray = fake.tray();
        ASSERT_TRUE(tray);
        EXPECT_EQ(tray->id, "tray");
        EXPECT_EQ(tray->tooltip, "তারভেলিন");
        ASSERT_TRUE(tray->icon);
        EXPECT_EQ(tray->icon->rgba, pixels);
        EXPECT_FALSE(tray->menu_on_left_click);
        ASSERT_EQ(tray->menu.size(), 2u);
        EXPECT_EQ(tray->menu[0].id, "open");
        EXPECT_EQ(tray->menu[0].text, "সেটিংস খুলুন");
        EXPECT_TRUE(tray->menu[0].enabled);
        EXPECT_EQ(tray->menu[1].id, "quit");
        EXPECT_EQ(tray->menu[1].text, "অ্যাপ বন্ধ করুন");
        EXPECT_TRUE(tray->menu[1].enabled);
        ASSERT_TRUE(tray->on_menu_event);

        // Its handler: "open" brings the window forward, unknown ids do nothing, "quit"
        // ends with 0 even while a lock is engaged.
        (void)m_main->hide();
        // Cleared after the hide, so the next check sees only what the menu handler did.
        fake.clear_operations();
        tray->on_menu_event("open");
        EXPECT_THAT(fake.operations(), ElementsAre("main show", "main restore", "main focus"));
        fake.clear_operations();
        tray->on_menu_event("settings");
        EXPECT_THAT(fake.operations(), IsEmpty());
        EXPECT_FALSE(fake.exit_code());
        // An active lock stops a second launch from bringing the window forward, but it must not
        // stop quitting.
        lock_state->set_active(true);
        tray->on_menu_event("quit");
        EXPECT_EQ(fake.exit_code(), 0);
    }

    TEST_F(SetupTest, NoDefaultIconGivesATrayWithoutOne)
    {
        ASSERT_TRUE(setup({ "velmora" }));
        ASSERT_TRUE(fake.tray());
        EXPECT_FALSE(fake.tray()->icon);
    }

    // The tray's error text comes back unchanged, and the steps after it do not happen: no thread,
    // no start-up line, and no hiding although --autostart was given.
    TEST_F(SetupTest, TrayFailureStopsTheStart)
    {
        recording.tray_error = "tray host refused the icon";
        auto result = setup({ "velmora", "--autostart" });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "tray host refused the icon");
        EXPECT_THAT(recording.events, ElementsAre("tray"));
        EXPECT_EQ(runtime->pending_threads(), 0u);
        EXPECT_THAT(fake.operations(), IsEmpty());
    }

    // The caller gets a fixed message and not the system's text. The start-up line is missing
    // because it is written only after the thread has been spawned.
    TEST_F(SetupTest, GuardThreadThatCannotStartStopsTheStart)
    {
        runtime->fail_spawn("Resource temporarily unavailable");
        auto result = setup({ "velmora" });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "failed to spawn thread");
        EXPECT_THAT(logs(), IsEmpty());
    }

    // Identifies the thread by its effect: once it runs with a lock active, the lock window has
    // become topmost.
    TEST_F(SetupTest, SpawnedThreadIsTheLockWindowGuard)
    {
        ASSERT_TRUE(setup({ "velmora" }));
        auto lock = fake.add_window("lock-0");
        lock_state->set_active(true);
        fake.clear_operations();
        struct Stop { };
        int passes = 0;
        // The guard loops without end, so an exception thrown from its sleep is the way out. The
        // first sleep compares 0 with 1 and returns, the second compares 1 with 1 and throws,
        // which leaves a full pass between them.
        runtime->set_sleep_hook([&](std::chrono::milliseconds period) {
            EXPECT_EQ(period, std::chrono::milliseconds(400));
            if (passes++ == 1)
                throw Stop {};
        });
        EXPECT_THROW(runtime->run_threads(), Stop);
        EXPECT_TRUE(lock->topmost());
    }

    // A lock started by hand from the settings window finds its windows open and hidden.
    TEST_F(SetupTest, LockWindowsAreKeptReadyWhileTheSettingsWindowIsShown)
    {
        // Must come before setup, which opens the lock windows at once because the fixture has
        // already shown the settings window. One monitor gives one window, lock-0.
        fake.set_monitors({ make_monitor(0, 0, 1920, 1080) });
        // Looks the window up anew on each call, since the steps below close it and open another.
        auto ready = [&] {
            auto lock = fake.window("lock-0");
            return lock && !lock->visible() && lock->options().initial_data == std::string();
        };
        ASSERT_TRUE(setup({ "velmora" }));
        EXPECT_TRUE(ready());
        // Hiding the settings window closes the prepared lock window. Focus alone does not bring
        // it back; only the Shown event does.
        m_main->emit(shell::WindowEventKind::Hidden);
        EXPECT_FALSE(fake.window("lock-0"));
        m_main->emit(shell::WindowEventKind::Focused);
        EXPECT_FALSE(fake.window("lock-0"));
        m_main->emit(shell::WindowEventKind::Shown);
        EXPECT_TRUE(ready());
    }

    // The flag must equal a whole argument byte for byte. Case, a trailing space, an added value
    // or a stray byte makes it a different argument.
    TEST_F(SetupTest, AutostartFlagIsAnArgumentOfExactlyTheseBytes)
    {
        struct Case {
            std::vector<std::string> args;
            bool autostarted;
        };
        // The entry with length 12 is the 11 characters of --autostart plus a NUL byte. The
        // explicit length keeps that byte, so the argument differs from the flag although a C
        // string comparison would call them equal.
        const std::vector<Case> cases = {
            { { "velmora" }, false },
            { { "velmora", "--autostart" }, true },
            { { "--autostart" }, true }, // the program path counts too
            { { "velmora", "--minimized", "--autostart" }, true },
            { { "velmora", "--Autostart" }, false },
            { { "velmora", "--autostart " }, false },
            { { "velmora", "--autostart=1" }, false },
            { { "velmora", "-autostart" }, false },
            { { "velmora", std::string("--autostart\0", 12) }, false },
            { { "velmora", "\xFF--autostart" }, false },
            { {}, false },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::PrintToString(c.args));
            // Each case gets its own desktop, so the count of one log line below covers this case
            // alone. The hive is shared, but it holds no former value and so adds no line.
            FakeShell desk;
            auto main = desk.add_window("main");
            (void)main->show();
            // This and events are declared before handle because the recording runtime inside it
            // refers to them, and locals are destroyed in reverse order.
            FakeRuntime threads;
            std::vector<std::string> events;
            // Held by reference: the guard kept by the runtime holds the handle.
            commands::App handle { desk,
                fake_parts(std::make_shared<commands::LockState>(), std::make_shared<RecordingRuntime>(threads, events),
                    std::make_shared<FakeInputClock>(), hive_autostart(*m_hive)) };

            ASSERT_TRUE(app::setup_app(handle, c.args));
            ASSERT_EQ(desk.logs().size(), 1u);
            EXPECT_EQ(desk.logs()[0].message, c.autostarted ? "startup: autostart=true" : "startup: autostart=false");
            EXPECT_EQ(main->visible(), !c.autostarted);
            // A settings window left shown keeps a web process ready for a lock started there.
            EXPECT_EQ(desk.web_process_kept_ready(), !c.autostarted);
        }
    }

    // Without a settings window there is nothing to hide, yet the start succeeds and still logs
    // that it was an autostart.
    TEST_F(SetupTest, MissingSettingsWindowIsNoError)
    {
        ASSERT_TRUE(m_main->destroy());
        fake.clear_operations();
        ASSERT_TRUE(setup({ "velmora", "--autostart" }));
        EXPECT_THAT(logs(), ElementsAre("startup: autostart=true"));
        EXPECT_THAT(fake.operations(), IsEmpty());
    }

    // The fake lists the operation even though it fails, which shows that the hide was tried and
    // its error dropped.
    TEST_F(SetupTest, FailedHideIsIgnored)
    {
        fake.fail_window_op("main", "hide");
        ASSERT_TRUE(setup({ "velmora", "--autostart" }));
        EXPECT_THAT(fake.operations(), ElementsAre("main hide"));
    }

    // Closing only hides: the window survives, the program keeps running, and the tray can show
    // the window again. This relies on the handler that setup attached to the window.
    TEST_F(SetupTest, CloseRequestHidesTheSettingsWindow)
    {
        ASSERT_TRUE(setup({ "velmora" }));
        EXPECT_TRUE(m_main->visible());
        EXPECT_FALSE(m_main->request_close()); // kept open
        EXPECT_FALSE(m_main->destroyed());
        EXPECT_FALSE(m_main->visible());
        EXPECT_THAT(fake.operations(), ElementsAre("main hide"));
        EXPECT_FALSE(fake.exit_code());

        // Again after the tray brought it back.
        app::on_tray_menu_event(app, "open");
        // Showing it again must not use up the handler, so a second close request is refused and
        // hidden like the first.
        EXPECT_TRUE(m_main->visible());
        EXPECT_FALSE(m_main->request_close());
        EXPECT_FALSE(m_main->visible());
    }

    // Calls the event handler directly, without setup, to see which events cancel a close and
    // which change the web process request.
    TEST(MainWindowEvent, CloseRequestHidesAndShowingKeepsAWebProcessReady)
    {
        FakeShell desk;
        auto main = desk.add_window("main");
        (void)main->show();
        desk.clear_operations();
        struct Case {
            shell::WindowEventKind kind;
            // Without a value, the handler has not yet asked for anything; true and false are the
            // last request it made.
            std::optional<bool> ready;
        };
        // The cases share one desktop, so their order matters. Focused comes before and after
        // Shown to prove that it leaves the state as it was: first nothing, then true.
        const Case cases[] = {
            { shell::WindowEventKind::Focused, std::nullopt },
            { shell::WindowEventKind::Unfocused, std::nullopt },
            { shell::WindowEventKind::Destroyed, std::nullopt },
            { shell::WindowEventKind::Shown, true },
            { shell::WindowEventKind::Focused, true },
            { shell::WindowEventKind::Hidden, false },
        };
        for (const auto& c : cases) {
            shell::WindowEvent event(c.kind);
            app::on_main_window_event(desk, *main, event);
            EXPECT_FALSE(event.close_cancelled());
            EXPECT_EQ(desk.web_process_kept_ready(), c.ready);
        }
        EXPECT_THAT(desk.operations(), IsEmpty());

        // If the cancel depended on a successful hide, a failed one would let the settings window
        // be destroyed.
        desk.fail_window_op("main", "hide");
        shell::WindowEvent close(shell::WindowEventKind::CloseRequested);
        app::on_main_window_event(desk, *main, close);
        EXPECT_TRUE(close.close_cancelled()); // even when hiding fails
    }

    // Starts from a hidden settings window and an empty operation list, so whatever a second
    // launch does to the window is visible.
    class SecondInstanceTest : public ::testing::Test {
    protected:
        SecondInstanceTest()
        {
            (void)fake.shell.window("main")->hide();
            fake.shell.clear_operations();
        }
        FakeApp fake;
    };

    TEST_F(SecondInstanceTest, BringsTheSettingsWindowForwardInOrder)
    {
        app::on_second_instance(fake.app, { "/opt/velmora/velmora" }, "/home/user");
        EXPECT_THAT(fake.shell.operations(), ElementsAre("main show", "main restore", "main focus"));
        EXPECT_TRUE(fake.shell.window("main")->visible());
        EXPECT_EQ(fake.shell.focused_label(), "main");
    }

    // The flag counts in any position, even as the first argument, just as at start-up. A second
    // autostart must not push the window in front of the user.
    TEST_F(SecondInstanceTest, AutostartArgumentChangesNothing)
    {
        app::on_second_instance(fake.app, { "/opt/velmora/velmora", "--autostart" }, "/");
        app::on_second_instance(fake.app, { "--autostart" }, "/");
        EXPECT_THAT(fake.shell.operations(), IsEmpty());
    }

    TEST_F(SecondInstanceTest, ActiveLockChangesNothing)
    {
        fake.lock_state->set_active(true);
        app::on_second_instance(fake.app, { "/opt/velmora/velmora" }, "/");
        EXPECT_THAT(fake.shell.operations(), IsEmpty());

        // The same call works once the lock is released, which proves that the lock alone held it
        // back.
        fake.lock_state->set_active(false);
        app::on_second_instance(fake.app, { "/opt/velmora/velmora" }, "/");
        EXPECT_THAT(fake.shell.operations(), ElementsAre("main show", "main restore", "main focus"));
    }

    // Show and restore both fail, yet focus is still attempted: each of the three steps runs
    // whatever the one before it returned.
    TEST_F(SecondInstanceTest, EachFailureIsIgnored)
    {
        fake.shell.fail_window_op("main", "show");
        fake.shell.fail_window_op("main", "restore");
        app::on_second_instance(fake.app, { "velmora" }, "");
        EXPECT_THAT(fake.shell.operations(), ElementsAre("main show", "main restore", "main focus"));
    }

    TEST_F(SecondInstanceTest, MissingSettingsWindowDoesNothing)
    {
        // The window must be gone before the call; clearing the list afterwards removes traces of
        // the destroy itself.
        ASSERT_TRUE(fake.shell.window("main")->destroy());
        fake.shell.clear_operations();
        app::on_second_instance(fake.app, { "velmora" }, "");
        EXPECT_THAT(fake.shell.operations(), IsEmpty());
    }

} // namespace
} // namespace tarvelin::testing
