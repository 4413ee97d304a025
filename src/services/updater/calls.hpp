#pragma once

// The updater's service operations as pages call them:
//   "updater|check" {}                                  -> null, or {"rid", "version",
//       "currentVersion", "date", "body"} (date and body null when the manifest has none)
//   "updater|download_and_install" {"rid", "channel"}  -> progress events on the page's
//       channel; once the installer has started the program ends with exit code 0, so a
//       reply comes only with a failure (or null where an installer returns)
//   "channel|fetch" {"id"}                              -> see ChannelHub

#include "services/service_call.hpp"

namespace tarvelin::services::updater {

void handle_check(shell::App& app, ServiceCall& call);
void handle_download_and_install(shell::App& app, ServiceCall& call);
void handle_channel_fetch(shell::App& app, ServiceCall& call);

} // namespace tarvelin::services::updater
