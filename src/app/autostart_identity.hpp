#pragma once

// What the program's start-up entry is called and what it runs with.

#include "app/run.hpp"
#include "config/app_config.hpp"
#include "platform/autostart.hpp"

namespace tarvelin::app {

inline constexpr platform::AutostartIdentity AUTOSTART_IDENTITY { config::IDENTIFIER, config::PRODUCT_NAME,
    config::MAIN_WINDOW_TITLE, AUTOSTART_ARG };

} // namespace tarvelin::app
