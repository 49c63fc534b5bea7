// The input recorder's platform on X11: RECORD tap, XFixes and Xcursor
// cursors, XQueryPointer.
#pragma once

#include "contracts/input/input_platform.h"

namespace kavlin {

InputPlatform makeX11InputPlatform();

}  // namespace kavlin
