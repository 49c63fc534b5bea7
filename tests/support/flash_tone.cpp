// kavlin-test-flash-tone: a window that changes colour and a tone that starts
// at the same instant, for the microphone synchronisation test.
//
// A black window covers the top-left 400x300 of the screen; the sound goes to
// the null sink "micfeed", whose monitor is the microphone "roommic". Each
// line "flip" on standard input turns the window white (then black, ...) and
// at once starts 300 ms of a loud 1 kHz tone; "flipped" is printed after.
//
// Silence is written in small pieces whenever no tone plays, so the stream
// keeps running. The flip and the tone are both made on the player's thread:
// the silence already queued is flushed and the tone written at once, so the
// tone starts after the sink's own latency whatever was queued.
#include <X11/Xlib.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kChunk = 480;  // 10 ms
constexpr int kToneFrames = kRate * 3 / 10;

std::atomic<int> flipsRequested{0};
std::atomic<bool> running{true};

void write(pa_simple* stream, const std::vector<float>& samples) {
    int error = 0;
    if (pa_simple_write(stream, samples.data(), samples.size() * sizeof(float), &error) < 0) {
        std::fprintf(stderr, "flash-tone: %s\n", pa_strerror(error));
        std::_Exit(1);
    }
}

void play(pa_simple* stream, Display* display, Window window) {
    int screen = DefaultScreen(display);
    const unsigned long colours[] = {BlackPixel(display, screen), WhitePixel(display, screen)};
    std::vector<float> tone(kToneFrames);
    for (int i = 0; i < kToneFrames; ++i) tone[i] = 0.8f * static_cast<float>(std::sin(2 * M_PI * 1000 * i / kRate));
    const std::vector<float> silence(kChunk, 0.0f);
    int flipsDone = 0;
    while (running) {
        if (flipsRequested.load() > flipsDone) {
            ++flipsDone;
            XSetWindowBackground(display, window, colours[flipsDone % 2]);
            XClearWindow(display, window);
            XSync(display, False);
            pa_simple_flush(stream, nullptr);
            write(stream, tone);
            std::cout << "flipped" << std::endl;
        } else {
            write(stream, silence);
        }
    }
}

}  // namespace

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "flash-tone: cannot open DISPLAY\n");
        return 1;
    }
    int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(display, screen);
    attributes.override_redirect = True;
    Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, 400, 300, 0, CopyFromParent, InputOutput,
                                  CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
    XMapRaised(display, window);
    XSync(display, False);

    pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32NE, kRate, 1};
    pa_buffer_attr buffer{static_cast<uint32_t>(-1), static_cast<uint32_t>(pa_usec_to_bytes(40000, &sampleFormat)),
                          static_cast<uint32_t>(-1), static_cast<uint32_t>(pa_usec_to_bytes(10000, &sampleFormat)),
                          static_cast<uint32_t>(-1)};
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "kavlin-test-flash-tone", PA_STREAM_PLAYBACK, "micfeed", "tone",
                                      &sampleFormat, nullptr, &buffer, &error);
    if (!stream) {
        std::fprintf(stderr, "flash-tone: %s\n", pa_strerror(error));
        return 1;
    }
    std::thread player(play, stream, display, window);
    std::cout << "ready" << std::endl;
    for (std::string line; std::getline(std::cin, line);)
        if (line == "flip") ++flipsRequested;
    running = false;
    player.join();
    std::_Exit(0);
}
