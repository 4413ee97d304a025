/*
 * Builds the web views for the application's windows and carries calls between page and shell. A
 * script run at document start gives the page an invoke function; it posts a JSON string, which
 * on_page_message hands to the shell with a BridgeResponder once the page's address has passed.
 * The answer may come from another thread, and the responder takes it to the main thread, where
 * the page's promise settles. Handlers on each view limit navigation and deal with a lost web
 * process. A holder view starts a process early for a later, related view to share.
 */
#include "shell/gtk/web_view.hpp"

#include "shell/gtk/gl_renderer.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/log.hpp"

#include <webkit2/webkit2.h>

#include <atomic>
#include <cstring>

namespace tarvelin::shell::gtk {

namespace {

    // The registered handler, the signal's detail and the injected script must all use this same
    // name, or messages from the page reach nobody.
    constexpr const char* BRIDGE_HANDLER = "tarvelin";

    struct FeatureSetting {
        const char* id;
        bool on;
    };

    constexpr FeatureSetting FEATURES[] = {
        // WebKit slows the timers of hidden pages; the settings page runs its schedule while
        // hidden, so these stay off in every view.
        { "HiddenPageDOMTimerThrottling", false },
        { "HiddenPageDOMTimerThrottlingAutoIncreases", false },
        // Lets a page ask for fewer frames for its slow animations: painted in software, every
        // frame of a full-screen lock page costs tens of milliseconds.
        { "WebAnimationsCustomFrameRate", true },
    };

    // One page call's reply. Answered once, from any thread; WebKit's reply objects are
    // touched only on the main thread.
    class BridgeResponder final : public Responder {
    public:
        // Both objects are referenced because the answer may come long after the signal handler
        // that received them has returned.
        BridgeResponder(WebKitScriptMessageReply* reply, JSCContext* context)
            : m_reply(webkit_script_message_reply_ref(reply))
            , m_context(JSC_CONTEXT(g_object_ref(context)))
        {
        }

        // Dropping the last reference unanswered rejects the page's promise; after an earlier
        // answer, finish does nothing. The release may be posted behind a pending answer or run
        // before it, since that answer holds references of its own.
        ~BridgeResponder() override
        {
            // A call must never be left pending in the page.
            finish(false, "the call gave no answer");
            release(m_reply, m_context);
        }

        // The value travels as JSON text, which the page's script parses again. Invalid UTF-8 is
        // replaced, since the default handling would throw and the real answer would be lost.
        void reply_value(const Json& value) override
        {
            finish(true, value.dump(-1, ' ', false, Json::error_handler_t::replace));
        }
        void reply_error(const std::string& message) override { finish(false, message); }

    private:
        static void release(WebKitScriptMessageReply* reply, JSCContext* context)
        {
            post_or_run([reply, context] {
                webkit_script_message_reply_unref(reply);
                g_object_unref(context);
            });
        }

        // On the main thread the work runs at once, before the caller goes on; from other threads
        // it is queued.
        static void post_or_run(std::function<void()> f)
        {
            if (on_main_thread())
                f();
            else
                post_to_main_loop(std::move(f));
        }

        void finish(bool ok, std::string text)
        {
            // The exchange lets exactly one caller through, even when two threads answer together;
            // later answers are dropped.
            if (m_done.exchange(true))
                return;
            // The task takes its own references instead of capturing this, because the responder
            // may be destroyed before the main loop runs it.
            auto* reply = webkit_script_message_reply_ref(m_reply);
            auto* context = JSC_CONTEXT(g_object_ref(m_context));
            post_or_run([reply, context, ok, text = std::move(text)] {
                if (ok) {
                    JSCValue* value = jsc_value_new_string(context, text.c_str());
                    webkit_script_message_reply_return_value(reply, value);
                    g_object_unref(value);
                } else {
                    webkit_script_message_reply_return_error_message(reply, text.c_str());
                }
                webkit_script_message_reply_unref(reply);
                g_object_unref(context);
            });
        }

        WebKitScriptMessageReply* m_reply;
        JSCContext* m_context;
        std::atomic<bool> m_done { false };
    };

    // What a view's signal handlers need. The shell is borrowed and must outlive the view; each
    // connection has its own instance, deleted with its closure.
    struct ViewData {
        GtkShell* shell;
        std::string label;
        WebKitWebView* view = nullptr; // not owned; the view owns the handler that uses this
    };

    bool is_app_uri(const char* uri)
    {
        if (!uri)
            return false;
        std::string_view u(uri);
        std::string prefix = std::string(APP_ORIGIN) + "/";
        return u.starts_with(prefix);
    }

    gboolean on_page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
    {
        auto* view_data = static_cast<ViewData*>(data);
        // The address is read anew for each message, as the view may have moved on since the
        // script was injected. A view not yet set counts as no page and is refused.
        const char* page_uri = view_data->view ? webkit_web_view_get_uri(view_data->view) : nullptr;
        if (!is_app_uri(page_uri)) {
            webkit_script_message_reply_return_error_message(
                reply, "calls are answered only for the application's own pages");
            return TRUE;
        }
        std::string message;
        // A message that is not a string goes on as empty text, leaving the shell to answer it.
        if (jsc_value_is_string(value)) {
            char* text = jsc_value_to_string(value);
            message = text;
            g_free(text);
        }
        // From here the responder owns the duty to answer: even if the shell merely drops it, the
        // page gets an error.
        auto responder = std::make_shared<BridgeResponder>(reply, jsc_value_get_context(value));
        view_data->shell->handle_page_call(view_data->label, page_uri, message, std::move(responder));
        return TRUE;
    }

    // TRUE tells WebKit that the decision has been made here. Other kinds, such as responses,
    // return FALSE and get its default handling.
    gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
    {
        switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* action
                = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (is_app_uri(uri))
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            // Links leave through the link opener, never through a new view.
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;
        }
    }

    void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data)
    {
        auto* view_data = static_cast<ViewData*>(data);
        const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED   ? "crashed"
            : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                 : "was ended";
        log_record(LogLevel::Warn, "tarvelin::shell",
            "web process of window " + view_data->label + " " + why + "; reloading its page");
        // An empty window would be all the user sees; bring the page back.
        webkit_web_view_reload(view);
    }

    void free_view_data(gpointer data, GClosure*) { delete static_cast<ViewData*>(data); }

    // Painted in software, composited pages cost more than WebKit's plain path; with a GPU,
    // WebKit's own choice lets the compositor move layers for nearly nothing.
    bool gl_is_software()
    {
        // The static runs the probe and writes the log line once per process; later views reuse
        // the answer. A failed probe counts as software, which turns acceleration off.
        static const bool software = [] {
            auto renderer = probe_gl_renderer();
            bool software = !renderer || is_software_renderer(*renderer);
            std::string what
                = renderer ? "GL renderer " + *renderer : "no GL renderer (" + renderer.error().message + ")";
            log_record(LogLevel::Info, "tarvelin::shell",
                what + "; hardware acceleration " + (software ? "never (software GL)" : "WebKit's default"));
            return software;
        }();
        return software;
    }

    WebKitSettings* make_settings()
    {
        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
        if (gl_is_software())
            webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

        // Features are matched by identifier among those the running WebKit reports, so an entry
        // in the table that it does not know is passed over without an error.
        WebKitFeatureList* features = webkit_settings_get_all_features();
        for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
            WebKitFeature* feature = webkit_feature_list_get(features, i);
            const char* id = webkit_feature_get_identifier(feature);
            for (const auto& setting : FEATURES)
                if (std::strcmp(id, setting.id) == 0)
                    webkit_settings_set_feature_enabled(settings, feature, setting.on);
        }
        webkit_feature_list_unref(features);
        return settings;
    }

} // namespace

// Label and initial text are written as ASCII-only JSON, so they stand in the script as string
// literals and cannot end them early: a"b becomes "a\"b". Without an initial text the page sees
// null, which differs from an empty string.
std::string bridge_script(const std::string& label, const std::optional<std::string>& initial)
{
    std::string label_json = Json(label).dump(-1, ' ', true, Json::error_handler_t::replace);
    std::string initial_json
        = initial ? Json(*initial).dump(-1, ' ', true, Json::error_handler_t::replace) : std::string("null");
    // The script leaves pages of another origin without the bridge. invoke("ping") posts
    // {"name":"ping","args":{}}, as missing arguments become an empty object. Replies are parsed
    // from JSON, and failures reach the page as plain strings, not Error objects. The frozen,
    // non-configurable property keeps page code from replacing the bridge.
    return R"JS((function () {
  if (location.protocol !== "tarvelin:" || location.host !== "app") return;
  const handler = window.webkit.messageHandlers.)JS"
        + std::string(BRIDGE_HANDLER) + R"JS(;
  const post = handler.postMessage.bind(handler);
  const label = )JS"
        + label_json + R"JS(;
  const initial = )JS"
        + initial_json + R"JS(;
  function invoke(name, args) {
    let message;
    try {
      message = JSON.stringify({ name: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return post(message).then(
      (reply) => JSON.parse(reply),
      (error) => {
        throw error instanceof Error ? error.message : String(error);
      },
    );
  }
  Object.defineProperty(window, "__TARVELIN__", {
    value: Object.freeze({ label, invoke, initial }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";
}

// The content manager must be complete before the view is made, because the view takes it at
// construction. The view comes back with a floating reference, which the container it is put in
// takes over.
WebKitWebView* make_web_view(GtkShell& shell, const std::string& label, const std::string& background,
    const std::optional<std::string>& initial, WebKitWebView* related)
{
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, BRIDGE_HANDLER, nullptr);
    std::string signal = std::string("script-message-with-reply-received::") + BRIDGE_HANDLER;
    auto* message_data = new ViewData { &shell, label };
    g_signal_connect_data(
        content, signal.c_str(), G_CALLBACK(on_page_message), message_data, free_view_data, GConnectFlags(0));

    std::string source = bridge_script(label, initial);
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    GdkRGBA colour {};
    // An empty or unreadable colour skips both the style sheet and the view's background. Text
    // enters the CSS only after GDK has accepted it as a colour.
    bool painted = !background.empty() && gdk_rgba_parse(&colour, background.c_str());
    if (painted) {
        // The page's own style sheet gives the body its light colour before the page's script
        // has drawn anything; this one wins until the page covers the body.
        std::string css = "html,body{background:" + background + " !important}";
        WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
            css.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
        webkit_user_content_manager_add_style_sheet(content, sheet);
        webkit_user_style_sheet_unref(sheet);
    }

    WebKitSettings* settings = make_settings();
    // A related view takes its web context from the other view, so the context is named only when
    // there is none.
    auto* view = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                     "user-content-manager", content, "settings", settings, nullptr))
                         : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context(),
                             "user-content-manager", content, "settings", settings, nullptr));
    // The view holds its own references to both, so the local ones can go.
    g_object_unref(settings);
    g_object_unref(content);
    // The handler was connected before the view existed, so its pointer is filled in now; until
    // then messages are refused.
    message_data->view = view;
    if (painted)
        webkit_web_view_set_background_color(view, &colour);

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    // This second instance leaves its view pointer null, as the signal passes the view itself.
    g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
        new ViewData { &shell, label }, free_view_data, GConnectFlags(0));
    return view;
}

WebKitWebView* make_process_holder_view(GtkShell& shell)
{
    WebKitSettings* settings = make_settings();
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context(), "settings", settings, nullptr));
    g_object_unref(settings);
    // No container will take the floating reference, so it is turned into a full one that the
    // caller must release.
    g_object_ref_sink(view);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    // A lost holder is not reloaded, unlike a window's view; the shell is told which view ended
    // and decides.
    g_signal_connect(view, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView* ended, WebKitWebProcessTerminationReason, gpointer data) {
            static_cast<GtkShell*>(data)->ready_view_lost(ended);
        }),
        &shell);
    // The process then belongs to the application's origin, so the page that follows in it
    // is not moved to another.
    webkit_web_view_load_html(view, "", (std::string(APP_ORIGIN) + "/").c_str());
    return view;
}

} // namespace tarvelin::shell::gtk
