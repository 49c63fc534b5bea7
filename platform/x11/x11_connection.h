// One Xlib connection of our own, opened on $DISPLAY, with the lock that
// makes it usable from several threads, and a way to notice the X errors of a
// few requests instead of letting Xlib end the process. The same connection
// is also reachable through XCB, for requests sent in batches. When the X
// server goes away the connection is marked lost instead of ending the
// process: every later request on it fails at once.
#pragma once

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace kavlin::x11 {

class Connection {
public:
    // Nothing when the X display cannot be opened.
    static std::unique_ptr<Connection> open();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    ::Display* display() const { return display_; }
    // Requests sent here keep their order with Xlib's; a request with a reply
    // returns its error with the reply, never through Xlib's error handler.
    xcb_connection_t* xcb() const;
    ::Window root() const { return DefaultRootWindow(display_); }
    // Every use of display() from more than one thread happens under it.
    std::mutex& mutex() { return mutex_; }
    // True once Xlib has found the connection broken (the server died or
    // closed it); its descriptor then stays readable for ever, so nothing
    // may wait on it any more.
    bool lost() const { return lost_.load(); }

private:
    explicit Connection(::Display* display) : display_(display) {}
    static void markLost(::Display* display, void* connection);

    ::Display* display_;
    std::mutex mutex_;
    std::atomic<bool> lost_{false};
};

// The description of the error when $DISPLAY cannot be opened.
std::string displayUnavailableMessage();

// Catches the X errors raised by the requests made on this thread between its
// creation and failed(). Xlib reports errors to one process-wide handler; ours
// records them per thread, which is exact because each connection is used by
// one thread at a time.
class ErrorTrap {
public:
    explicit ErrorTrap(::Display* display);
    ~ErrorTrap();
    // Waits for the server to have handled every request made so far.
    bool failed();

private:
    ::Display* display_;
    int outerError_ = 0;
};

// Installs the handlers that keep X errors from ending the process and a
// broken connection from being reported on stderr. Opening a Connection does
// it; code that opens displays itself calls it first.
void installErrorHandler();

}  // namespace kavlin::x11
