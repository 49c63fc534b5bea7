// Moves and presses KWin's pointer for the KDE tests, through KWin's fake
// input protocol (org_kde_kwin_fake_input), which KWin grants to any client
// when it runs with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1. Reads one command a
// line on standard input and answers "ok" once KWin has handled it (after a
// round trip), or "error: ..." and exits 1:
//
//   move X Y        the pointer to X,Y in the compositor's logical pixels
//   press BUTTON    an evdev button code (272 left, 273 right) down
//   release BUTTON  and up
//   click BUTTON    down and up at once, in one message to KWin
//   key CODE        an evdev key code pressed and released
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "fake-input-client-protocol.h"

namespace {

constexpr uint32_t kFakeInputVersion = 4;  // keys came with version 4

struct Globals {
    org_kde_kwin_fake_input* fakeInput = nullptr;
    uint32_t version = 0;
};

void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    auto* globals = static_cast<Globals*>(data);
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0) {
        globals->version = version < kFakeInputVersion ? version : kFakeInputVersion;
        globals->fakeInput = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, globals->version));
    }
}

void onGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {onGlobal, onGlobalRemove};

int fail(const std::string& message) {
    std::cout << "error: " << message << std::endl;
    return 1;
}

}  // namespace

int main() {
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) return fail("cannot connect to the Wayland display");
    Globals globals;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &globals);
    if (wl_display_roundtrip(display) < 0) return fail("the compositor did not answer");
    if (globals.fakeInput == nullptr) return fail("the compositor offers no org_kde_kwin_fake_input");
    if (globals.version < kFakeInputVersion) return fail("the compositor's fake input is older than version 4");
    org_kde_kwin_fake_input_authenticate(globals.fakeInput, "kavlin tests", "drives the pointer of a test session");

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "move") {
            double x = 0, y = 0;
            if (!(words >> x >> y)) return fail("move needs X and Y");
            org_kde_kwin_fake_input_pointer_motion_absolute(globals.fakeInput, wl_fixed_from_double(x),
                                                            wl_fixed_from_double(y));
        } else if (command == "press" || command == "release") {
            uint32_t button = 0;
            if (!(words >> button)) return fail(command + " needs a button code");
            org_kde_kwin_fake_input_button(globals.fakeInput, button,
                                           command == "press" ? WL_POINTER_BUTTON_STATE_PRESSED
                                                              : WL_POINTER_BUTTON_STATE_RELEASED);
        } else if (command == "click") {
            uint32_t button = 0;
            if (!(words >> button)) return fail("click needs a button code");
            org_kde_kwin_fake_input_button(globals.fakeInput, button, WL_POINTER_BUTTON_STATE_PRESSED);
            org_kde_kwin_fake_input_button(globals.fakeInput, button, WL_POINTER_BUTTON_STATE_RELEASED);
        } else if (command == "key") {
            uint32_t key = 0;
            if (!(words >> key)) return fail("key needs a key code");
            org_kde_kwin_fake_input_keyboard_key(globals.fakeInput, key, WL_KEYBOARD_KEY_STATE_PRESSED);
            org_kde_kwin_fake_input_keyboard_key(globals.fakeInput, key, WL_KEYBOARD_KEY_STATE_RELEASED);
        } else {
            return fail("unknown command: " + line);
        }
        if (wl_display_roundtrip(display) < 0) return fail("the compositor went away");
        std::cout << "ok" << std::endl;
    }
    wl_display_disconnect(display);
    return 0;
}
