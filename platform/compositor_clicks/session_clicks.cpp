// Which desktops have a part of this project inside their compositor, and
// what the person recording does to turn it on.
#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/compositor_clicks/clicks_interface.h"
#include "platform/compositor_clicks/compositor_clicks.h"

namespace kavlin::compositor_clicks {

namespace {

enum class Desktop { gnome, kde, other };

// XDG_CURRENT_DESKTOP is a list: "ubuntu:GNOME", "KDE".
Desktop sessionDesktop() {
    const char* value = std::getenv("XDG_CURRENT_DESKTOP");
    std::istringstream names(value ? value : "");
    for (std::string name; std::getline(names, name, ':');) {
        if (name == "GNOME") return Desktop::gnome;
        if (name == "KDE") return Desktop::kde;
    }
    return Desktop::other;
}

// GNOME Shell finds a newly installed extension only when it starts, and
// runs one only once it is enabled.
std::string gnomeHowTo() {
    return std::string("turn on the GNOME Shell extension with `gnome-extensions enable ") + kGnomeExtensionUuid +
           "` (it comes with the package kavlin-capture-helpers; once that is installed, log out and in again "
           "before enabling it)";
}

std::string kdeHowTo() {
    return "turn on the KWin effect \"Kavlin clicks\" in System Settings, Desktop Effects (it comes with the "
           "package kavlin-capture-helpers)";
}

}  // namespace

Answer watchSessionClicks(Handler handler) {
    Desktop desktop = sessionDesktop();
    if (desktop == Desktop::other) return {};
    if (std::unique_ptr<Watch> watch = watchBusClicks(std::move(handler))) return {std::move(watch), std::nullopt};
    return {nullptr, desktop == Desktop::gnome ? gnomeHowTo() : kdeHowTo()};
}

}  // namespace kavlin::compositor_clicks
