/*
 * Builds the services of the running user; if the data folder cannot be found, the store stays
 * null with the reason kept, and the URL launcher is still created.
 */
#include "services/services.hpp"

#include "config/app_config.hpp"

namespace tarvelin::services {

std::shared_ptr<Services> make_system_services()
{
    auto services = std::make_shared<Services>();
    if (auto folder = application_data_folder(config::IDENTIFIER))
        services->store = std::make_shared<StoreService>(*folder);
    else
        services->store_unavailable = folder.error().message;
    services->url_launcher = make_system_url_launcher();
    return services;
}

} // namespace tarvelin::services
