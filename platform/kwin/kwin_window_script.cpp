#include "platform/kwin/kwin_window_script.h"

namespace kavlin::kwin {

namespace {

// KWin 5 calls its windows clients, KWin 6 windows; the rest reads alike,
// but for two things. KWin 5 numbers the current virtual desktop and each
// window's, KWin 6 gives desktop objects and each window a list of them.
// KWin 6 tells no X client's window id, only the window of an id: there the
// X clients' ids (X_WINDOWS) are looked up, once, and only there, since the
// same lookup ends KWin 5.27 (which tells each X client's id).
constexpr const char* kBody = R"JS(
(function () {
    var kwin6 = typeof workspace.windowList === "function";
    var list = kwin6 ? workspace.windowList() : workspace.clientList();
    var current = workspace.currentDesktop;
    var xWindows = null;
    function xWindowOf(w) {
        if (!kwin6 || w.windowId !== undefined) return w.windowId || 0;
        if (xWindows === null) {
            xWindows = {};
            for (var j = 0; j < X_WINDOWS.length; ++j) {
                var client = workspace.getClient(X_WINDOWS[j]);
                if (client) xWindows[String(client.internalId)] = X_WINDOWS[j];
            }
        }
        return xWindows[String(w.internalId)] || 0;
    }
    var windows = [];
    function rect(r) { return r ? {x: r.x, y: r.y, width: r.width, height: r.height} : null; }
    for (var i = 0; i < list.length; ++i) {
        var w = list[i];
        var onDesktop = w.onAllDesktops || (typeof current === "number" ? w.desktop === current
                                            : Array.prototype.indexOf.call(w.desktops, current) >= 0);
        windows.push({
            caption: String(w.caption || ""),
            resourceClass: String(w.resourceClass || ""),
            pid: w.pid || 0,
            internalId: String(w.internalId),
            windowId: xWindowOf(w),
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
                         const std::string& method, const std::vector<uint32_t>& xWindows) {
    std::string ids;
    for (uint32_t id : xWindows) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
    return "var SERVICE = \"" + service + "\", PATH = \"" + path + "\", INTERFACE = \"" + interface +
           "\", METHOD = \"" + method + "\", X_WINDOWS = [" + ids + "];" + kBody;
}

}  // namespace kavlin::kwin
