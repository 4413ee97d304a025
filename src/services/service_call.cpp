#include "services/service_call.hpp"

namespace tarvelin::services {

// Stand-in until the services are wired: refuse every operation by name.
void handle_service_call(shell::App&, ServiceCall call)
{
    call.responder->reply_error("operation " + call.operation + " not allowed");
}

} // namespace tarvelin::services
