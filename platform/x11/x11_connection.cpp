#include "platform/x11/x11_connection.h"

#include <X11/Xlib-xcb.h>
#include <X11/extensions/Xge.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "common/process_output.h"

namespace kavlin::x11 {

namespace {

// The error code of the last X error on this thread while a trap is set.
thread_local int trappedError = 0;
thread_local int trapDepth = 0;

int recordError(::Display* display, XErrorEvent* event) {
    if (trapDepth > 0) {
        trappedError = event->error_code;
        return 0;
    }
    // Requests whose failure may matter are trapped; one outside a trap is a
    // fault of ours, said once so that it is not lost, and the process goes
    // on as Xlib's default handler would not.
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) {
        char text[128] = "";
        XGetErrorText(display, event->error_code, text, sizeof text);
        sayOnStandardError(std::string("X error outside a checked request: ") + text + " (error " +
                           std::to_string(event->error_code) + ", request " + std::to_string(event->request_code) +
                           "." + std::to_string(event->minor_code) + "); later ones are not said");
    }
    return 0;
}

// Xlib's own handler prints the broken connection and exits; the process
// goes on without X instead, and each owner of a connection sees it lost.
int ignoreBrokenConnection(::Display*) { return 0; }

// libXext registers each connection in one process-wide table of the
// generic event extension the first time any of its extensions is used on
// it, creates that table unlocked when there is none and frees it when the
// last registered connection closes: two closes at once freed it twice,
// and a close beside a first use freed it under the other thread. So every
// connection is registered as soon as it is open, and registering and
// closing take turns; while a connection is open the table cannot go, and
// every other use of it only reads.
std::mutex& registrationLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

void installErrorHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Xlib 1.8 does this itself in XOpenDisplay; older ones need it
        // before the first connection for several threads to be safe.
        XInitThreads();
        XSetErrorHandler(recordError);
        XSetIOErrorHandler(ignoreBrokenConnection);
    });
}

std::unique_ptr<Connection> Connection::open() {
    installErrorHandler();
    ::Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    {
        std::lock_guard lock(registrationLock());
        int eventBase = 0;
        int errorBase = 0;
        XGEQueryExtension(display, &eventBase, &errorBase);
    }
    std::unique_ptr<Connection> connection(new Connection(display));
    // Returning from this handler is what keeps Xlib from calling exit().
    XSetIOErrorExitHandler(display, markLost, connection.get());
    return connection;
}

// Xlib takes the display's user lock (XLockDisplay) before it calls this,
// counting on exit() to follow. Released here, or every other thread that
// touches the connection afterwards would wait on it for ever.
void Connection::markLost(::Display* display, void* connection) {
    static_cast<Connection*>(connection)->lost_ = true;
    XUnlockDisplay(display);
}

Connection::~Connection() {
    std::lock_guard lock(registrationLock());
    XCloseDisplay(display_);
}

xcb_connection_t* Connection::xcb() const { return XGetXCBConnection(display_); }

std::string displayUnavailableMessage() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return "The X display cannot be opened: DISPLAY is not set";
    return std::string("The X display \"") + name + "\" cannot be opened";
}

ErrorTrap::ErrorTrap(::Display* display) : display_(display) {
    XSync(display_, False);
    ++trapDepth;
    outerError_ = trappedError;
    trappedError = 0;
}

// An enclosing trap sees the errors of this one as its own.
ErrorTrap::~ErrorTrap() {
    --trapDepth;
    if (trappedError == 0) trappedError = outerError_;
}

bool ErrorTrap::failed() {
    XSync(display_, False);
    return trappedError != 0;
}

}  // namespace kavlin::x11
