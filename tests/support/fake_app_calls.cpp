// FakeApp's page calls, apart from the rest of the fakes: the page-call table reaches the
// store and the updater, which the Windows test build leaves out.

#include "support/fake_shell.hpp"

#include "app/page_calls.hpp"
#include "config/grants.hpp"

namespace tarvelin::testing {

std::shared_ptr<FakeResponder> FakeApp::call(std::string name, shell::Json args)
{
    auto responder = std::make_shared<FakeResponder>();
    app::handle_page_call(
        app, { std::move(name), std::move(args), "main", std::string(config::LOCAL_ORIGIN), responder });
    return responder;
}

} // namespace tarvelin::testing
