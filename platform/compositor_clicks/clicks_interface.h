// The session-bus interface through which this project's part inside the
// compositor (the GNOME Shell extension, the KWin effect) tells a watcher of
// every button press and release: one definition for the client and its
// tests.
#pragma once

#include <cstdint>

namespace kavlin::compositor_clicks {

inline constexpr char kBusName[] = "org.kavlin.Clicks";
inline constexpr char kObjectPath[] = "/org/kavlin/Clicks";
inline constexpr char kInterface[] = "org.kavlin.Clicks";
// Watch() -> (u version): from then on the caller gets every Button signal,
// addressed to it alone, until it calls Unwatch() or leaves the bus.
inline constexpr char kWatch[] = "Watch";
inline constexpr char kUnwatch[] = "Unwatch";
inline constexpr uint32_t kVersion = 1;
// Button(u button, b pressed, d x, d y, t time): the X button number, press
// or release, the position in the compositor's global logical coordinates
// and the event's moment in microseconds of CLOCK_MONOTONIC.
inline constexpr char kButton[] = "Button";
inline constexpr char kButtonSignature[] = "(ubddt)";

// The GNOME Shell extension that serves the interface on GNOME (its UUID is
// the build's).
inline constexpr char kGnomeExtensionUuid[] = KAVLIN_GNOME_EXTENSION_UUID;

}  // namespace kavlin::compositor_clicks
