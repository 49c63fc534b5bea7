// A small X client of the tests' own: plain windows whose background colours
// the server paints by itself, so that known colours stand at known places
// without any drawing code or event handling. It uses its own connection, so
// the server sees it as a separate client.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kavlin::test {

class X11TestClient {
public:
    X11TestClient() : display_(XOpenDisplay(nullptr)) {
        if (!display_) throw std::runtime_error("the test X client cannot open DISPLAY");
        root_ = DefaultRootWindow(display_);
    }
    ~X11TestClient() { XCloseDisplay(display_); }
    X11TestClient(const X11TestClient&) = delete;
    X11TestClient& operator=(const X11TestClient&) = delete;

    ::Display* display() const { return display_; }
    ::Window root() const { return root_; }

    // A mapped window filled with `rgb` (0xRRGGBB on a 24-bit display), named
    // and tagged with our process id as toolkits do.
    ::Window createWindow(int x, int y, int width, int height, uint32_t rgb, const std::string& name = "test window",
                          ::Window parent = 0, bool overrideRedirect = false) {
        XSetWindowAttributes attributes{};
        attributes.background_pixel = rgb;
        attributes.override_redirect = overrideRedirect;
        ::Window window = XCreateWindow(display_, parent ? parent : root_, x, y, width, height, 0, CopyFromParent,
                                        InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
        setText(window, "_NET_WM_NAME", name);
        XStoreName(display_, window, name.c_str());
        long pid = getpid();
        XChangeProperty(display_, window, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pid), 1);
        XMapWindow(display_, window);
        XSync(display_, False);
        return window;
    }

    void setText(::Window window, const char* property, const std::string& text) {
        XChangeProperty(display_, window, atom(property), atom("UTF8_STRING"), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        XSync(display_, False);
    }

    void setAtoms(::Window window, const char* property, const std::vector<const char*>& names) {
        std::vector<long> atoms;
        for (const char* name : names) atoms.push_back(static_cast<long>(atom(name)));
        XChangeProperty(display_, window, atom(property), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
        XSync(display_, False);
    }

    // What a window manager sets on the clients it manages and on the root.
    void markManaged(::Window window) {
        long state[2] = {NormalState, 0};
        XChangeProperty(display_, window, atom("WM_STATE"), atom("WM_STATE"), 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(state), 2);
        XSync(display_, False);
    }
    void setClientStacking(const std::vector<::Window>& bottomToTop) {
        std::vector<long> ids(bottomToTop.begin(), bottomToTop.end());
        XChangeProperty(display_, root_, atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(ids.data()), static_cast<int>(ids.size()));
        XSync(display_, False);
    }
    void clearClientStacking() {
        XDeleteProperty(display_, root_, atom("_NET_CLIENT_LIST_STACKING"));
        XSync(display_, False);
    }

    void move(::Window window, int x, int y) {
        XMoveWindow(display_, window, x, y);
        XSync(display_, False);
    }
    void moveResize(::Window window, int x, int y, int width, int height) {
        XMoveResizeWindow(display_, window, x, y, width, height);
        XSync(display_, False);
    }
    void raise(::Window window) {
        XRaiseWindow(display_, window);
        XSync(display_, False);
    }
    void fill(::Window window, uint32_t rgb) {
        XSetWindowBackground(display_, window, rgb);
        XClearWindow(display_, window);
        XSync(display_, False);
    }
    void unmap(::Window window) {
        XUnmapWindow(display_, window);
        XSync(display_, False);
    }
    void destroy(::Window window) {
        XDestroyWindow(display_, window);
        XSync(display_, False);
    }

    Atom atom(const char* name) { return XInternAtom(display_, name, False); }

private:
    ::Display* display_;
    ::Window root_;
};

}  // namespace kavlin::test
