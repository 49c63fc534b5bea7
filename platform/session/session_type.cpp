/*
 * Decides from environment variables, read afresh at each call, with the forced choice ahead of
 * what the session looks like.
 */
#include "platform/session/session_type.h"

#include <cstdlib>
#include <string>

namespace kavlin {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    // Unset and empty come out alike; a std::string must not be built from null.
    return value ? value : "";
}

}  // namespace

bool waylandSessionChosen() {
    const std::string forced = environment("KAVLIN_SCREEN_CAPTURE");
    const bool waylandSession =
        !environment("WAYLAND_DISPLAY").empty() || environment("XDG_SESSION_TYPE") == "wayland";
    // Any other forced value, empty included, leaves the decision to the session.
    return forced == "portal" || (forced != "x11" && waylandSession);
}

}  // namespace kavlin
