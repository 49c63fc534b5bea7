// Captures the whole first display at 60 frames per second and prints how
// many frames came in SECONDS after the first one, and how many of them were
// new pictures. A new picture is told by the colour of the top-left corner,
// where bench_capture_animator paints its frame counter.
//
//   bench_capture SECONDS
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "dispatch/dispatch.h"
#include "platform/x11/x11_screen_capture.h"

namespace {

// Counts frames and changes of picture on the stream's queue while main waits for the first frame
// and later reads the totals. The totals are atomic because the two sides run at the same time.
class Counter : public kavlin::StreamOutput {
public:
    void sampleCaptured(kavlin::CaptureStream&, const kavlin::SampleBuffer& sample) override {
        const kavlin::ImageBuffer* image = sample.imageBuffer();
        // At four bytes a pixel, offset 32 is the ninth pixel of the ninth row, well inside the
        // animator's 64x16 counter patch.
        uint32_t corner = image->row(8)[32] | (image->row(8)[33] << 8) | (image->row(8)[34] << 16);
        // The first frame has nothing to be compared with. Corners 5, 5, 6 give three frames and
        // one distinct.
        if (frames > 0 && corner != lastCorner) ++distinct;
        lastCorner = corner;
        if (++frames == 1) first.signal();
    }
    dispatch::Semaphore first;
    std::atomic<long> frames{0};
    std::atomic<long> distinct{0};
    // Needs no atomic: only sampleCaptured touches it, and main passes a serial queue for the
    // frames.
    uint32_t lastCorner = 0;
};

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    kavlin::X11ScreenCaptureService service;
    dispatch::Semaphore answered;
    std::optional<kavlin::ShareableContent> content;
    service.getShareableContent(false, true, [&](auto c, auto error) {
        if (error) std::fprintf(stderr, "%s\n", error->message.c_str());
        content = std::move(c);
        answered.signal();
    });
    // The callback writes to locals of main by reference, so main must not go on before it has
    // answered.
    answered.wait();
    if (!content || content->displays.empty()) std::_Exit(1);

    const kavlin::Display& display = content->displays.front();
    kavlin::StreamConfiguration configuration;
    configuration.width = display.width;
    configuration.height = display.height;
    configuration.minimumFrameInterval = kavlin::MediaTime::make(1, 60);
    configuration.queueDepth = 8;
    configuration.showsCursor = false;
    auto stream = service.createStream(kavlin::ContentFilter::displayExcludingWindows(display, {}), configuration);
    auto counter = std::make_shared<Counter>();
    stream->addStreamOutput(counter, dispatch::SerialQueue::create("bench.frames"));

    // A failed start has to end the process, or the wait for a first frame would block forever.
    stream->startCapture([](std::optional<kavlin::Error> error) {
        if (error) {
            std::fprintf(stderr, "%s\n", error->message.c_str());
            std::_Exit(1);
        }
    });
    counter->first.wait();
    // Start-up is left out by subtracting these values: 1 frame now and 601 at the end print as
    // 600.
    long frames = counter->frames;
    long distinct = counter->distinct;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    std::string line = "frames " + std::to_string(counter->frames - frames) + " distinct " +
                       std::to_string(counter->distinct - distinct) + "\n";
    // Written directly because _Exit need not flush stdio buffers; it also skips the destructors
    // of the running stream and service.
    if (write(STDOUT_FILENO, line.data(), line.size()) < 0) std::_Exit(1);
    std::_Exit(0);
}
