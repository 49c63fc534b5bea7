#include "platform/kwin/kwin_window_script.h"

namespace kavlin::kwin {

namespace {

// KWin 5 calls its windows clients, KWin 6 windows; the rest reads alike.
// A window's place on the virtual desktops is a number in KWin 5 and a list
// in KWin 6.
constexpr const char* kBody = R"JS(
(function () {
    var list = typeof workspace.windowList === "function" ? workspace.windowList() : workspace.clientList();
    var current = workspace.currentDesktop;
    var windows = [];
    function rect(r) { return r ? {x: r.x, y: r.y, width: r.width, height: r.height} : null; }
    for (var i = 0; i < list.length; ++i) {
        var w = list[i];
        var onDesktop = w.onAllDesktops ||
            (Array.isArray(w.desktops) && w.desktops.length ? w.desktops.indexOf(current) >= 0 : w.desktop === current);
        windows.push({
            caption: String(w.caption || ""),
            resourceClass: String(w.resourceClass || ""),
            pid: w.pid || 0,
            internalId: String(w.internalId),
            windowId: w.windowId || 0,
            frame: rect(w.frameGeometry),
            buffer: rect(w.bufferGeometry),
            noBorder: !!w.noBorder,
            stackingOrder: w.stackingOrder || 0,
            active: !!w.active,
            ordinary: !!(w.normalWindow || w.dialog),
            shown: !w.minimized && !w.hidden && onDesktop
        });
    }
    callDBus(SERVICE, PATH, INTERFACE, METHOD, JSON.stringify(windows));
})();
)JS";

}  // namespace

std::string windowScript(const std::string& service, const std::string& path, const std::string& interface,
                         const std::string& method) {
    return "var SERVICE = \"" + service + "\", PATH = \"" + path + "\", INTERFACE = \"" + interface +
           "\", METHOD = \"" + method + "\";" + kBody;
}

}  // namespace kavlin::kwin
