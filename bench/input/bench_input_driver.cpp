// Moves the pointer through XTest at a fixed rate, each motion one point
// along a zigzag so that no two in a row share a position, and waits for the
// server after each one, as a client does that reads its replies.
//   bench_input_driver RATE SECONDS
// Prints the number of motions sent and the seconds it took.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_input_driver RATE SECONDS\n");
        return 2;
    }
    long rate = std::atol(argv[1]);
    double seconds = std::atof(argv[2]);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "bench_input_driver: no X display\n");
        return 1;
    }
    int width = DisplayWidth(display, DefaultScreen(display));
    long total = static_cast<long>(rate * seconds);
    long step = 1'000'000'000L / rate;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (long i = 0; i < total; ++i) {
        long offset = step * i;
        timespec due{start.tv_sec + (start.tv_nsec + offset) / 1'000'000'000L,
                     (start.tv_nsec + offset) % 1'000'000'000L};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
        // Back and forth across the screen one point at a time, one row
        // further down on each pass.
        long span = width - 200;
        long pass = i / span;
        long along = i % span;
        int x = static_cast<int>(100 + (pass % 2 ? span - 1 - along : along));
        int y = static_cast<int>(100 + pass % 800);
        XTestFakeMotionEvent(display, -1, x, y, 0);
        XSync(display, False);
    }
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    std::printf("%ld %.3f\n", total,
                static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9);
    XCloseDisplay(display);
    return 0;
}
