// Moving content for the capture and recording benchmarks: a window over the
// whole screen, repainted RATE times per second (60 unless given) with a new
// background and a bar at a new place, and the frame counter as the colour of
// its top-left 64x16 corner. Each picture is drawn off screen and shown with
// one copy, as toolkits do, so that no capture can catch half of one.
//
//   bench_capture_animator [RATE]   (runs until killed)
#include <X11/Xlib.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>

int main(int argc, char** argv) {
    const long rate = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 60;
    if (rate < 1 || rate > 1000) return 2;
    ::Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;
    int screen = DefaultScreen(display);
    int width = DisplayWidth(display, screen);
    int height = DisplayHeight(display, screen);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    ::Window window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, CopyFromParent,
                                    InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    XMapWindow(display, window);
    GC gc = XCreateGC(display, window, 0, nullptr);
    Pixmap picture = XCreatePixmap(display, window, width, height, DefaultDepth(display, screen));

    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (uint32_t tick = 1;; ++tick) {
        XSetForeground(display, gc, (tick * 0x010203u) & 0x7F7F7F);
        XFillRectangle(display, picture, gc, 0, 0, width, height);
        XSetForeground(display, gc, 0xFFFFFF);
        XFillRectangle(display, picture, gc, static_cast<int>(tick * 8 % width), 0, 64, height);
        XSetForeground(display, gc, tick & 0xFFFFFF);
        XFillRectangle(display, picture, gc, 0, 0, 64, 16);
        XCopyArea(display, picture, window, gc, 0, 0, width, height, 0, 0);
        XSync(display, False);
        next.tv_nsec += 1000000000 / rate;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
}
