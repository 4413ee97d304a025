/*
 * Runs the whole update path, from a page call to the installer, against a local HTTPS server with
 * real signatures and a fake installer. A check fetches the manifest and returns an update with an
 * id; an install call takes that id and a channel name, downloads, verifies and hands over the
 * package, and reports its progress through the channel. Tasks run on their own threads, so the
 * test fetches from the channel as a page would while the download goes on. Each refusal is
 * checked for its text, for an untouched installer and for an empty download folder. Two tests at
 * the end need no server.
 */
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

    // Stands in for the system's package installer: keeps what it was given to install.
    class FakeInstaller final : public PackageInstaller {
    public:
        // The service asks this after it has verified the download and before it installs, so the
        // hook here lets a test act in exactly that gap.
        bool manages_running_program() override
        {
            if (before_install)
                before_install();
            return managed;
        }
        Result<void> install(const fs::path& package, const InstallProgress& progress) override
        {
            // The bytes are read now because the service removes the file once the installation is
            // over; afterwards only the path could be compared. The two progress calls cover both
            // forms, an unknown share and a percentage.
            ++installs;
            path = package;
            bytes = testing::read_whole_file(package);
            progress(std::nullopt);
            progress(60);
            if (failure)
                return fail(*failure);
            return {};
        }
        // Set to false, this makes the running program look like one that no package owns, and the
        // service then offers the file instead of installing it.
        bool managed = true;
        std::optional<std::string> failure;
        std::function<void()> before_install;
        // Atomic because the install runs on a task thread while the test's own thread reads the
        // count.
        std::atomic<int> installs = 0;
        fs::path path;
        std::string bytes;
    };

    class UpdaterServiceTest : public ::testing::Test {
    protected:
        // A machine without the needed tools skips these tests, while a server that will not start
        // fails them. Either macro returns from here at once, and the test body is then not run.
        void SetUp() override
        {
            if (auto missing = UpdateServer::missing_tools())
                GTEST_SKIP() << *missing << " is not installed";
            if (auto failed = server.start())
                FAIL() << *failed;
            // Tasks need real threads here: the test keeps fetching events while the download is
            // still running, and cancels from within that loop.
            shell.set_task_mode(FakeShell::TaskMode::Threaded);
            shell.add_window("main");
            app.parts().channels = channels;
        }

        // The settings a release build has, pointed at the test server.
        UpdaterSettings settings(const std::string& key_name = "release")
        {
            UpdaterSettings s;
            s.endpoints = { server.url("tarvelin/latest.json") };
            // The key pair is chosen by name, so a test can sign a package with one key and trust
            // another.
            s.pubkey = server.public_key(key_name);
            s.install_mode = "passive";
            s.current_version = "0.2.6";
            s.target = "linux-x86_64";
            // The same folder as downloads() returns; the checks for leftover files look there, so
            // both must change together.
            s.download_folder = server.folder() / "cache" / "updates";
            s.http.ca_file = server.ca_file().string();
            return s;
        }

        // Puts a new service in place, with no memory of earlier checks, but keeps the installer
        // and its counts.
        void use(UpdaterSettings s) { app.parts().updater = std::make_shared<UpdaterService>(std::move(s), installer); }

        // Stands in for a package file.
        std::string package_bytes(const std::string& tag = "") { return "!<arch>\npackage " + tag + "\n"; }

        fs::path downloads() const { return server.folder() / "cache" / "updates"; }

        void publish_manifest(const Json& manifest) { server.put("tarvelin/latest.json", manifest.dump()); }

        // Publishes `bytes` as the `offered` package at the top level, signed by `key_name` as
        // `signed_as`.
        void publish_package(const std::string& bytes, const std::string& key_name = "release", bool legacy = false,
            const std::string& offered = "0.3.0", const std::string& signed_as = "0.3.0")
        {
            // The file has to be on the server before it is signed, since the signature is made
            // from the published path. Replacing the file later leaves the old signature in the
            // manifest, which is how a changed package is produced.
            server.put("pkg/tarvelin-0.3.0", bytes);
            publish_manifest({ { "version", offered }, { "notes", "Fixes\nmore" },
                { "pub_date", "2026-12-01T00:00:00Z" }, { "url", server.url("pkg/tarvelin-0.3.0") },
                { "signature", server.sign(key_name, "pkg/tarvelin-0.3.0", legacy, signed_as) } });
        }

        // Changes only the address in the published manifest, so version and signature still fit
        // the same package. The prefix picks how the server sends the body, and an empty one
        // brings back the normal way.
        void serve_from(const std::string& prefix)
        {
            Json manifest = Json::parse(testing::read_whole_file(server.root() / "tarvelin/latest.json"));
            manifest["url"] = server.url(prefix + "pkg/tarvelin-0.3.0");
            publish_manifest(manifest);
        }

        // Goes through the same entry as a call from the page, as window main with the local
        // origin, so the checks made on page calls apply here as well.
        std::shared_ptr<FakeResponder> call(std::string operation, Json args = Json::object())
        {
            auto responder = std::make_shared<FakeResponder>();
            app::handle_page_call(app,
                shell::PageCall {
                    std::move(operation), std::move(args), "main", std::string(config::LOCAL_ORIGIN), responder });
            return responder;
        }

        // Returns null when the check fails or offers nothing; the failure itself is recorded
        // here, not in the caller.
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
            Json value;
        };

        // Runs the install as the page does: fetching the channel until it closes, then
        // waiting for the answer. `on_event` sees each event as it arrives.
        Install install(const Json& found, const std::function<void(const Json&)>& on_event = {})
        {
            Install result;
            // The install starts before the first fetch. Events sent in between are not lost,
            // since the channel queues them.
            auto installing
                = call("updater|download_and_install", { { "rid", found.at("rid") }, { "channel", "dl-1" } });
            for (;;) {
                auto fetched = call("channel|fetch", { { "id", "dl-1" } });
                EXPECT_TRUE(fetched->wait(std::chrono::seconds(20)));
                Json answer = fetched->value().value_or(Json { { "messages", Json::array() }, { "closed", true } });
                for (auto& message : answer["messages"]) {
                    if (on_event)
                        on_event(message);
                    result.events.push_back(message);
                }
                // Tested only after the messages are handled, because the answer that reports the
                // close can also carry the last events.
                if (answer["closed"].get<bool>())
                    break;
            }
            // The channel can close before the call itself is answered, so the error and the value
            // are read only after the task has ended.
            shell.wait_for_tasks();
            EXPECT_TRUE(installing->answered());
            result.error = installing->error();
            result.value = installing->value().value_or(nullptr);
            return result;
        }

        void expect_no_files_left()
        {
            // With an error code the iterator does not throw: a folder that was never created
            // simply counts as empty.
            std::error_code none_yet;
            for (const auto& entry : fs::directory_iterator(downloads(), none_yet))
                ADD_FAILURE() << "left behind: " << entry.path();
        }

        // For use before anything has been installed in a test, since it expects a count of 0. The
        // error only has to contain the given part.
        void expect_nothing_installed(const Install& result, const std::string& error_part)
        {
            // Inside a helper a failed ASSERT leaves only the helper, and the calling test goes
            // on.
            ASSERT_TRUE(result.error);
            EXPECT_NE(result.error->find(error_part), std::string::npos) << *result.error;
            EXPECT_EQ(installer->installs, 0);
            EXPECT_FALSE(shell.exit_code());
            // A rejected download leaves nothing behind.
            expect_no_files_left();
        }

        UpdateServer server;
        // Declared before the app that is built on it, so it is destroyed after the app.
        FakeShell shell;
        commands::App app { shell, {} };
        std::shared_ptr<ChannelHub> channels = std::make_shared<ChannelHub>();
        std::shared_ptr<FakeInstaller> installer = std::make_shared<FakeInstaller>();
    };

    // Nothing newer is a plain null answer, not an error. The package address leads to no file,
    // which does no harm because a check does not fetch the package.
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

    TEST_F(UpdaterServiceTest, OfferedUpdateDownloadsVerifiesAndInstallsThePackage)
    {
        use(settings());
        // Large enough that the body need not arrive in a single piece, so the test adds up the
        // chunks and does not count them.
        std::string package = package_bytes(std::string(200000, 'x'));
        publish_package(package);

        Json found = check_found();
        ASSERT_TRUE(found.is_object()) << found.dump();
        EXPECT_EQ(found["version"], "0.3.0");
        EXPECT_EQ(found["currentVersion"], "0.2.6");
        EXPECT_EQ(found["body"], "Fixes\nmore");
        EXPECT_EQ(found["date"], "2026-12-01T00:00:00Z");

        auto result = install(found);
        EXPECT_FALSE(result.error) << result.error.value_or("");
        EXPECT_EQ(result.value, (Json { { "installed", true } }));
        // The least possible run is Started, one Progress, Finished and three Installing events,
        // which makes six.
        ASSERT_GE(result.events.size(), 6u);
        EXPECT_EQ(result.events.front(),
            (Json { { "event", "Started" }, { "data", { { "contentLength", package.size() } } } }));
        // The download, then the installer's progress as it comes.
        size_t finished = 0;
        // The loop adds up the Progress events and leaves in finished the index of the first event
        // after them. With two Progress events, at 1 and 2, finished is 3 and the list must hold 3
        // + 4 = 7 events.
        uint64_t received = 0;
        for (size_t i = 1; i < result.events.size() && result.events[i]["event"] == "Progress"; ++i, finished = i)
            received += result.events[i]["data"]["chunkLength"].get<uint64_t>();
        EXPECT_EQ(received, package.size());
        ASSERT_EQ(result.events.size(), finished + 4);
        EXPECT_EQ(result.events[finished], (Json { { "event", "Finished" } }));
        // An unknown share is sent as empty data. It comes twice: once from the service as it
        // begins to install, once from the installer's own first report. The installer's 60
        // follows as a percentage.
        Json unknown = { { "event", "Installing" }, { "data", Json::object() } };
        EXPECT_EQ(result.events[finished + 1], unknown);
        EXPECT_EQ(result.events[finished + 2], unknown);
        EXPECT_EQ(result.events[finished + 3], (Json { { "event", "Installing" }, { "data", { { "percent", 60 } } } }));

        // The installer got the verified bytes under a package file's name; nothing stays.
        EXPECT_EQ(installer->installs, 1);
        EXPECT_EQ(installer->bytes, package);
        // The published address has no extension, so the local name is chosen by the service and
        // not taken from the server.
        EXPECT_EQ(installer->path.extension(), ".deb");
        EXPECT_EQ(installer->path.parent_path(), downloads());
        EXPECT_FALSE(shell.exit_code());
        expect_no_files_left();
        // Only the owner may enter or list the download folder, which keeps other users of the
        // machine away from the file between verification and installation.
        struct stat folder { };
        ASSERT_EQ(::stat(downloads().c_str(), &folder), 0);
        EXPECT_EQ(folder.st_mode & 0777, 0700u);
    }

    // Minisign normally signs a hash of the file; the legacy form signs the file's bytes
    // themselves. Both have to verify under the same key.
    TEST_F(UpdaterServiceTest, LegacySignatureOverTheWholeFileAlsoVerifies)
    {
        use(settings());
        publish_package(package_bytes("legacy"), "release", /*legacy=*/true);
        auto result = install(check_found());
        EXPECT_FALSE(result.error) << result.error.value_or("");
        EXPECT_EQ(installer->bytes, package_bytes("legacy"));
    }

    // Both packages are signed with the trusted key, so only the choice by target keeps the wrong
    // one out. The manifest has no notes, and the page then gets null as the body.
    TEST_F(UpdaterServiceTest, NewerVersionUnderPlatformsInstallsThisTargetsPackage)
    {
        use(settings());
        server.put("pkg/linux", package_bytes("linux"));
        server.put("pkg/windows", "MZ not for this system");
        publish_manifest({ { "version", "0.3.1" }, { "pub_date", "2026-12-02T00:00:00Z" },
            { "platforms",
                { { "windows-x86_64",
                      { { "url", server.url("pkg/windows") },
                          { "signature", server.sign("release", "pkg/windows", false, "0.3.1") } } },
                    { "linux-x86_64",
                        { { "url", server.url("pkg/linux") },
                            { "signature", server.sign("release", "pkg/linux", false, "0.3.1") } } } } } });
        Json found = check_found();
        EXPECT_EQ(found["version"], "0.3.1");
        EXPECT_EQ(found["body"], nullptr);
        auto result = install(found);
        EXPECT_FALSE(result.error) << result.error.value_or("");
        EXPECT_EQ(installer->bytes, package_bytes("linux"));
    }

    // The signatures are all made with the right key, so what fails is the version. The manifest
    // itself is not signed; the version in the signature's trusted comment is what ties a package
    // to the offer, and it must be the offered one.
    TEST_F(UpdaterServiceTest, OnlyThePackageSignedAsTheOfferedNewerVersionInstalls)
    {
        struct Case {
            const char* offered;
            const char* signed_as; // "" signs with no version at all
            const char* error;
        };
        // The second text becomes part of the comment as it stands, so "0.3.0 version:0.2.0"
        // produces two version fields, and that counts as none. The text 0.3.x is no valid version
        // and is reported as a mismatch.
        const Case cases[] = {
            // An old package the key once signed, offered as a far newer version.
            { "9.9.9", "0.2.0", "the update is signed as version 0.2.0, not 9.9.9 as offered" },
            { "0.3.0", "0.3.1", "the update is signed as version 0.3.1, not 0.3.0 as offered" },
            { "0.3.0", "", "the update's signature names no version" },
            { "0.3.0", "0.3.0 version:0.2.0", "the update's signature names no version" },
            { "0.3.0", "0.3.x", "the update is signed as version 0.3.x, not 0.3.0 as offered" },
        };
        use(settings());
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.offered) + " signed as " + c.signed_as);
            publish_package(package_bytes(c.signed_as), "release", false, c.offered, c.signed_as);
            auto result = install(check_found());
            expect_nothing_installed(result, c.error);
        }
    }

    // When no package manager owns the program, the verified file is kept and its path is returned
    // for the user to install. No Installing event is sent, so Finished is the last one.
    TEST_F(UpdaterServiceTest, ABuildFromSourceIsOfferedTheVerifiedPackage)
    {
        installer->managed = false;
        use(settings());
        publish_package(package_bytes("offered"));
        auto result = install(check_found());
        EXPECT_FALSE(result.error) << result.error.value_or("");
        // The kept name is built from the offered version, so it is the same on every run.
        fs::path kept = downloads() / "tarvelin_0.3.0.deb";
        EXPECT_EQ(result.value, (Json { { "offered", kept.string() } }));
        EXPECT_EQ(testing::read_whole_file(kept), package_bytes("offered"));
        EXPECT_EQ(installer->installs, 0);
        EXPECT_EQ(result.events.back(), (Json { { "event", "Finished" } }));
    }

    // The text begins with the shared constant INSTALL_FAILED and reaches the page unchanged. The
    // file is removed after a failed installation too.
    TEST_F(UpdaterServiceTest, AFailedInstallationPassesTheInstallersTextAndLeavesNoFile)
    {
        installer->failure = std::string(INSTALL_FAILED) + ": dpkg: error processing archive";
        use(settings());
        publish_package(package_bytes());
        auto result = install(check_found());
        EXPECT_EQ(result.error, "the installation failed: dpkg: error processing archive");
        EXPECT_EQ(installer->installs, 1);
        expect_no_files_left();
        // Nothing is stuck: the same update can be tried again.
        installer->failure.reset();
        // The second try starts with a new check and succeeds, so the failed one has left no
        // running state behind that would block it.
        EXPECT_FALSE(install(check_found()).error);
    }

    TEST_F(UpdaterServiceTest, AFileSwappedInAfterVerificationIsNotInstalled)
    {
        // Another program of the same user renames its own file over the verified download.
        installer->before_install = [&] {
            // A rename gives the verified file's name to a different file without writing to the
            // first one, so a check made only while downloading would not notice. The file now
            // under that name must be removed as well, as the helper's look at the folder shows.
            for (const auto& entry : fs::directory_iterator(downloads())) {
                fs::path own = downloads() / "own";
                testing::run_command("printf intruder > '" + own.string() + "'");
                fs::rename(own, entry.path());
            }
        };
        use(settings());
        publish_package(package_bytes());
        auto result = install(check_found());
        expect_nothing_installed(result, "the downloaded update was changed after it was verified");
    }

    // The package is replaced after signing, so the manifest still carries the signature of the
    // genuine bytes.
    TEST_F(UpdaterServiceTest, TamperedPackageIsNeverInstalled)
    {
        use(settings());
        publish_package(package_bytes("genuine"));
        server.put("pkg/tarvelin-0.3.0", package_bytes("tampered"));
        auto result = install(check_found());
        expect_nothing_installed(result, "the update's signature does not match the downloaded file");
        // The download itself runs to its end and the refusal comes after it, before any
        // Installing event.
        EXPECT_EQ(result.events.back(), (Json { { "event", "Finished" } }));
    }

    // A minisign signature carries the id of its key, so a foreign key is recognised without the
    // file. The empty event list shows that not even Started was sent.
    TEST_F(UpdaterServiceTest, SignatureFromAnotherKeyIsRejectedBeforeDownloading)
    {
        use(settings("release"));
        publish_package(package_bytes(), "intruder");
        auto result = install(check_found());
        expect_nothing_installed(result, "the update is signed with another key");
        EXPECT_TRUE(result.events.empty());
    }

    // The server breaks off the body early. This is reported as a failed download and never gets
    // as far as the signature.
    TEST_F(UpdaterServiceTest, TruncatedDownloadIsRejected)
    {
        use(settings());
        publish_package(package_bytes(std::string(50000, 'y')));
        serve_from("truncated/");
        auto result = install(check_found());
        expect_nothing_installed(result, "cannot download the update");
    }

    // The size in the manifest is an upper limit. It has to hold for a response that states its
    // length, which can be refused before the body, and for one that does not, where only counting
    // the arriving bytes helps.
    TEST_F(UpdaterServiceTest, ABodyPastTheStatedSizeIsRefusedAsItArrives)
    {
        use(settings());
        publish_package(package_bytes(std::string(200000, 'z')));
        Json manifest = Json::parse(testing::read_whole_file(server.root() / "tarvelin/latest.json"));
        manifest["size"] = 1234;
        // Announced by its length, and sent with no length at all.
        for (const char* prefix : { "", "unsized/" }) {
            SCOPED_TRACE(prefix);
            manifest["url"] = server.url(std::string(prefix) + "pkg/tarvelin-0.3.0");
            publish_manifest(manifest);
            auto result = install(check_found());
            expect_nothing_installed(result, "the package is larger than 1234 bytes");
            // Adds up what was reported to the page: no chunk that goes past the limit may be
            // announced. A sum of 0 is fine, as when the stated length is refused at once.
            uint64_t received = 0;
            for (const auto& event : result.events)
                if (event["event"] == "Progress")
                    received += event["data"]["chunkLength"].get<uint64_t>();
            EXPECT_LE(received, 1234u);
        }
    }

    // The limits are the lowest speed in bytes a second, the seconds it may stay below that, and
    // the seconds for the whole transfer. At one byte a second the first case falls under 1024 and
    // stops after 2 s, long before its 600. The second allows 600 s of slowness, so only the total
    // of 3 s can end it.
    TEST_F(UpdaterServiceTest, AStalledOrOverlongDownloadEndsWithItsCause)
    {
        struct Case {
            TransferLimits limits;
            const char* error;
        };
        // The body comes at one byte a second.
        const Case cases[] = {
            { { 1024, 2, 600 }, "the transfer stalled: less than 1024 bytes a second for 2 s" },
            { { 1, 600, 3 }, "the transfer took longer than 3 s and was stopped" },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.error);
            auto s = settings();
            s.http.limits = c.limits;
            use(s);
            // At this speed the body would take more than half an hour, so neither case can end by
            // finishing.
            publish_package(package_bytes(std::string(2000, 's')));
            serve_from("trickle/");
            auto result = install(check_found());
            expect_nothing_installed(result, c.error);
        }
    }

    // The slow body keeps the download running while the cancel call is made from inside the event
    // loop. Waiting for a Progress event makes sure that the transfer has begun.
    TEST_F(UpdaterServiceTest, ACancelledDownloadLeavesNoFileAndTheNextCheckRuns)
    {
        use(settings());
        publish_package(package_bytes(std::string(2000, 'c')));
        serve_from("trickle/");
        auto result = install(check_found(), [&](const Json& event) {
            if (event["event"] == "Progress") {
                // Cancelling may happen more than once if several Progress events arrive before
                // the channel closes, and each call must answer null.
                EXPECT_EQ(call("updater|cancel")->value(), Json(nullptr));
            }
        });
        EXPECT_EQ(result.error, "the download was cancelled");
        expect_nothing_installed(result, "cancelled");
        // The next check and install run as before.
        serve_from("");
        auto again = install(check_found());
        EXPECT_FALSE(again.error) << again.error.value_or("");
        // Counts the second run alone: the cancelled one never reached the installer.
        EXPECT_EQ(installer->installs, 1);
    }

    // The server answers normally here, so the error comes from parsing and not from the transfer.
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
        // An empty path leaves the connection without the test authority. The manifest is
        // published all the same, so a missing file cannot be the cause of the error.
        s.http.ca_file.clear();
        use(s);
        publish_package(package_bytes());
        auto checked = call("updater|check");
        ASSERT_TRUE(checked->wait(std::chrono::seconds(20)));
        ASSERT_TRUE(checked->error());
        // Only the beginning is fixed; the rest of the text depends on the TLS library.
        EXPECT_TRUE(checked->error()->starts_with("cannot fetch the update manifest: ")) << *checked->error();
    }

    TEST_F(UpdaterServiceTest, MissingManifestAndUnknownUpdateFailWithATextAndStartNothing)
    {
        use(settings());
        // Nothing has been published in this test, so the server answers 404 and the text has to
        // name that status.
        auto checked = call("updater|check");
        ASSERT_TRUE(checked->wait(std::chrono::seconds(20)));
        ASSERT_TRUE(checked->error());
        EXPECT_NE(checked->error()->find("404"), std::string::npos) << *checked->error();

        // No check has given out this id. The helper still returns, because a refused install
        // closes its channel as well.
        auto result = install(Json { { "rid", 99 } });
        ASSERT_TRUE(result.error);
        EXPECT_EQ(*result.error, "this update is no longer available; check for updates again");
        EXPECT_EQ(installer->installs, 0);
    }

    // The page starts to fetch before it knows whether the install was accepted. A refusal that
    // left the channel open would keep that fetch waiting forever, so it is answered with an
    // empty, closed channel.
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
        // An id of 0 is refused as invalid before the missing updater service matters; this app
        // has only its channels set.
        auto refused = call("updater|download_and_install", { { "rid", 0 }, { "channel", "dl-7" } });
        EXPECT_EQ(refused->error(), "invalid update id");
        ASSERT_TRUE(waiting->answered());
        EXPECT_EQ(waiting->value(), (Json { { "messages", Json::array() }, { "closed", true } }));

        EXPECT_EQ(call("channel|fetch", { { "id", "../x" } })->error(), "invalid channel id \"../x\"");
        // This call names no channel and there is no updater either, so the test asks only for
        // some error.
        EXPECT_TRUE(call("updater|download_and_install", { { "rid", 1 } })->error());
    }

    // The settings come from the plugin's part of the configuration; target and certificate file
    // are filled in by the build and not read from it.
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

        // The placeholder host of a build that names no maker's host never checks.
        Json placeholder = config;
        placeholder["endpoints"] = { "https://updates.tarvelin.example/tarvelin/latest.json" };
        EXPECT_EQ(settings_from_plugin_config(placeholder, "0.2.6").error().message, "updates are off in this build");

        config["windows"]["installMode"] = "interactive";
        EXPECT_EQ(settings_from_plugin_config(config, "0.2.6").error().message,
            "unknown update install mode \"interactive\"");
        // The unknown install mode is still in place, yet the endpoint is what gets reported: the
        // address is checked before the mode.
        config["endpoints"] = { "http://updates.example/tarvelin/latest.json" };
        EXPECT_EQ(
            settings_from_plugin_config(config, "0.2.6").error().message, "an update endpoint is not an https address");
    }

} // namespace
} // namespace tarvelin::services::updater
