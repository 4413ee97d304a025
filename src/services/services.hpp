#pragma once

// The shell's services that pages reach through service operations. One `Services` value
// serves every window; register it as state to give the services other parts (tests do),
// or leave it out and the services of the running user's environment are used.

#include "services/store.hpp"
#include "services/url_launcher.hpp"

#include <memory>
#include <string>

namespace tarvelin::services {

struct Services {
    std::shared_ptr<StoreService> store; // null when there is no data folder
    std::string store_unavailable;       // why there is no store
    std::shared_ptr<UrlLauncher> url_launcher;
};

// The store in the per-user application-data folder of the configured identifier, and the
// system's URL launcher.
std::shared_ptr<Services> make_system_services();

} // namespace tarvelin::services
