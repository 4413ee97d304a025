#pragma once

// Web views of the application's windows: the page bridge injected at document start, no
// navigation away from the application's origin, no throttling of hidden pages.

#include <optional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace tarvelin::shell::gtk {

class GtkShell;

// A web view for the window labelled `label`. With `background` (a CSS colour), the view and
// its page show that colour until the page paints over it; with `related`, the view shares
// that view's web process; with `initial`, the page finds that text at once, before any call.
WebKitWebView* make_web_view(GtkShell& shell, const std::string& label, const std::string& background,
    const std::optional<std::string>& initial, WebKitWebView* related);

// A view in no window that holds a web process of its own, started at once, with an empty
// page of the application's origin; a view made related to it shares that process. Owned by
// the caller.
WebKitWebView* make_process_holder_view(GtkShell& shell);

// The script that gives the page `window.__TARVELIN__` (its label, `invoke` and `initial`).
std::string bridge_script(const std::string& label, const std::optional<std::string>& initial);

} // namespace tarvelin::shell::gtk
