#include "app/page_calls.hpp"
#include "config/grants.hpp"
#include "services/updater/updater.hpp"
#include "support/fake_shell.hpp"
#include "support/update_server.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace tarvelin::services::updater {
namespace {

    namespace fs = std::filesystem;
    using shell::Json;
    using testing::FakeResponder;
    using testing::FakeShell;
    using testing::UpdateServer;

    // Starts the real installer launcher and counts the starts.
    class CountingLauncher final : public InstallerLauncher {
    public:
        Result<void> start(const fs::path& package, std::string_view mode) override
        {
            ++starts;
            return m_real->start(package, mode);
        }
        std::atomic<int> starts = 0;

    private:
        std::shared_ptr<InstallerLauncher> m_real = make_system_installer_launcher();
    };

    class UpdaterServiceTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            if (auto missing = UpdateServer::missing_tools())
                GTEST_SKIP() << *missing << " is not installed";
            if (auto failed = server.start())
                FAIL() << *failed;
            shell.set_task_mode(FakeShell::TaskMode::Threaded);
            shell.add_window("main");
            record = server.folder() / "installer-args.txt";
            app.parts().channels = channels;
        }

        // The settings a release build has, pointed at the test server.
        UpdaterSettings settings(const std::string& key_name = "release")
        {
            UpdaterSettings s;
            s.endpoints = { server.url("tarvelin/latest.json") };
            s.pubkey = server.public_key(key_name);
            s.install_mode = "passive";
            s.current_version = "0.2.6";
            s.target = "linux-x86_64";
            s.download_folder = server.folder() / "cache" / "updates";
            s.http.ca_file = server.ca_file().string();
            return s;
        }

        void use(UpdaterSettings s) { app.parts().updater = std::make_shared<UpdaterService>(std::move(s), launcher); }

        // An installer script that records its arguments (whole, so a reader never sees half).
        std::string installer_script(const std::string& tag = "")
        {
            return "#!/bin/sh\n# " + tag + "\nprintf '%s\\n' \"$@\" > '" + record.string() + ".part' && mv '"
                + record.string() + ".part' '" + record.string() + "'\n";
        }

        void publish_manifest(const Json& manifest) { server.put("tarvelin/latest.json", manifest.dump()); }

        // Publishes `bytes` as the 0.3.0 package at the top level, signed by `key_name`.
        void publish_package(const std::string& bytes, const std::string& key_name = "release", bool legacy = false)
        {
            server.put("pkg/tarvelin-0.3.0", bytes);
            publish_manifest({ { "version", "0.3.0" }, { "notes", "Fixes\nmore" },
                { "pub_date", "2026-12-01T00:00:00Z" }, { "url", server.url("pkg/tarvelin-0.3.0") },
                { "signature", server.sign(key_name, "pkg/tarvelin-0.3.0", legacy) } });
        }

        std::shared_ptr<FakeResponder> call(std::string operation, Json args = Json::object())
        {
            auto responder = std::make_shared<FakeResponder>();
            app::handle_page_call(app,
                shell::PageCall {
                    std::move(operation), std::move(args), "main", std::string(config::LOCAL_ORIGIN), responder });
            return responder;
        }

        Json check_found()
        {
            auto checked = call("updater|check");
            EXPECT_TRUE(checked->wait(std::chrono::seconds(20)));
            EXPECT_FALSE(checked->error()) << checked->error().value_or("");
            return checked->value().value_or(nullptr);
        }

        struct Install {
            std::vector<Json> events;
            std::optional<std::string> error;
        };

        // Runs the install as the page does: fetching the channel until it closes, then
        // waiting for the answer or the end of the program.
        Install install(const Json& found)
        {
            Install result;
            auto installing
                = call("updater|download_and_install", { { "rid", found.at("rid") }, { "channel", "dl-1" } });
            for (;;) {
                auto fetched = call("channel|fetch", { { "id", "dl-1" } });
                EXPECT_TRUE(fetched->wait(std::chrono::seconds(20)));
                Json answer = fetched->value().value_or(Json { { "messages", Json::array() }, { "closed", true } });
                for (auto& message : answer["messages"])
                    result.events.push_back(message);
                if (answer["closed"].get<bool>())
                    break;
            }
            shell.wait_for_tasks();
            if (installing->answered())
                result.error = installing->error();
            return result;
        }

        bool installer_ran()
        {
            for (int i = 0; i < 100 && !fs::exists(record); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return fs::exists(record);
        }

        void expect_nothing_started(const Install& result, const std::string& error_part)
        {
            ASSERT_TRUE(result.error);
            EXPECT_NE(result.error->find(error_part), std::string::npos) << *result.error;
            EXPECT_EQ(launcher->starts, 0);
            EXPECT_FALSE(shell.exit_code());
            EXPECT_FALSE(fs::exists(record));
            // A rejected download leaves nothing behind.
            std::error_code none_yet;
            for (const auto& entry : fs::directory_iterator(server.folder() / "cache" / "updates", none_yet))
                ADD_FAILURE() << "left behind: " << entry.path();
        }

        UpdateServer server;
        FakeShell shell;
        commands::App app { shell, {} };
        std::shared_ptr<ChannelHub> channels = std::make_shared<ChannelHub>();
        std::shared_ptr<CountingLauncher> launcher = std::make_shared<CountingLauncher>();
        fs::path record;
    };

    TEST_F(UpdaterServiceTest, NoUpdateWhenThePublishedVersionIsNotNewer)
    {
        use(settings());
        for (const char* published : { "0.2.6", "0.2.5" }) {
            publish_manifest({ { "version", published }, { "url", server.url("pkg/x") }, { "signature", "eA==" } });
            auto checked = call("updater|check");
            ASSERT_TRUE(checked->wait(std::chrono::seconds(20)));
            EXPECT_EQ(checked->value(), Json(nullptr)) << published << " " << checked->error().value_or("");
        }
    }

    TEST_F(UpdaterServiceTest, OfferedUpdateDownloadsVerifiesAndStartsTheInstaller)
    {
        use(settings());
        std::string package = installer_script(std::string(200000, 'x'));
        publish_package(package);

        Json found = check_found();
        ASSERT_TRUE(found.is_object()) << found.dump();
        EXPECT_EQ(found["version"], "0.3.0");
        EXPECT_EQ(found["currentVersion"], "0.2.6");
        EXPECT_EQ(found["body"], "Fixes\nmore");
        EXPECT_EQ(found["date"], "2026-12-01T00:00:00Z");

        auto result = install(found);
        EXPECT_FALSE(result.error) << result.error.value_or("");
        ASSERT_GE(result.events.size(), 3u);
        EXPECT_EQ(result.events.front(),
            (Json { { "event", "Started" }, { "data", { { "contentLength", package.size() } } } }));
        EXPECT_EQ(result.events.back(), (Json { { "event", "Finished" } }));
        uint64_t received = 0;
        for (size_t i = 1; i + 1 < result.events.size(); ++i) {
            EXPECT_EQ(result.events[i]["event"], "Progress");
            received += result.events[i]["data"]["chunkLength"].get<uint64_t>();
        }
        EXPECT_EQ(received, package.size());

        ASSERT_TRUE(installer_ran());
        EXPECT_EQ(testing::read_whole_file(record), "--install-mode\npassive\n");
        EXPECT_EQ(launcher->starts, 1);
        EXPECT_EQ(shell.exit_code(), 0);

        struct stat folder { };
        ASSERT_EQ(::stat((server.folder() / "cache" / "updates").c_str(), &folder), 0);
        EXPECT_EQ(folder.st_mode & 0777, 0700u);
    }

    TEST_F(UpdaterServiceTest, LegacySignatureOverTheWholeFileAlsoVerifies)
    {
        auto s = settings();
        s.install_mode = "quiet";
        use(s);
        publish_package(installer_script("legacy"), "release", /*legacy=*/true);
        auto result = install(check_found());
        EXPECT_FALSE(result.error) << result.error.value_or("");
        ASSERT_TRUE(installer_ran());
        EXPECT_EQ(testing::read_whole_file(record), "--install-mode\nquiet\n");
    }

    TEST_F(UpdaterServiceTest, NewerVersionUnderPlatformsInstallsThisTargetsPackage)
    {
        use(settings());
        server.put("pkg/linux", installer_script("linux"));
        server.put("pkg/windows", "MZ not for this system");
        publish_manifest({ { "version", "0.3.1" }, { "pub_date", "2026-12-02T00:00:00Z" },
            { "platforms",
                { { "windows-x86_64",
                      { { "url", server.url("pkg/windows") },
                          { "signature", server.sign("release", "pkg/windows") } } },
                    { "linux-x86_64",
                        { { "url", server.url("pkg/linux") },
                            { "signature", server.sign("release", "pkg/linux") } } } } } });
        Json found = check_found();
        EXPECT_EQ(found["version"], "0.3.1");
        EXPECT_EQ(found["body"], nullptr);
        auto result = install(found);
        EXPECT_FALSE(result.error) << result.error.value_or("");
        ASSERT_TRUE(installer_ran());
        EXPECT_EQ(shell.exit_code(), 0);
    }

    TEST_F(UpdaterServiceTest, TamperedPackageIsNeverStarted)
    {
        use(settings());
        publish_package(installer_script("genuine"));
        server.put("pkg/tarvelin-0.3.0", installer_script("tampered"));
        auto result = install(check_found());
        expect_nothing_started(result, "the update's signature does not match the downloaded file");
        EXPECT_EQ(result.events.back(), (Json { { "event", "Finished" } }));
    }

    TEST_F(UpdaterServiceTest, SignatureFromAnotherKeyIsRejectedBeforeDownloading)
    {
        use(settings("release"));
        publish_package(installer_script(), "intruder");
        auto result = install(check_found());
        expect_nothing_started(result, "the update is signed with another key");
        EXPECT_TRUE(result.events.empty());
    }

    TEST_F(UpdaterServiceTest, TruncatedDownloadIsRejected)
    {
        use(settings());
        publish_package(installer_script(std::string(50000, 'y')));
        Json manifest = Json::parse(testing::read_whole_file(server.root() / "tarvelin/latest.json"));
        manifest["url"] = server.url("truncated/pkg/tarvelin-0.3.0");
        publish_manifest(manifest);
        auto result = install(check_found());
        expect_nothing_started(result, "cannot download the update");
    }

    TEST_F(UpdaterServiceTest, ABodyPastTheStatedSizeIsRefusedAsItArrives)
    {
        use(settings());
        publish_package(installer_script(std::string(200000, 'z')));
        Json manifest = Json::parse(testing::read_whole_file(server.root() / "tarvelin/latest.json"));
        manifest["size"] = 1234;
        // Announced by its length, and sent with no length at all.
        for (const char* prefix : { "", "unsized/" }) {
            SCOPED_TRACE(prefix);
            manifest["url"] = server.url(std::string(prefix) + "pkg/tarvelin-0.3.0");
            publish_manifest(manifest);
            auto result = install(check_found());
            expect_nothing_started(result, "the package is larger than 1234 bytes");
            uint64_t received = 0;
            for (const auto& event : result.events)
                if (event["event"] == "Progress")
                    received += event["data"]["chunkLength"].get<uint64_t>();
            EXPECT_LE(received, 1234u);
        }
    }

    TEST_F(UpdaterServiceTest, ManifestThatIsNotJsonFailsTheCheck)
    {
        use(settings());
        server.put("tarvelin/latest.json", "<html>maintenance</html>");
        auto checked = call("updater|check");
        ASSERT_TRUE(checked->wait(std::chrono::seconds(20)));
        EXPECT_EQ(checked->error(), "the update manifest is not valid JSON");
    }

    TEST_F(UpdaterServiceTest, CertificateIsAlwaysVerified)
    {
        // Without the test authority the server's certificate is not trusted.
        auto s = settings();
        s.http.ca_file.clear();
        use(s);
        publish_package(installer_script());
        auto checked = call("updater|check");
        ASSERT_TRUE(checked->wait(std::chrono::seconds(20)));
        ASSERT_TRUE(checked->error());
        EXPECT_TRUE(checked->error()->starts_with("cannot fetch the update manifest: ")) << *checked->error();
    }

    TEST_F(UpdaterServiceTest, MissingManifestAndUnknownUpdateFailWithATextAndStartNothing)
    {
        use(settings());
        auto checked = call("updater|check");
        ASSERT_TRUE(checked->wait(std::chrono::seconds(20)));
        ASSERT_TRUE(checked->error());
        EXPECT_NE(checked->error()->find("404"), std::string::npos) << *checked->error();

        auto result = install(Json { { "rid", 99 } });
        ASSERT_TRUE(result.error);
        EXPECT_EQ(*result.error, "this update is no longer available; check for updates again");
        EXPECT_EQ(launcher->starts, 0);
    }

    TEST(UpdaterCallsTest, RefusedInstallClosesThePagesChannel)
    {
        FakeShell shell;
        commands::App app { shell, {} };
        app.parts().channels = std::make_shared<ChannelHub>();
        auto call = [&](std::string operation, Json args) {
            auto responder = std::make_shared<FakeResponder>();
            app::handle_page_call(app,
                shell::PageCall {
                    std::move(operation), std::move(args), "main", std::string(config::LOCAL_ORIGIN), responder });
            return responder;
        };
        auto waiting = call("channel|fetch", { { "id", "dl-7" } });
        EXPECT_FALSE(waiting->answered());
        auto refused = call("updater|download_and_install", { { "rid", 0 }, { "channel", "dl-7" } });
        EXPECT_EQ(refused->error(), "invalid update id");
        ASSERT_TRUE(waiting->answered());
        EXPECT_EQ(waiting->value(), (Json { { "messages", Json::array() }, { "closed", true } }));

        EXPECT_EQ(call("channel|fetch", { { "id", "../x" } })->error(), "invalid channel id \"../x\"");
        EXPECT_TRUE(call("updater|download_and_install", { { "rid", 1 } })->error());
    }

    TEST(UpdaterSettingsTest, ConfigurationGivesEndpointKeyAndInstallMode)
    {
        Json config = { { "endpoints", { "https://updates.example/tarvelin/latest.json" } }, { "pubkey", "a2V5" },
            { "windows", { { "installMode", "basicUi" } } } };
        auto s = settings_from_plugin_config(config, "0.2.6");
        ASSERT_TRUE(s) << s.error().message;
        EXPECT_EQ(s->endpoints, std::vector<std::string> { "https://updates.example/tarvelin/latest.json" });
        EXPECT_EQ(s->pubkey, "a2V5");
        EXPECT_EQ(s->install_mode, "basicUi");
        EXPECT_EQ(s->target, "linux-x86_64");
        EXPECT_EQ(s->http.ca_file, UPDATE_CA_FILE);

        config["windows"]["installMode"] = "interactive";
        EXPECT_EQ(settings_from_plugin_config(config, "0.2.6").error().message,
            "unknown update install mode \"interactive\"");
        config["endpoints"] = { "http://updates.example/tarvelin/latest.json" };
        EXPECT_EQ(
            settings_from_plugin_config(config, "0.2.6").error().message, "an update endpoint is not an https address");
    }

} // namespace
} // namespace tarvelin::services::updater
