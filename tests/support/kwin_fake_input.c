/* Moves the pointer of a KWin session by DX DY through KDE's fake-input protocol, as a user's
 * mouse would, so that the compositor counts it as input. KWin offers the protocol to every
 * client only when started with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1.
 *
 *   tarvelin-kwin-fake-input DX DY      (the session's WAYLAND_DISPLAY and XDG_RUNTIME_DIR)
 */
#include "fake-input-client-protocol.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wayland-client.h>

static struct org_kde_kwin_fake_input* fake_input;

static void on_global(void* data, struct wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
{
    (void)data;
    (void)version;
    if (!fake_input && strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0)
        fake_input = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 1);
}

static void on_global_remove(void* data, struct wl_registry* registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = { on_global, on_global_remove };

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s DX DY\n", argv[0]);
        return 2;
    }
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "cannot connect to the Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    if (!fake_input) {
        fprintf(stderr, "the compositor offers no org_kde_kwin_fake_input\n");
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(fake_input, "tarvelin tests", "input for the idle-time test");
    org_kde_kwin_fake_input_pointer_motion(
        fake_input, wl_fixed_from_double(atof(argv[1])), wl_fixed_from_double(atof(argv[2])));
    /* The round trip returns once the compositor has taken the motion. */
    int ok = wl_display_roundtrip(display) >= 0;
    wl_display_disconnect(display);
    return ok ? 0 : 1;
}
