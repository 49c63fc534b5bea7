// Encodes the same synthetic 1920x1080 frames at 60 fps timing through our
// movie writer and through `ffmpeg -f rawvideo ... -c:v libx264`, one after
// the other, and prints CPU seconds, wall seconds and the frames each could
// not take in time. Paced: frames come at 60 per second, as from capture; a
// frame our input refuses, or one the ffmpeg pipe takes a frame interval
// late, would be lost. Flat out: frames come as fast as each takes them.
//
// Each round runs both, one after the other; the summary gives the medians,
// which a busy machine disturbs less than single runs.
//
//   bench_writer DIR [FRAMES] [ROUNDS]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/dispatch.h"
#include "platform/ffmpeg/ffmpeg_movie_writing.h"
#include "contracts/media/host_clock.h"

namespace {

using Clock = std::chrono::steady_clock;
using Frames = std::vector<std::shared_ptr<kavlin::ImageBuffer>>;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kRate = 60;
// The bit rate the recorder asks for at this size: four bits per pixel.
constexpr int64_t kBitRate = int64_t{kWidth} * kHeight * 4;
// Must match the preset of the movie writer's real-time inputs.
constexpr const char* kPreset = "ultrafast";
// Distinct pictures, repeated; one second of them.
constexpr int kDistinct = 60;

// What one run of either encoder cost. lost is counted in paced runs and stays 0 flat out; bytes
// is -1 if the file cannot be read with stat.
struct Result {
    double cpu = 0;
    double wall = 0;
    int lost = 0;
    long bytes = 0;
};

double seconds(timeval t) { return t.tv_sec + t.tv_usec / 1e6; }

// User and system time of all threads of this process so far, encoder threads included. runOurs
// takes the difference of two readings.
double cpuOfSelf() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long sizeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

// Writes one opaque pixel in BGRA byte order. The coordinates are not checked, so callers must
// stay inside the image.
void put(kavlin::ImageBuffer& image, int x, int y, uint8_t b, uint8_t g, uint8_t r) {
    uint8_t* pixel = image.row(y) + x * 4;
    pixel[0] = b;
    pixel[1] = g;
    pixel[2] = r;
    pixel[3] = 255;
}

// A desktop: a gradient, two still windows of text, a window whose text
// scrolls and a picture that slides across.
Frames makeFrames() {
    kavlin::ImageBuffer base;
    base.width = kWidth;
    base.height = kHeight;
    base.bytesPerRow = kWidth * 4;
    base.pixels.resize(static_cast<size_t>(base.bytesPerRow) * kHeight);
    // The largest values are 1919 / 8 = 239 and 60 + 1079 / 8 = 194, so neither channel wraps.
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) put(base, x, y, uint8_t(x / 8), uint8_t(60 + y / 8), uint8_t(90));
    auto text = [](int column, int line) { return ((column * 7919 + line * 104729) >> 3) % 5 < 3; };
    // Draws text as a grid of cells 7 wide and 14 high, with ink in at most the first 5 columns
    // and 10 rows of each, which leaves gaps between letters and lines. Every twelfth column stays
    // blank. scroll moves the text up by that many pixels while the window stays put.
    auto window = [&](kavlin::ImageBuffer& image, int left, int top, int width, int height, int scroll) {
        for (int y = top; y < top + height; ++y) {
            for (int x = left; x < left + width; ++x) {
                int line = (y - top + scroll) / 14, column = (x - left) / 7;
                bool ink =
                    (y - top + scroll) % 14 < 10 && (x - left) % 7 < 5 && text(column, line) && column % 12 != 11;
                ink ? put(image, x, y, 30, 30, 30) : put(image, x, y, 245, 245, 240);
            }
        }
    };
    window(base, 80, 60, 700, 500, 0);
    window(base, 1200, 600, 640, 400, 37);

    Frames frames;
    for (int k = 0; k < kDistinct; ++k) {
        // Starts from a copy of the still desktop, so only the scrolling window and the sliding
        // picture differ between frames.
        auto frame = std::make_shared<kavlin::ImageBuffer>(base);
        window(*frame, 820, 120, 600, 420, k * 3);
        for (int y = 700; y < 900; ++y)
            for (int x = 0; x < 240; ++x)
                put(*frame, (x + k * 24) % kWidth, y, uint8_t(x), uint8_t(y - 700), uint8_t(200 - x / 2));
        frames.push_back(frame);
    }
    return frames;
}

// Runs the frames through the movie writer inside this process. CPU time is therefore a difference
// of readings around the run, and wall time reaches to the end of finishing, not just to the last
// append.
Result runOurs(const Frames& frames, int count, bool paced, const std::string& path) {
    kavlin::FfmpegMovieWriting writing;
    kavlin::Error error;
    auto writer = writing.createWriter(path, kavlin::FileType::QuickTimeMovie, error);
    if (!writer) {
        std::fprintf(stderr, "%s\n", error.message.c_str());
        std::_Exit(1);
    }
    kavlin::VideoOutputSettings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.averageBitRate = kBitRate;
    auto input = writer->createInput(kavlin::MediaType::Video, settings);
    input->setExpectsMediaDataInRealTime(true);
    writer->addInput(input);

    Result result;
    double cpuBefore = cpuOfSelf();
    writer->startWriting();
    // Capture starts delivering once the writer has started.
    Clock::time_point begin = Clock::now();
    kavlin::MediaTime start = kavlin::MonotonicClock().hostTime();
    writer->startSession(start);
    for (int i = 0; i < count; ++i) {
        kavlin::MediaTime time = start + kavlin::MediaTime::make(i, kRate);
        auto sample = kavlin::SampleBuffer::picture(frames[i % frames.size()],
                                                    {kavlin::MediaTime::invalid(), time, kavlin::MediaTime::invalid()});
        if (paced) {
            // Each due time is counted from begin, not from the frame before, so rounding and late
            // wake-ups do not add up: frame 1 is due at 16,666 microseconds and frame 60 at
            // exactly 1,000,000.
            std::this_thread::sleep_until(begin + std::chrono::microseconds(i * 1'000'000LL / kRate));
            // A refused frame is not tried again, as a live capture could not wait. The short
            // circuit keeps append from being called on an input that is not ready.
            if (!input->isReadyForMoreMediaData() || !input->append(sample)) ++result.lost;
        } else {
            while (!input->isReadyForMoreMediaData()) std::this_thread::sleep_for(std::chrono::microseconds(200));
            input->append(sample);
        }
    }
    writer->endSession(start + kavlin::MediaTime::make(count, kRate));
    input->markAsFinished();
    dispatch::Semaphore finished;
    writer->finishWriting([&] { finished.signal(); });
    finished.wait();
    result.wall = std::chrono::duration<double>(Clock::now() - begin).count();
    result.cpu = cpuOfSelf() - cpuBefore;
    if (writer->status() != kavlin::WriterStatus::Completed) {
        std::fprintf(stderr, "our writer failed: %s\n", writer->error()->message.c_str());
        std::_Exit(1);
    }
    result.bytes = sizeOf(path);
    return result;
}

// Runs the same frames through an ffmpeg child process that reads raw BGRA from its standard
// input. Writes block when the pipe is full, so the child sets the speed and no frame is skipped.
Result runPeer(const Frames& frames, int count, bool paced, const std::string& path) {
    int pipeEnds[2];
    // Close-on-exec keeps the write end out of the child. If ffmpeg held a copy of it, it would
    // never see the end of its own input. The duplicate made on descriptor 0 does not carry the
    // flag.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) std::_Exit(1);
    // Asks for 1 MiB. A frame is 8,294,400 bytes, so one still takes about eight fillings of the
    // pipe.
    fcntl(pipeEnds[1], F_SETPIPE_SZ, 1 << 20);
    std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    std::string rate = std::to_string(kRate);
    std::string bitRate = std::to_string(kBitRate);
    std::vector<std::string> arguments = {
        "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f",     "rawvideo", "-pix_fmt", "bgra",
        "-s",     size,       "-r",           rate,        "-i",    "pipe:0", "-c:v",     "libx264",  "-preset",
        kPreset,  "-pix_fmt", "yuv420p",      "-b:v",      bitRate, "-y",     path};
    std::vector<char*> argv;
    // These pointers lead into the strings of arguments, which must stay unchanged until the
    // spawn.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], 0);

    Result result;
    Clock::time_point begin = Clock::now();
    pid_t child;
    if (posix_spawnp(&child, "ffmpeg", &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start ffmpeg\n");
        std::_Exit(1);
    }
    // With the parent's copy closed, a write fails once ffmpeg is gone instead of blocking on a
    // full pipe.
    close(pipeEnds[0]);
    const size_t frameBytes = static_cast<size_t>(kWidth) * kHeight * 4;
    for (int i = 0; i < count; ++i) {
        // The pace starts once ffmpeg has started and taken the first frame.
        if (i == 1) begin = Clock::now() - std::chrono::microseconds(1'000'000 / kRate);
        Clock::time_point due = begin + std::chrono::microseconds(i * 1'000'000LL / kRate);
        if (paced) std::this_thread::sleep_until(due);
        const uint8_t* bytes = frames[i % frames.size()]->pixels.data();
        for (size_t done = 0; done < frameBytes;) {
            // A write to a pipe may take only part of the data, so the loop goes on from where it
            // stopped.
            ssize_t n = write(pipeEnds[1], bytes + done, frameBytes - done);
            if (n <= 0) {
                std::fprintf(stderr, "ffmpeg stopped reading\n");
                std::_Exit(1);
            }
            done += static_cast<size_t>(n);
        }
        // A late frame has still been written in full; it is only counted. Frame 0 is exempt
        // because it waits for ffmpeg to start.
        if (paced && i > 0 && Clock::now() > due + std::chrono::microseconds(1'000'000 / kRate)) ++result.lost;
    }
    // Closing the pipe is what tells ffmpeg that the input is over. It must come before the wait,
    // or both processes would wait for each other.
    close(pipeEnds[1]);
    int status = 0;
    rusage usage{};
    // Gives the usage of this child alone, whereas RUSAGE_CHILDREN would add up all earlier
    // rounds.
    wait4(child, &status, 0, &usage);
    result.wall = std::chrono::duration<double>(Clock::now() - begin).count();
    result.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "ffmpeg failed\n");
        std::_Exit(1);
    }
    result.bytes = sizeOf(path);
    return result;
}

// The ratio column stays blank without a peer. The bit rate divides by the playing time, not the
// wall time: 600 frames last 10 s, so 5,000,000 bytes are 4.0 Mbit/s.
void report(const char* mode, const char* who, int count, const Result& result, const Result* peer) {
    char ratio[32] = "";
    if (peer) std::snprintf(ratio, sizeof ratio, "%.2f", result.cpu / peer->cpu);
    std::printf("%-9s %-7s %6d %8.2f %8.2f %6d %9.2f %8.1f %9s\n", mode, who, count, result.cpu, result.wall,
                result.lost, count / result.wall, result.bytes * 8.0 / (count / double(kRate)) / 1e6, ratio);
}

// Sorts its own copy. Of an even number of values it takes the upper middle one, the third of
// four. The list must not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

// Runs all paced rounds first, then all flat-out ones, on one shared set of frames that is built
// before timing starts.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_writer DIR [FRAMES]\n");
        return 2;
    }
    // Without this, a write to an ffmpeg that has exited would kill the benchmark; now write
    // returns an error and runPeer can report it.
    signal(SIGPIPE, SIG_IGN);
    std::string dir = argv[1];
    int count = argc > 2 ? std::atoi(argv[2]) : 600;
    // At least one round, since median needs a value.
    int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
    Frames frames = makeFrames();

    std::printf("%d frames of %dx%d at %d fps, libx264 preset %s, %lld bit/s\n", count, kWidth, kHeight, kRate, kPreset,
                static_cast<long long>(kBitRate));
    std::printf("%-9s %-7s %6s %8s %8s %6s %9s %8s %9s\n", "mode", "who", "frames", "cpu_s", "wall_s", "lost", "fps",
                "Mbit/s", "cpu/peer");
    for (bool paced : {true, false}) {
        const char* mode = paced ? "paced" : "flat-out";
        std::vector<double> ourCpu, peerCpu, ourLost, peerLost, ratios;
        for (int round = 0; round < rounds; ++round) {
            std::string suffix = std::to_string(round) + (paced ? "-paced.mov" : "-flat.mov");
            Result ours = runOurs(frames, count, paced, dir + "/kavlin" + suffix);
            Result peer = runPeer(frames, count, paced, dir + "/ffmpeg" + suffix);
            report(mode, "kavlin", count, ours, &peer);
            report(mode, "ffmpeg", count, peer, nullptr);
            std::fflush(stdout);
            ourCpu.push_back(ours.cpu);
            peerCpu.push_back(peer.cpu);
            ourLost.push_back(ours.lost);
            peerLost.push_back(peer.lost);
            // The ratio is taken within a round, where both ran close together, and the summary
            // gives the median of these rather than the ratio of the two medians.
            ratios.push_back(ours.cpu / peer.cpu);
        }
        std::printf(
            "median %s over %d rounds: cpu_s kavlin %.2f ffmpeg %.2f, cpu/peer %.2f, lost kavlin %.0f ffmpeg %.0f\n",
            mode, rounds, median(ourCpu), median(peerCpu), median(ratios), median(ourLost), median(peerLost));
    }
    // _Exit ends the process without running destructors of static objects or flushing stdio, so
    // the last summary is flushed first.
    std::fflush(stdout);
    std::_Exit(0);
}
