#pragma once

#include "shell/gtk/surface.hpp"
#include "shell/shell.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace tarvelin::shell::gtk {

class GtkShell;

// A top-level GTK window holding one web view. The widgets belong to the main thread; every
// operation is carried out there, and callers on other threads wait for its result.
class GtkWebWindow final : public Window, public std::enable_shared_from_this<GtkWebWindow> {
public:
    // Main thread only.
    static Result<std::shared_ptr<GtkWebWindow>> create(GtkShell& shell, const WindowOptions& options);
    ~GtkWebWindow() override;

    const std::string& label() const override { return m_label; }

    Result<void> show() override;
    Result<void> hide() override;
    Result<void> restore() override;
    Result<void> focus() override;
    Result<void> destroy() override;
    Result<void> set_topmost(bool on) override;
    Result<void> move(int32_t x, int32_t y) override;
    Result<void> resize(uint32_t width, uint32_t height) override;
    Result<void> hold_in_place() override;

    Result<bool> has_focus() override;
    Result<bool> is_visible() override;
    Result<std::vector<Monitor>> list_monitors() override;
    Result<std::optional<Monitor>> primary_monitor() override;
    Result<std::optional<Monitor>> current_monitor() override;

    void subscribe_events(std::function<void(WindowEvent&)> handler) override;

    // Main thread only; null once the window is gone.
    WebKitWebView* web_view() const { return m_view; }
    GtkWidget* widget() const { return m_window; }

private:
    GtkWebWindow(GtkShell& shell, std::string label)
        : m_shell(shell)
        , m_label(std::move(label))
    {
    }

    template <class T, class F>
    Result<T> on_widget(F&& f);

    void emit(WindowEvent& event);
    void build(const WindowOptions& options);
    void centre_on_screen(bool use_frame);
    void paint_background(const std::string& colour);
    WebKitWebView* related_view(const std::string& label);

    static int on_delete(GtkWidget*, void*, GtkWebWindow* self);
    static void on_destroy(GtkWidget*, GtkWebWindow* self);
    static int on_focus_in(GtkWidget*, void*, GtkWebWindow* self);
    static int on_focus_out(GtkWidget*, void*, GtkWebWindow* self);
    static int on_map(GtkWidget*, void*, GtkWebWindow* self);
    static void on_load_changed(WebKitWebView* view, int event, GtkWebWindow* self);
    void lay_out_hidden_view();
    static void on_shown(GtkWidget*, GtkWebWindow* self);
    static void on_hidden(GtkWidget*, GtkWebWindow* self);
    static void on_realize(GtkWidget*, GtkWebWindow* self);

    GtkShell& m_shell;
    std::string m_label;
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    // The shell's ready process, taken by this window's view: held until the window goes.
    WebKitWebView* m_ready_view = nullptr;
    bool m_took_ready = false; // this window's process stands for the one kept ready
    std::string m_background; // the window's own colour (CSS), under its page; "" for GTK's
    bool m_resizable = true;
    bool m_screen_lock = false;
    bool m_center_pending = false;
    bool m_minimizable = true;
    bool m_maximizable = true;
    std::unique_ptr<Surface> m_surface; // what the display kind asks beyond GTK's own calls
    std::shared_ptr<GtkWebWindow> m_self; // keeps the object alive while its widget exists

    std::mutex m_handlers_mutex;
    std::vector<std::function<void(WindowEvent&)>> m_handlers;
};

} // namespace tarvelin::shell::gtk
