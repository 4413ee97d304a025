#pragma once

// Service operations that pages call over the bridge, named "service|operation"
// (e.g. "store|load"). The bridge hands every such call here; admission by the grant
// table happens here, before any service runs.

#include "shell/shell.hpp"

#include <string>

namespace tarvelin::services {

struct ServiceCall {
    std::string operation;    // "store|load"
    shell::Json args = shell::Json::object();
    std::string window_label; // label of the requesting window
    std::string origin;       // origin of the requesting page, e.g. "tarvelin://app"
    std::shared_ptr<shell::Responder> responder;
};

// Answers the call (at once or later, from any thread).
void handle_service_call(shell::App& app, ServiceCall call);

} // namespace tarvelin::services
