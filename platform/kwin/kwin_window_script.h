// The script that KWin runs for us: KWin tells its windows to no ordinary
// D-Bus caller, only to a script loaded into it, which hands them back to
// this program over D-Bus as one JSON text (see kwin_window_report.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kavlin::kwin {

// The script's text: it calls `method` with the windows' JSON text on
// `interface` at `path` of the bus name `service`. The names are D-Bus
// names, which need no quoting in JavaScript. `xWindows` are the X clients'
// window ids, for a KWin that tells them only that way.
std::string windowScript(const std::string& service, const std::string& path, const std::string& interface,
                         const std::string& method, const std::vector<uint32_t>& xWindows);

}  // namespace kavlin::kwin
