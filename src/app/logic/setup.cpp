#include "app/logic/setup.hpp"

namespace tarvelin::app {

// Stand-in until the tray and window behaviour are built.
Result<void> setup_app(shell::App&, const std::vector<std::string>&) { return {}; }

void on_second_instance(shell::App&, const std::vector<std::string>&, const std::string&) { }

} // namespace tarvelin::app
