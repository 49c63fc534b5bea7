// Reading window properties: the few shapes the window list needs.
#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <vector>

namespace kavlin::x11 {

// The atom of `name`, created when the server does not know it yet.
Atom atom(::Display* display, const char* name);

// A 32-bit CARDINAL property (such as _NET_WM_PID).
std::optional<unsigned long> cardinalProperty(::Display* display, ::Window window, const char* name);
// A list of WINDOW or ATOM values.
std::vector<unsigned long> listProperty(::Display* display, ::Window window, const char* name, Atom type);
// A UTF8_STRING property, or a STRING one read as Latin-1 and turned into
// UTF-8.
std::optional<std::string> textProperty(::Display* display, ::Window window, const char* name);
bool hasProperty(::Display* display, ::Window window, const char* name);

}  // namespace kavlin::x11
