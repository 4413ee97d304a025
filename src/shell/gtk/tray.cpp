// The tray icon through the status-notifier protocol. Without a host on the session the
// indicator is still made; it shows once a host appears.

#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/main_thread.hpp"

#include <gtk/gtk.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <libayatana-appindicator/app-indicator.h>
#pragma GCC diagnostic pop

#include <filesystem>
#include <memory>

namespace tarvelin::shell::gtk {

namespace {

    // Used when the tray brings no pixels; the theme path then stays empty and the name is looked
    // up in the session's icon theme.
    constexpr const char* FALLBACK_ICON_NAME = "application-x-executable";

    // One menu item's id and a copy of the handler. Each item's signal connection owns its own, so
    // a click still works after the TrayIcon passed in is gone.
    struct MenuItemData {
        std::string id;
        std::function<void(const std::string&)> handler;
    };

    void on_item_activate(GtkMenuItem*, gpointer data)
    {
        auto* item = static_cast<MenuItemData*>(data);
        if (item->handler) {
            try {
                item->handler(item->id);
            } catch (...) {
                // Nothing may unwind into GTK.
            }
        }
    }

    // The indicator takes icons by name from a folder, so the pixels are written there once.
    Result<std::pair<std::string, std::string>> write_icon(
        const std::string& identifier, const std::string& id, const Icon& icon)
    {
        // The error code form lets a failure come back as a Result instead of an exception; a
        // folder that already exists is no error.
        std::error_code ec;
        auto folder = std::filesystem::path(g_get_user_runtime_dir()) / identifier / "tray";
        std::filesystem::create_directories(folder, ec);
        if (ec)
            return fail("cannot make the tray icon folder: " + ec.message());
        // The pixbuf borrows the caller's pixels without copying them, so they must outlive it; it
        // is released before this function returns. A row is four bytes per pixel with no padding:
        // an icon 32 pixels wide has a stride of 128 bytes.
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
            int(icon.height), int(icon.width * 4), nullptr, nullptr);
        if (!pixbuf)
            return fail("cannot read the tray icon's pixels");
        // The name without ".png" is what the indicator looks up: identifier "demo" and id "main"
        // write demo-main.png and return "demo-main". The same pair overwrites its earlier file.
        std::string name = identifier + "-" + id;
        auto file = folder / (name + ".png");
        GError* error = nullptr;
        gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
        // Released before the outcome is looked at, so success and failure both free it.
        g_object_unref(pixbuf);
        if (!saved) {
            std::string message = error ? error->message : "unknown error";
            g_clear_error(&error);
            return fail("cannot write the tray icon: " + message);
        }
        return std::pair { folder.string(), name };
    }

} // namespace

Result<void> GtkShell::make_tray_icon(TrayIcon tray)
{
    // The lambda may borrow tray because its result is returned from here, so it has run by then.
    return call_on_main([this, &tray]() -> Result<void> {
        std::string theme_path;
        std::string icon_name = FALLBACK_ICON_NAME;
        if (tray.icon && tray.icon->rgba) {
            // A failed write returns here, before any widget exists to clean up.
            auto written = TRY(write_icon(m_setup.identifier, tray.id, *tray.icon));
            theme_path = written.first;
            icon_name = written.second;
        }

        GtkWidget* menu = gtk_menu_new();
        for (const auto& entry : tray.menu) {
            GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
            gtk_widget_set_sensitive(item, entry.enabled);
            // The closure's destroy notify deletes the data when the item goes.
            g_signal_connect_data(
                item, "activate", G_CALLBACK(on_item_activate), new MenuItemData { entry.id, tray.on_menu_event },
                [](gpointer data, GClosure*) { delete static_cast<MenuItemData*>(data); }, GConnectFlags(0));
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        }
        gtk_widget_show_all(menu);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        std::string indicator_id = m_setup.identifier + "-" + tray.id;
        AppIndicator* indicator = theme_path.empty()
            ? app_indicator_new(indicator_id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
            : app_indicator_new_with_path(
                indicator_id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS, theme_path.c_str());
        if (!indicator)
            return fail("failed to create the tray icon");
        app_indicator_set_title(indicator, tray.tooltip.c_str());
        app_indicator_set_menu(indicator, GTK_MENU(menu));
        // A new indicator starts passive, which hosts hide.
        app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
#pragma GCC diagnostic pop
        // The indicator's menu opens on a click of the host's secondary kind (a right click
        // for the usual hosts); a left click has no target of its own.
        m_tray_indicators.push_back(indicator);
        return {};
    });
}

} // namespace tarvelin::shell::gtk
