#pragma once

// Web views of the application's windows: the page bridge injected at document start, no
// navigation away from the application's origin, no throttling of hidden pages.

#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace tarvelin::shell::gtk {

class GtkShell;

// A web view for the window labelled `label`, loading `url` (application-relative).
WebKitWebView* make_web_view(GtkShell& shell, const std::string& label);

// The script that gives the page `window.__TARVELIN__`.
std::string bridge_script(const std::string& label);

} // namespace tarvelin::shell::gtk
