/*
 * Installs a package file through PackageKit over D-Bus and asks dpkg whether the running program
 * belongs to a given package. An installation creates a transaction, subscribes to its signals,
 * starts it, and then runs a private main context until the transaction finishes or PackageKit
 * leaves the bus. The signal handlers write into one local Transaction, and the install method
 * reads its final state to choose the result. Everything happens on the calling thread, which
 * stays blocked throughout, and progress is reported from there.
 */
#include "services/updater/platform.hpp"

#include "platform/process_info.hpp"

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>

namespace tarvelin::services::updater {

namespace {

    constexpr const char* PACKAGEKIT_NAME = "org.freedesktop.PackageKit";
    constexpr const char* PACKAGEKIT_PATH = "/org/freedesktop/PackageKit";
    constexpr const char* TRANSACTION_INTERFACE = "org.freedesktop.PackageKit.Transaction";
    constexpr const char* DPKG_QUERY = "/usr/bin/dpkg-query";
    // PackageKit's "exit" of a transaction that did what was asked, and its percentage while
    // it knows none.
    constexpr guint32 EXIT_SUCCESS_CODE = 1;
    // Any percentage from this value up is reported as unknown.
    constexpr guint32 UNKNOWN_PERCENTAGE = 101;
    // Error codes that mean the user, or the system's policy, said no.
    constexpr guint32 ERROR_NOT_AUTHORIZED = 48;
    constexpr guint32 ERROR_TRANSACTION_CANCELLED = 17;

    // unique_ptr does not call its deleter on null, so these deleters need no null check of their
    // own.
    struct GErrorFree {
        void operator()(GError* e) const { g_error_free(e); }
    };
    using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
    struct ObjectUnref {
        void operator()(gpointer p) const { g_object_unref(p); }
    };
    struct VariantUnref {
        void operator()(GVariant* v) const { g_variant_unref(v); }
    };
    using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
    // Popping must happen on the thread that pushed the context, and before the reference is given
    // up.
    struct ContextEnd {
        void operator()(GMainContext* c) const
        {
            g_main_context_pop_thread_default(c);
            g_main_context_unref(c);
        }
    };

    // For an error sent by the other side, GLib puts the D-Bus error name in front of the message.
    // Stripping it changes `error` itself and leaves the text meant for people. The error must not
    // be null.
    std::string dbus_text(GError* error)
    {
        gchar* remote = g_dbus_error_get_remote_error(error);
        std::string text = error->message;
        if (remote) {
            g_dbus_error_strip_remote_error(error);
            text = error->message;
            g_free(remote);
        }
        return text;
    }

    // These errors mean that nobody owns the name and the bus could not start an owner. They are
    // told apart so that the caller can report a system without an installer instead of a failed
    // installation.
    bool is_missing_service(GError* error)
    {
        return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)
            || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)
            || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND)
            || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_EXEC_FAILED);
    }

    // What one transaction has said so far; its signals arrive on this thread's own context.
    struct Transaction {
        // Borrowed from the caller of install, so it is valid only during that call.
        const InstallProgress* progress = nullptr;
        bool finished = false;
        // Set when PackageKit loses its bus name; without it, a crash of the service would leave
        // the wait without an end.
        bool vanished = false;
        guint32 exit = 0;
        std::optional<guint32> error_code;
        std::string error_details;

        // One handler serves all signals of the transaction's object. Each payload's type is
        // checked before it is unpacked, because g_variant_get requires a matching format; signals
        // with another name or shape are ignored.
        static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* name,
            GVariant* parameters, gpointer user)
        {
            auto* self = static_cast<Transaction*>(user);
            std::string_view signal = name;
            if (signal == "ErrorCode" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
                guint32 code = 0;
                const gchar* details = nullptr;
                // "&s" borrows the text from `parameters`, so it is copied into error_details
                // before the handler returns.
                g_variant_get(parameters, "(u&s)", &code, &details);
                // The first error is the cause; later ones follow from it.
                if (!self->error_code) {
                    self->error_code = code;
                    self->error_details = details ? details : "";
                }
            } else if (signal == "Finished" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
                g_variant_get(parameters, "(uu)", &self->exit, nullptr);
                self->finished = true;
            } else if (signal == "PropertiesChanged" && std::string_view(interface) == "org.freedesktop.DBus.Properties"
                && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) {
                // Child 1 holds the changed properties by name. A change that does not include the
                // percentage produces no progress call, so the last reported value stands.
                VariantPtr changed(g_variant_get_child_value(parameters, 1));
                guint32 percent = 0;
                // 45 is passed on as 45, while 101 becomes an empty optional.
                if (g_variant_lookup(changed.get(), "Percentage", "u", &percent) && *self->progress)
                    (*self->progress)(percent >= UNKNOWN_PERCENTAGE ? std::nullopt : std::optional<int>(int(percent)));
            }
        }

        // The signal carries the name, its old owner and its new owner; an empty new owner means
        // the name was given up.
        static void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
            GVariant* parameters, gpointer user)
        {
            const gchar* new_owner = nullptr;
            g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &new_owner);
            if (!new_owner || !*new_owner)
                static_cast<Transaction*>(user)->vanished = true;
        }
    };

    class PackageKitInstaller final : public PackageInstaller {
    public:
        explicit PackageKitInstaller(std::string package_name)
            : m_package_name(std::move(package_name))
        {
        }

        // Every failure, be it an unknown program path, a missing dpkg-query or a file no package
        // owns, answers false.
        bool manages_running_program() override
        {
            auto file = platform::running_program_file();
            if (!file)
                return false;
            std::string path = file->string();
            // "--" ends the options, so the path cannot be read as one. The array needs its
            // closing null, and `path` must outlive the spawn because argv points into it.
            gchar* argv[] = { const_cast<gchar*>(DPKG_QUERY), const_cast<gchar*>("-S"), const_cast<gchar*>("--"),
                path.data(), nullptr };
            gchar* output = nullptr;
            gint status = 0;
            gboolean ran = g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr, &output,
                nullptr, &status, nullptr);
            std::string text = output ? output : "";
            g_free(output);
            // g_spawn_sync reports only that the process ran; the exit status is tested
            // separately, and dpkg-query exits with an error when it finds no owner.
            return ran && g_spawn_check_wait_status(status, nullptr)
                && dpkg_lists_file_under(text, path, m_package_name);
        }

        // Blocks until the transaction has ended, so it should not run on a thread that has to
        // stay responsive.
        Result<void> install(const std::filesystem::path& package, const InstallProgress& progress) override
        {
            // Signals are delivered to the context that was this thread's default when they
            // were subscribed to: a context of this call's own, run only here.
            std::unique_ptr<GMainContext, ContextEnd> context(g_main_context_new());
            // This has to precede the subscriptions below, or their signals would go to a context
            // that this call never runs.
            g_main_context_push_thread_default(context.get());

            GError* raw = nullptr;
            // A connection of its own, so its subscriptions end with this call.
            gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &raw);
            GDBusConnection* bus_raw = nullptr;
            if (address) {
                // Both flags are needed for a message bus: the first authenticates as a client,
                // the second performs the Hello exchange that gives the connection its name.
                bus_raw = g_dbus_connection_new_for_address_sync(address,
                    GDBusConnectionFlags(
                        G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                    nullptr, nullptr, &raw);
                g_free(address);
            }
            // At most one of the two calls above has set `raw`, since the second runs only when
            // the first succeeded.
            ErrorPtr error(raw);
            if (!bus_raw)
                return fail(std::string(NO_PACKAGE_INSTALLER) + ": the system bus cannot be reached ("
                    + (error ? error->message : "no address") + ")");
            std::unique_ptr<GDBusConnection, ObjectUnref> bus(bus_raw);

            // GLib requires the error pointer to be null on entry, so it is cleared before each
            // call that uses it.
            raw = nullptr;
            VariantPtr created(g_dbus_connection_call_sync(bus.get(), PACKAGEKIT_NAME, PACKAGEKIT_PATH, PACKAGEKIT_NAME,
                "CreateTransaction", nullptr, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw));
            error.reset(raw);
            if (!created) {
                // A missing service yields NO_PACKAGE_INSTALLER and other failures INSTALL_FAILED,
                // and the page tells them apart by that prefix.
                if (is_missing_service(error.get()))
                    return fail(std::string(NO_PACKAGE_INSTALLER) + ": PackageKit is not available ("
                        + dbus_text(error.get()) + ")");
                return fail(std::string(INSTALL_FAILED) + ": PackageKit did not start a transaction ("
                    + dbus_text(error.get()) + ")");
            }
            const gchar* path_raw = nullptr;
            // "&o" points into `created`, hence the copy into a string.
            g_variant_get(created.get(), "(&o)", &path_raw);
            std::string transaction_path = path_raw;

            Transaction transaction;
            transaction.progress = &progress;
            // Subscribing before InstallFiles ensures that an early "Finished" is queued on the
            // context and not lost. Interface and member stay open because both the transaction's
            // own signals and PropertiesChanged are wanted from this path.
            guint signals = g_dbus_connection_signal_subscribe(bus.get(), PACKAGEKIT_NAME, nullptr, nullptr,
                transaction_path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, Transaction::on_signal, &transaction,
                nullptr);
            // The last filter matches the signal's first argument, so only changes of PackageKit's
            // own name arrive.
            guint owner = g_dbus_connection_signal_subscribe(bus.get(), "org.freedesktop.DBus", "org.freedesktop.DBus",
                "NameOwnerChanged", "/org/freedesktop/DBus", PACKAGEKIT_NAME, G_DBUS_SIGNAL_FLAGS_NONE,
                Transaction::on_owner_changed, &transaction, nullptr);
            // The handlers hold a plain pointer to the local `transaction`, so both subscriptions
            // are removed before each return that follows.
            auto unsubscribe = [&] {
                g_dbus_connection_signal_unsubscribe(bus.get(), signals);
                g_dbus_connection_signal_unsubscribe(bus.get(), owner);
            };

            const gchar* hints[] = { "interactive=true", nullptr };
            // The hint is optional: its error is not collected, and the installation goes on even
            // if the call fails.
            VariantPtr hinted(
                g_dbus_connection_call_sync(bus.get(), PACKAGEKIT_NAME, transaction_path.c_str(), TRANSACTION_INTERFACE,
                    "SetHints", g_variant_new("(^as)", hints), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));

            // Kept in a local because `files` points into it until the call has packed its
            // arguments.
            std::string file = package.string();
            const gchar* files[] = { file.c_str(), nullptr };
            raw = nullptr;
            // No flags: a package file is never "trusted" by the system's archive keys; it was
            // verified against the maker's key before it got here.
            VariantPtr started(g_dbus_connection_call_sync(bus.get(), PACKAGEKIT_NAME, transaction_path.c_str(),
                TRANSACTION_INTERFACE, "InstallFiles", g_variant_new("(t^as)", guint64(0), files), nullptr,
                G_DBUS_CALL_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION, -1, nullptr, &raw));
            // A successful reply only means that the request was accepted; the outcome arrives
            // later through the signals.
            error.reset(raw);
            if (!started) {
                unsubscribe();
                return fail(std::string(INSTALL_FAILED) + ": " + dbus_text(error.get()));
            }

            // The installer may wait for the user's password as long as it likes; it ends with
            // "Finished", or by leaving the bus.
            while (!transaction.finished && !transaction.vanished)
                g_main_context_iteration(context.get(), TRUE);
            unsubscribe();

            // If both flags were set in the same round, "Finished" wins and its result is used.
            if (!transaction.finished)
                return fail(std::string(INSTALL_FAILED) + ": PackageKit stopped before the installation ended");
            // Success needs both the right exit value and no reported error; an ErrorCode signal
            // makes the call fail even with a good exit.
            if (transaction.exit == EXIT_SUCCESS_CODE && !transaction.error_code)
                return {};
            // Without details, the exit number at least gives the message something to say.
            std::string details = transaction.error_details.empty()
                ? "PackageKit ended the transaction with exit " + std::to_string(transaction.exit)
                : transaction.error_details;
            while (!details.empty() && (details.back() == '\n' || details.back() == ' '))
                details.pop_back();
            // A refusal is kept apart from a failure: code 48 gives a text starting with
            // INSTALL_REFUSED, while a code not listed here gives INSTALL_FAILED.
            if (transaction.error_code
                && (*transaction.error_code == ERROR_NOT_AUTHORIZED
                    || *transaction.error_code == ERROR_TRANSACTION_CANCELLED))
                return fail(std::string(INSTALL_REFUSED) + ": " + details);
            return fail(std::string(INSTALL_FAILED) + ": " + details);
        }

    private:
        // Used only to recognise the running program; install takes whatever package file it is
        // given.
        std::string m_package_name;
    };

} // namespace

// Does not contact the bus, so an installer is returned even where PackageKit is absent; that
// shows only when install is called.
std::shared_ptr<PackageInstaller> make_system_package_installer(std::string package_name)
{
    return std::make_shared<PackageKitInstaller>(std::move(package_name));
}

} // namespace tarvelin::services::updater
