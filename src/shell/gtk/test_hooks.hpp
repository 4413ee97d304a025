#pragma once

namespace tarvelin::shell::gtk {

class GtkShell;

// Test builds only (TARVELIN_TEST_HOOKS): a control socket at $TARVELIN_TEST_CONTROL_SOCKET
// through which integration tests run script in a window's page and drive windows.
// Elsewhere this does nothing.
void start_test_hooks(GtkShell& shell);

} // namespace tarvelin::shell::gtk
