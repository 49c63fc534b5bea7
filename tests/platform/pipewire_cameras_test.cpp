// PipeWire cameras against a real PipeWire server with wireplumber and our
// test camera: discovery, formats, capture with the camera's own time stamps,
// cameras that go away, and the stream errors that name the node as its user
// does.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <spa/param/video/raw.h>

#include "platform/pipewire/pipewire_cameras.h"
#include "platform/pipewire/pipewire_video_stream.h"
#include "contracts/media/host_clock.h"

// Starts cameras as child processes and runs the camera service on them, so a test decides which
// cameras exist and when they vanish. A camera is started before the PipeWireCameraDevices that
// should list it, because its constructor returns once the child has said READY. Tests look a
// device up by the --name of its child, and RunningSession opens and starts a session on it.
// Pictures then pass through a serial queue to a Collector, which reduces them to plain records
// the test thread waits for. A mutex guards those records between the two threads.
extern char** environ;

namespace kavlin::pipewire {
namespace {

using namespace std::chrono_literals;

// kavlin-test-camera as a child process, published once constructed.
class TestCamera {
public:
    // The arguments are taken by value because argv points into these very strings, which must
    // stay alive and unmoved until the child is spawned.
    explicit TestCamera(std::vector<std::string> args) {
        // Goes in front of the options: argv[0] is also the path posix_spawn runs, and it does not
        // search PATH.
        args.insert(args.begin(), KAVLIN_TEST_CAMERA);
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the pipe's write end, and the child closes the read
        // end, which belongs to this process.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start the test camera");
        posix_spawn_file_actions_destroy(&actions);
        // With this copy of the write end still open, a child that exits early would not bring end
        // of file, and the loop below would sit out its deadline.
        close(out[1]);
        // READY comes once the node is published; 10 s leave room on a busy machine.
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + 10s;
        // A read can return part of a line, so the pieces are gathered until a newline has come.
        while (line.find('\n') == std::string::npos) {
            // Worked out anew on each pass, so several short reads share one 10 s limit.
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd readable{out[0], POLLIN, 0};
            char c[64];
            ssize_t n = 0;
            // The time left is tested first because poll takes a negative timeout as no limit at
            // all. A read of 0 bytes means the child closed its output, usually by exiting, and
            // fails here without further waiting.
            if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0 ||
                (n = read(out[0], c, sizeof c)) <= 0)
                throw std::runtime_error("the test camera did not say READY: " + line);
            line.append(c, static_cast<size_t>(n));
        }
        close(out[0]);
        // rfind from position 0 can match only at the start, so this is a prefix test.
        if (line.rfind("READY", 0) != 0) throw std::runtime_error("the test camera said " + line);
    }
    ~TestCamera() { kill(SIGTERM); }

    // Also reaps the child, so on return the process is gone and no zombie is left. Setting pid_
    // to -1 makes a later call do nothing, such as the destructor's after a test has killed the
    // camera itself. The check matters: ::kill with 0 or -1 would signal a whole group of
    // processes.
    void kill(int signal) {
        if (pid_ <= 0) return;
        ::kill(pid_, signal);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Copied values, so that no sample has to be kept after its callback returns.
struct Received {
    int width, height;
    int64_t nanoseconds;
    int counter;
    uint32_t backgroundPixel;
};

// The frame counter the test camera draws: 16 squares along the top.
int readCounter(const ImageBuffer& picture) {
    // Eighteen squares across leave one free on either side of the sixteen, and the side is
    // rounded down to an even number. For 640x480: min(35, 60) is 35, which becomes 34.
    int square = std::max(std::min(picture.width / 18, picture.height / 8), 2) & ~1;
    int counter = 0;
    for (int bit = 0; bit < 16; ++bit) {
        // Samples the middle of a square, one square down from the top. With a side of 34 that is
        // row 51, and column 51 for the first bit and 561 for the last.
        const uint8_t* pixel = picture.row(square + square / 2) + (square * (1 + bit) + square / 2) * 4;
        // The leftmost square is the highest bit: if only the last two are bright, the counter is
        // 3. Testing one channel against the middle of its range leaves room for the rounding of a
        // colour conversion.
        counter = counter << 1 | (pixel[1] > 128 ? 1 : 0);
    }
    return counter;
}

class Collector final : public SampleReceiver {
public:
    void sampleCaptured(const SampleBuffer& sample) override {
        const ImageBuffer* picture = sample.imageBuffer();
        // A fatal assertion leaves just this callback: the failure is recorded, the sample is not
        // counted, and the test itself goes on.
        ASSERT_TRUE(picture);
        MediaTime time = sample.presentationTime();
        int counter = readCounter(*picture);
        // Half a picture away from the moving bar.
        int x = (counter * 8 + picture->width / 2) % picture->width;
        uint32_t background;
        // For counter 10 in a 640 pixel wide picture, x is 80 + 320 = 400. The row is a byte
        // pointer, so the four bytes are copied instead of being read through a cast.
        std::memcpy(&background, picture->row(picture->height - 1) + x * 4, 4);
        std::lock_guard lock(mutex_);
        received_.push_back({picture->width, picture->height, std::llround(time.seconds() * 1e9), counter, background});
        changed_.notify_all();
    }

    // Waits until `count` pictures arrived; fails the test after 10 s.
    std::vector<Received> waitFor(size_t count) {
        std::unique_lock lock(mutex_);
        // Running out of time does not end the caller, which gets what has arrived. A test that
        // indexes the result must check its size first.
        if (!changed_.wait_for(lock, 10s, [&] { return received_.size() >= count; }))
            ADD_FAILURE() << "only " << received_.size() << " of " << count << " pictures arrived";
        // The copy is made under the lock and may hold more than `count` pictures.
        return received_;
    }

    size_t count() {
        std::lock_guard lock(mutex_);
        return received_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Received> received_;
};

// Asks the service for its list again on each call, so it also shows that a camera has gone.
// Returns null if no device has this id.
std::shared_ptr<CameraDevice> find(PipeWireCameraDevices& cameras, const std::string& id) {
    for (auto& device : cameras.devices())
        if (device->deviceId() == id) return device;
    return nullptr;
}

// Keeps the receiver and its queue alive along with the session. There is no stop on destruction;
// the tests that start one successfully call stop() themselves.
struct RunningSession {
    std::shared_ptr<Collector> collector = std::make_shared<Collector>();
    std::shared_ptr<DeviceSession> session;
    std::shared_ptr<dispatch::SerialQueue> queue = dispatch::SerialQueue::create("kavlin.test.camera");
    std::optional<Error> startError;

    // A session that cannot be opened throws, as nothing could be tested with it. A failed start
    // is kept in startError, because one test expects it.
    RunningSession(PipeWireCameraDevices& cameras, std::shared_ptr<CameraDevice> device) {
        Error error;
        session = cameras.openSession(device, error);
        if (!session) throw std::runtime_error("no session: " + error.message);
        // Set before start(), so that the first picture already has a receiver.
        session->setReceiver(collector, queue);
        startError = session->start();
    }
};

// A camera object of another service, though of the same node, is not one
// this service handed out: its format settings are not the ones it knows.
TEST(PipeWireCameras, OnlyItsOwnCamerasAreOpened) {
    TestCamera camera({"--name", "kavlin-cam-own", "--format", "640x480@30"});
    PipeWireCameraDevices cameras;
    // Both services list the same node under the same id, so the id cannot tell their device
    // objects apart.
    PipeWireCameraDevices others;
    auto own = find(cameras, "kavlin-cam-own");
    auto foreign = find(others, "kavlin-cam-own");
    ASSERT_TRUE(own);
    ASSERT_TRUE(foreign);
    Error error;
    EXPECT_FALSE(cameras.openSession(foreign, error));
    // Checked before the next call, which is given the same error object.
    EXPECT_EQ(error.message, "The camera is no longer there");
    EXPECT_FALSE(cameras.openSession(nullptr, error));
    EXPECT_TRUE(cameras.openSession(own, error)) << error.message;
}

// The camera named b is started first, so sorting by name would give a different order. The other
// has no description, and its display name falls back to the node's name.
TEST(PipeWireCameras, CamerasAreTheVideoSourcesInTheOrderTheyAppeared) {
    TestCamera second({"--name", "kavlin-cam-b", "--description", "Camera \"B\" ü", "--format", "640x480@30"});
    TestCamera first({"--name", "kavlin-cam-a", "--format", "640x480@30"});
    PipeWireCameraDevices cameras;
    std::vector<std::string> ids, names;
    for (auto& device : cameras.devices()) {
        ids.push_back(device->deviceId());
        names.push_back(device->displayName());
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"kavlin-cam-b", "kavlin-cam-a"}));
    EXPECT_EQ(names, (std::vector<std::string>{"Camera \"B\" ü", "kavlin-cam-a"}));
    EXPECT_EQ(cameras.devices().at(0), cameras.devices().at(0)) << "a camera is the same object every time";

    // wireplumber names a default video source soon after the nodes appear.
    std::shared_ptr<CameraDevice> defaultCamera;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // The service was created before the default may be known, so it has to pick the change up
    // later. Either camera is accepted below, as the choice is wireplumber's.
    while (!(defaultCamera = cameras.defaultDevice()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(defaultCamera) << "no default video source within 10 s";
    EXPECT_TRUE(defaultCamera->deviceId() == "kavlin-cam-a" || defaultCamera->deviceId() == "kavlin-cam-b");
    EXPECT_FALSE(defaultCamera->isExposureModeSupported(ExposureMode::ContinuousAutoExposure));
}

TEST(PipeWireCameras, FormatsAreTheOfferedSizesWithTheirRates) {
    TestCamera camera({"--name", "kavlin-cam-formats", "--format", "1280x720@60", "--format", "1920x1080@30",
                       "--format", "3840x2160@30"});
    PipeWireCameraDevices cameras;
    auto device = find(cameras, "kavlin-cam-formats");
    ASSERT_TRUE(device);
    std::vector<std::tuple<int, int, double>> formats;
    for (const auto& format : device->formats()) {
        // Stays 0 for a format without frame rate ranges, which then fails the comparison.
        double fastest = 0;
        for (const FrameRateRange& range : format->videoSupportedFrameRateRanges)
            fastest = std::max(fastest, range.maxFrameRate);
        formats.emplace_back(format->width, format->height, fastest);
    }
    EXPECT_EQ(formats,
              (std::vector<std::tuple<int, int, double>>{{1280, 720, 60}, {1920, 1080, 30}, {3840, 2160, 30}}));
}

TEST(PipeWireCameras, SessionDeliversTheChosenSizeAndRateStampedByTheCamera) {
    for (const char* pixelFormat : {"BGRx", "YUY2"}) {
        SCOPED_TRACE(pixelFormat);
        TestCamera camera({"--name", "kavlin-cam-capture", "--format", "1280x720@60", "--format", "640x480@30",
                           "--pixel-format", pixelFormat});
        PipeWireCameraDevices cameras;
        auto device = find(cameras, "kavlin-cam-capture");
        ASSERT_TRUE(device);
        // Picks 640x480, the second format offered, so a session that just took the first would
        // deliver the wrong size.
        device->setActiveFormat(device->formats().at(1));
        device->setActiveVideoFrameDuration(MediaTime::make(1, 30));
        // The camera's stamps must fall between two readings of the host's monotonic clock, which
        // fails if they come from another clock.
        int64_t before = monotonicNanoseconds();
        RunningSession running(cameras, device);
        ASSERT_FALSE(running.startError) << running.startError->message;

        // Thirty-one pictures give thirty intervals.
        std::vector<Received> pictures = running.collector->waitFor(31);
        running.session->stop();
        int64_t after = monotonicNanoseconds();
        // Must be fatal: the median and pictures[0] below need elements to read.
        ASSERT_GE(pictures.size(), 31u);
        std::vector<int64_t> intervals;
        for (size_t i = 0; i < pictures.size(); ++i) {
            EXPECT_EQ(pictures[i].width, 640);
            EXPECT_EQ(pictures[i].height, 480);
            EXPECT_GT(pictures[i].nanoseconds, before);
            EXPECT_LT(pictures[i].nanoseconds, after);
            if (i == 0) continue;
            intervals.push_back(pictures[i].nanoseconds - pictures[i - 1].nanoseconds);
            // Greater, not exactly one more, so a dropped picture is tolerated.
            EXPECT_GT(pictures[i].counter, pictures[i - 1].counter) << "pictures come in order";
        }
        // The camera's stamps, not arrival times: the median interval is the
        // negotiated 30 frames per second.
        std::nth_element(intervals.begin(), intervals.begin() + intervals.size() / 2, intervals.end());
        // Nanoseconds become milliseconds: about 33.3, give or take 3. The 60 per second of the
        // other format would give 16.7 and fail, while a single late picture hardly moves the
        // median.
        EXPECT_NEAR(intervals[intervals.size() / 2] / 1e6, 1000.0 / 30, 3);
        // The background is grey in either pixel format.
        uint8_t blue = pictures[0].backgroundPixel & 0xff, red = (pictures[0].backgroundPixel >> 16) & 0xff;
        EXPECT_NEAR(blue, red, 6);
        // Black would also have equal channels, so the brightness is checked as well.
        EXPECT_GT(blue, 40);
    }
}

TEST(PipeWireCameras, SessionRecordsTheCameraItWasGivenWhicheverIsTheDefault) {
    TestCamera small({"--name", "kavlin-cam-640", "--format", "640x480@30"});
    TestCamera wide({"--name", "kavlin-cam-1280", "--format", "1280x720@30"});
    PipeWireCameraDevices cameras;
    // Both cameras run during both rounds, and the width of the pictures tells which one delivered
    // them.
    for (const auto& [id, width] : {std::pair{"kavlin-cam-640", 640}, std::pair{"kavlin-cam-1280", 1280}}) {
        SCOPED_TRACE(id);
        auto device = find(cameras, id);
        ASSERT_TRUE(device);
        RunningSession running(cameras, device);
        ASSERT_FALSE(running.startError) << running.startError->message;
        std::vector<Received> pictures = running.collector->waitFor(3);
        running.session->stop();
        for (const Received& picture : pictures) EXPECT_EQ(picture.width, width);
    }
}

TEST(PipeWireCameras, CameraThatGoesAwayEndsTheDeliveryQuietly) {
    auto camera =
        std::make_unique<TestCamera>(std::vector<std::string>{"--name", "kavlin-cam-gone", "--format", "640x480@30"});
    PipeWireCameraDevices cameras;
    auto device = find(cameras, "kavlin-cam-gone");
    ASSERT_TRUE(device);
    RunningSession running(cameras, device);
    ASSERT_FALSE(running.startError) << running.startError->message;
    running.collector->waitFor(5);
    // SIGKILL cannot be handled, so the camera vanishes without taking its node down in an orderly
    // way.
    camera->kill(SIGKILL);
    // Lets pictures already under way arrive before counting. In the second after that, another
    // camera at 30 per second would add about 30.
    std::this_thread::sleep_for(1s);
    size_t settled = running.collector->count();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(running.collector->count(), settled) << "no pictures of another camera take its place";

    auto stopStarted = std::chrono::steady_clock::now();
    running.session->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopStarted, 5s);

    Error error;
    // The device object outlives its node here, so the service has to notice that the node is
    // gone.
    EXPECT_FALSE(cameras.openSession(device, error)) << "a camera that is gone cannot be opened";
    EXPECT_FALSE(error.message.empty());
    EXPECT_FALSE(find(cameras, "kavlin-cam-gone"));
}

TEST(PipeWireCameras, FormatTheCameraDoesNotOfferFailsTheStart) {
    TestCamera camera({"--name", "kavlin-cam-small", "--format", "640x480@30"});
    PipeWireCameraDevices cameras;
    auto device = find(cameras, "kavlin-cam-small");
    ASSERT_TRUE(device);
    // Built by hand, not taken from formats(). Opening still succeeds, since RunningSession would
    // throw otherwise, and the refusal comes from start().
    auto unknown = std::make_shared<CameraDeviceFormat>();
    unknown->width = 1920;
    unknown->height = 1080;
    device->setActiveFormat(unknown);
    RunningSession running(cameras, device);
    ASSERT_TRUE(running.startError);
    EXPECT_EQ(running.startError->message.rfind("The camera ", 0), 0u) << running.startError->message;
    EXPECT_EQ(running.collector->count(), 0u);
}

// The stream serves the camera and the screen cast: its errors name the node
// as its user does, never the camera for a screen cast.
TEST(PipeWireVideoStreams, ErrorsNameTheNodeAsTheUserOfTheStreamDoes) {
    TestCamera camera({"--name", "kavlin-cam-named", "--format", "640x480@30"});
    PipeWireCameraDevices cameras;
    // The stream is connected directly, without a session, and needs the node's serial, which the
    // PipeWire device class gives.
    auto device = std::dynamic_pointer_cast<PipeWireCameraDevice>(find(cameras, "kavlin-cam-named"));
    ASSERT_TRUE(device);
    const struct {
        std::string subject;
        std::string opening;
    } cases[] = {{"the screen cast", "The screen cast "}, {"the camera", "The camera "}, {"", "The PipeWire node "}};
    for (const auto& c : cases) {
        Error error;
        auto connection = PipeWireConnection::connect(error);
        ASSERT_TRUE(connection) << error.message;
        std::unique_ptr<PipeWireVideoStream> stream;
        std::optional<Error> failed;
        {
            // Held from the stream's creation to its disconnect, and released before the stream is
            // destroyed.
            PipeWireConnection::Lock lock(*connection);
            stream = std::make_unique<PipeWireVideoStream>(connection, "kavlin-test named stream",
                                                           [](const VideoFrame&) {});
            // A size the camera does not offer: the stream never starts.
            VideoRequest request{{SPA_VIDEO_FORMAT_BGRx}, std::pair{1920, 1080}, 30, c.subject};
            failed = stream->connect(std::to_string(device->node().serial), request);
            // connect() may report no error although the size cannot be had; the failure then
            // shows while waiting for the stream to start.
            if (!failed) failed = stream->waitUntilStreaming(3);
            stream->disconnect();
        }
        stream.reset();
        ASSERT_TRUE(failed) << c.subject;
        EXPECT_EQ(failed->message.rfind(c.opening, 0), 0u) << failed->message;
    }
}

TEST(PipeWireCameras, NoServerMeansNoCameras) {
    // Set before the service is constructed, so that its connection is tried under this name.
    setenv("PIPEWIRE_REMOTE", "kavlin-no-such-server", 1);
    PipeWireCameraDevices cameras;
    EXPECT_TRUE(cameras.devices().empty());
    EXPECT_FALSE(cameras.defaultDevice());
    // Later tests in this process need the real server again. The checks above are non-fatal, so
    // this line is reached even if they fail.
    unsetenv("PIPEWIRE_REMOTE");
}

}  // namespace
}  // namespace kavlin::pipewire
