// The FFmpeg movie writer against real files, read back by ffprobe and
// ffmpeg as child processes: an independent reader judges every movie.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/ffmpeg/ffmpeg_movie_writing.h"

namespace kavlin {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Host times are nanoseconds of CLOCK_MONOTONIC; the session starts at an
// odd moment so that an offset forgotten anywhere shows.
constexpr int64_t kSessionStartNs = 7'123'456'789;

// Turns seconds of session time into a host time in nanoseconds: at(1.5) is 8,623,456,789.
// Rounding rather than truncating keeps a value such as 0.055, which has no exact double, on its
// intended nanosecond.
MediaTime at(double seconds) { return MediaTime::make(kSessionStartNs + std::llround(seconds * 1e9), 1'000'000'000); }

// Returns what the command writes to standard output; a command whose error messages matter must
// redirect them with 2>&1. A non-zero exit status is recorded as a test failure, yet the output
// still comes back. Commands ending in "; echo $?" report their status in the text instead,
// because the shell then exits with that of echo.
std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    // The pipe has been read to its end by now. Closing it earlier could end a command that is
    // still writing and turn its status into a failure.
    int status = pclose(pipe);
    EXPECT_EQ(status, 0) << command;
    return output;
}

// extra is put into the command line as it stands, so it can carry several options. If ffprobe
// prints nothing, json::parse throws and the test ends there.
json probe(const fs::path& file, const std::string& extra = "") {
    return json::parse(
        run("ffprobe -v error -print_format json -show_format -show_streams " + extra + " '" + file.string() + "'"));
}

std::vector<json> packetsOf(const fs::path& file, const std::string& selector) {
    json info = probe(file, "-show_packets -select_streams " + selector);
    return info["packets"].get<std::vector<json>>();
}

// The decoded audio as mono float at 48 kHz.
std::vector<float> decodeAudio(const fs::path& file) {
    // Mixing down to one channel and resampling to 48 kHz makes an index divided by 48000 the time
    // in seconds, whatever the track's own rate and channels.
    std::string raw = run("ffmpeg -v error -i '" + file.string() + "' -map 0:a -ac 1 -ar 48000 -f f32le -");
    std::vector<float> samples(raw.size() / sizeof(float));
    // The bytes are copied instead of being read through a cast pointer, since a string's buffer
    // need not be aligned for float.
    std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
    return samples;
}

// What ffmpeg says while decoding the whole file, nothing when all is well.
// The frames keep their own times, which a constant-rate output would
// squeeze together and complain about.
const std::string kDecodeAll = " -fps_mode passthrough -enc_time_base -1 -f null - 2>&1";

// The redirect in kDecodeAll brings ffmpeg's messages to standard output, where run collects them.
// An empty result thus means that decoding had nothing to report.
std::string decodingErrors(const fs::path& file) {
    return run("ffmpeg -v error -i '" + file.string() + "'" + kDecodeAll);
}

// The first decoded picture as RGB bytes.
std::string decodeFirstPicture(const fs::path& file) {
    return run("ffmpeg -v error -i '" + file.string() + "' -map 0:v -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
}

// The members stand in the pixel's memory order, so that the four bytes can be copied straight
// into a row.
struct Bgra {
    uint8_t b, g, r, a;
};

// The image comes back writable, so a test can paint over it before wrapping it in a sample. Rows
// must be reached through row(y) or bytesPerRow: at 320 columns a row takes 1344 bytes, not 1280.
std::shared_ptr<ImageBuffer> solidImage(int width, int height, Bgra color) {
    auto image = std::make_shared<ImageBuffer>();
    image->width = width;
    image->height = height;
    image->bytesPerRow = width * 4 + 64;  // padded rows, as capture pools make them
    image->pixels.resize(static_cast<size_t>(image->bytesPerRow) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) std::memcpy(image->row(y) + x * 4, &color, 4);
    return image;
}

// The picture carries a time but no duration. How long it lasts has to come from the next
// picture's time or from the end of the session.
SampleBuffer picture(std::shared_ptr<const ImageBuffer> image, MediaTime time) {
    return SampleBuffer::picture(std::move(image), {MediaTime::invalid(), time, MediaTime::invalid()});
}

AudioFormat floatFormat(double rate, int channels) {
    return {rate, channels, AudioFormat::kIsFloat | AudioFormat::kIsPacked, 32};
}

// `frames` interleaved frames, every channel carrying `value(i)` for frame i.
template <typename Sample, typename Value>
SampleBuffer sound(AudioFormat format, int64_t frames, MediaTime time, Value value) {
    auto data = std::make_shared<AudioData>();
    data->bytes.resize(static_cast<size_t>(frames) * format.bytesPerFrame());
    // Sample has to match the format, float for 32-bit float and int16_t for 16-bit integers. The
    // buffer is sized from the format's bytes per frame, so a wider type would write past its end.
    auto* out = reinterpret_cast<Sample*>(data->bytes.data());
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < format.channelCount; ++c) out[i * format.channelCount + c] = static_cast<Sample>(value(i));
    // The duration is the frame count over the sample rate, so 441 frames at 44100 are exactly 10
    // ms.
    return SampleBuffer::audio(
        format, std::move(data),
        {MediaTime::make(frames, static_cast<int32_t>(format.sampleRate)), time, MediaTime::invalid()});
}

// A real-time producer waits for readiness; a test may, briefly.
void appendWhenReady(WriterInput& input, const SampleBuffer& sample) {
    // The deadline turns an input that stays full into a failure instead of a hang. A failed
    // ASSERT here leaves just this function; the calling test goes on with its next statement.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!input.isReadyForMoreMediaData()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the input never became ready";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(input.append(sample));
}

// Finishes and waits for the completion, counting how often it comes.
int finish(MovieWriter& writer) {
    // The completion holds shared ownership of the counter and the promise. If the wait below
    // times out and the completion comes later, it still finds both alive.
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto done = std::make_shared<std::promise<void>>();
    writer.finishWriting([calls, done] {
        // Setting a promise twice throws, so the first call alone sets it and later ones are
        // merely counted.
        if (calls->fetch_add(1) == 0) done->set_value();
    });
    EXPECT_EQ(done->get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the finish completion never came";
    // Gives a wrong second call time to arrive before the count is read. Callers expect exactly 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return calls->load();
}

VideoOutputSettings videoSettings(int width, int height) {
    VideoOutputSettings settings;
    settings.width = width;
    settings.height = height;
    // Four bits per pixel with a floor of 8 Mbit/s: 320x240 would come to 307,200 and gets
    // 8,000,000, while 1920x1080 gets 8,294,400. The ample rate keeps compression loss from
    // blurring the colour checks.
    settings.averageBitRate = std::max<int64_t>(8'000'000, int64_t{width} * height * 4);
    return settings;
}

AudioOutputSettings aacSettings(double rate, int channels, int64_t bitRate) {
    AudioOutputSettings settings;
    settings.sampleRate = rate;
    settings.channelCount = channels;
    settings.encoderBitRate = bitRate;
    return settings;
}

// ffprobe prints durations and times in seconds as JSON strings, not as numbers, so they are
// parsed from text.
double number(const json& value) { return std::stod(value.get<std::string>()); }

// A small file system of this test process's own, in a private mount
// namespace, so nothing of it outlives the process.
fs::path privateMount(const std::string& options, unsigned long flags) {
    // Runs once per process. Marking the whole tree private keeps later mounts from spreading to
    // the parent namespace. Threads and child processes started afterwards inherit the new
    // namespace, so ffmpeg and ffprobe see these mounts too.
    static bool isolated = [] {
        return unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    if (!isolated) {
        ADD_FAILURE() << "cannot make a private mount namespace (needs root): " << std::strerror(errno);
        return {};
    }
    char pattern[] = "/tmp/kavlin-writer-mount.XXXXXX";
    // The options go to tmpfs as text, such as "size=64k", and flags can make the mount read-only.
    // On success the caller has to unmount the returned folder and remove it; on failure a test
    // failure is recorded and the path is empty.
    if (!mkdtemp(pattern) || mount("tmpfs", pattern, "tmpfs", flags, options.c_str()) != 0) {
        ADD_FAILURE() << "cannot mount a tmpfs: " << std::strerror(errno);
        return {};
    }
    return pattern;
}

class FfmpegWriterTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kavlin-writer-test.XXXXXX";
        // mkdtemp fills in the X's, giving each test a folder of its own. If that fails, the fatal
        // failure keeps the test body from running.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::shared_ptr<MovieWriter> create(const std::string& name, FileType type = FileType::QuickTimeMovie) {
        Error error;
        auto writer = writing_.createWriter((dir_ / name).string(), type, error);
        EXPECT_TRUE(writer) << error.message;
        return writer;
    }

    std::shared_ptr<WriterInput> addInput(MovieWriter& writer, MediaType type, const OutputSettings& settings) {
        // The input is made by the writer that will hold it, as an input belongs to its writer.
        // canAddInput is asked first because nothing here would tell that addInput had refused.
        auto input = writer.createInput(type, settings);
        input->setExpectsMediaDataInRealTime(true);
        EXPECT_TRUE(writer.canAddInput(*input));
        writer.addInput(input);
        return input;
    }

    FfmpegMovieWriting writing_;
    fs::path dir_;
};

TEST_F(FfmpegWriterTest, VideoFramesStayAtTheirOwnTimesAndTheLastLastsUntilTheEnd) {
    auto writer = create("vfr.mov");
    auto video = addInput(*writer, MediaType::Video, videoSettings(320, 240));
    ASSERT_TRUE(writer->startWriting());
    EXPECT_EQ(writer->status(), WriterStatus::Writing);
    writer->startSession(at(0));

    auto image = solidImage(320, 240, {40, 80, 160, 255});
    // Before the start, on it, at irregular times, then the recorder's repeat
    // of the last picture at the end and one beyond it.
    for (double t : {-0.020, 0.0, 0.040, 0.055, 0.200, 1.000, 1.500, 1.530})
        appendWhenReady(*video, picture(image, at(t)));
    // The session's end is exclusive: the pictures at 1.5 and 1.53 are dropped, and the one at 1.0
    // is stretched to last until 1.5.
    writer->endSession(at(1.5));
    video->markAsFinished();
    EXPECT_EQ(finish(*writer), 1);
    ASSERT_EQ(writer->status(), WriterStatus::Completed);

    fs::path file = dir_ / "vfr.mov";
    json info = probe(file);
    ASSERT_EQ(info["streams"].size(), 1u);
    const json& stream = info["streams"][0];
    EXPECT_EQ(stream["codec_name"], "h264");
    EXPECT_EQ(stream["pix_fmt"], "yuv420p");
    EXPECT_EQ(stream["width"], 320);
    EXPECT_EQ(stream["height"], 240);
    // Without B-frames pictures are stored in the order they are shown, which is why dts equals
    // pts for the packets below.
    EXPECT_EQ(stream["has_b_frames"], 0);
    // Track times count 90,000 ticks to the second, so the 1.5 s of the session are 135,000 ticks.
    EXPECT_EQ(stream["time_base"], "1/90000");
    // The track starts at zero although the host clock stood at 7.12 s, and the picture from 20 ms
    // before the start does not shift it.
    EXPECT_EQ(stream["start_pts"], 0);
    EXPECT_EQ(stream["duration_ts"], 135000);
    EXPECT_DOUBLE_EQ(number(info["format"]["duration"]), 1.5);

    std::vector<json> packets = packetsOf(file, "v");
    std::vector<int64_t> pts, durations;
    for (const json& packet : packets) {
        pts.push_back(packet["pts"]);
        durations.push_back(packet["duration"]);
        EXPECT_EQ(packet["dts"], packet["pts"]);
    }
    // Session times times 90,000: 0.040 gives 3600, 0.055 gives 4950, 0.2 gives 18000 and 1.0
    // gives 90000. Five of the eight appended pictures remain.
    EXPECT_EQ(pts, (std::vector<int64_t>{0, 3600, 4950, 18000, 90000}));
    // A duration is the distance to the next picture, and for the last one to the session's end:
    // 135000 - 90000 = 45000.
    EXPECT_EQ(durations, (std::vector<int64_t>{3600, 1350, 13050, 72000, 45000}));
}

// Pictures of the track's size take the encoder's own conversion, others
// are scaled; either way a player decoding the BT.709 tags sees the colours.
TEST_F(FfmpegWriterTest, PicturesKeepTheirColoursWhetherScaledOrNot) {
    struct Case {
        const char* file;
        int sourceWidth, sourceHeight, width, height, tolerance;
    };
    // 336 columns: the conversion's vector path plus a tail of 16.
    for (Case c : {Case{"scaled.mov", 333, 201, 320, 180, 12}, Case{"same-size.mov", 336, 190, 336, 190, 6}}) {
        SCOPED_TRACE(c.file);
        auto writer = create(c.file);
        auto video = addInput(*writer, MediaType::Video, videoSettings(c.width, c.height));
        ASSERT_TRUE(writer->startWriting());
        writer->startSession(at(0));

        // Quadrants: red, green / blue, white.
        auto image = solidImage(c.sourceWidth, c.sourceHeight, {255, 255, 255, 255});
        for (int y = 0; y < c.sourceHeight; ++y) {
            for (int x = 0; x < c.sourceWidth; ++x) {
                // The halves are taken from the source size, while the probes below use the output
                // size. Both divide the picture at its middle, so the quadrants match after
                // scaling.
                bool left = x < c.sourceWidth / 2;
                Bgra color = y < c.sourceHeight / 2 ? (left ? Bgra{0, 0, 255, 255} : Bgra{0, 255, 0, 255})
                                                    : (left ? Bgra{255, 0, 0, 255} : Bgra{255, 255, 255, 255});
                std::memcpy(image->row(y) + x * 4, &color, 4);
            }
        }
        appendWhenReady(*video, picture(image, at(0)));
        writer->endSession(at(0.5));
        ASSERT_EQ(finish(*writer), 1);
        ASSERT_EQ(writer->status(), WriterStatus::Completed);

        fs::path file = dir_ / c.file;
        json stream = probe(file)["streams"][0];
        EXPECT_EQ(stream["width"], c.width);
        EXPECT_EQ(stream["height"], c.height);
        EXPECT_EQ(stream["pix_fmt"], "yuv420p");
        EXPECT_EQ(stream["color_space"], "bt709");
        EXPECT_EQ(stream["color_range"], "tv");

        std::string rgb = decodeFirstPicture(file);
        // Three bytes per pixel in rows without padding; the pixel offsets below depend on that.
        ASSERT_EQ(rgb.size(), size_t(c.width) * c.height * 3);
        struct Probe {
            int x, y, r, g, b;
        };
        // The probes sit in the middle of their quadrants, for 320x180 at columns 80 and 240 and
        // rows 45 and 135. That is far from the edges, where scaling and shared chroma samples mix
        // neighbouring colours.
        int left = c.width / 4, right = c.width * 3 / 4, upper = c.height / 4, lower = c.height * 3 / 4;
        for (Probe p : {Probe{left, upper, 255, 0, 0}, Probe{right, upper, 0, 255, 0}, Probe{left, lower, 0, 0, 255},
                        Probe{right, lower, 255, 255, 255}}) {
            const auto* pixel = reinterpret_cast<const uint8_t*>(rgb.data()) + (p.y * c.width + p.x) * 3;
            EXPECT_NEAR(pixel[0], p.r, c.tolerance) << "at " << p.x << "," << p.y;
            EXPECT_NEAR(pixel[1], p.g, c.tolerance) << "at " << p.x << "," << p.y;
            EXPECT_NEAR(pixel[2], p.b, c.tolerance) << "at " << p.x << "," << p.y;
        }
    }
}

// A grey keeps no colour: a tint of one step of chroma shows on a white page
// that a player zooms into. The planes of a flat picture decode exactly as
// they were converted, so the conversion alone answers for what comes out.
TEST_F(FfmpegWriterTest, WhiteBlackAndGreysComeOutWithoutATint) {
    struct Size {
        const char* name;
        int sourceWidth, sourceHeight, width, height;
    };
    struct Grey {
        uint8_t level;
        int luma;  // 16 + 219 * level / 255, rounded
    };
    // The luma codes follow from the formula above: level 251 gives 16 + 215.56 = 231.56, so 232,
    // and 128 gives 125.93, so 126.
    const Grey greys[] = {{255, 235}, {251, 232}, {128, 126}, {0, 16}};
    for (Size s : {Size{"same-size", 336, 190, 336, 190}, Size{"scaled", 333, 201, 320, 180}}) {
        for (Grey grey : greys) {
            SCOPED_TRACE(::testing::Message() << s.name << ", grey " << int(grey.level));
            std::string name = std::string(s.name) + "-" + std::to_string(grey.level) + ".mov";
            auto writer = create(name);
            auto video = addInput(*writer, MediaType::Video, videoSettings(s.width, s.height));
            ASSERT_TRUE(writer->startWriting());
            writer->startSession(at(0));
            appendWhenReady(
                *video,
                picture(solidImage(s.sourceWidth, s.sourceHeight, {grey.level, grey.level, grey.level, 255}), at(0)));
            writer->endSession(at(0.5));
            ASSERT_EQ(finish(*writer), 1);

            fs::path file = dir_ / name;
            // The requested pixel format is the one the movie is stored in, so no colour
            // conversion on the reading side can hide or add a tint.
            std::string yuv =
                run("ffmpeg -v error -i '" + file.string() + "' -map 0:v -frames:v 1 -f rawvideo -pix_fmt yuv420p -");
            // The output is the luma plane followed by Cb and Cr with a quarter as many samples
            // each, 3/2 of the luma size together. Cb ends at 5/4 and Cr at 6/4.
            size_t lumaSize = size_t(s.width) * s.height;
            ASSERT_EQ(yuv.size(), lumaSize * 3 / 2);
            // Each value a plane holds, with how many samples hold it.
            auto values = [&](size_t from, size_t to) {
                std::map<int, long> found;
                for (size_t i = from; i < to; ++i) ++found[uint8_t(yuv[i])];
                return found;
            };
            using Values = std::map<int, long>;
            // Comparing the whole map demands a single value throughout the plane. On a mismatch
            // the output shows which other values occur and how often.
            EXPECT_EQ(values(0, lumaSize), (Values{{grey.luma, long(lumaSize)}})) << "luma";
            EXPECT_EQ(values(lumaSize, lumaSize * 5 / 4), (Values{{128, long(lumaSize / 4)}})) << "Cb";
            EXPECT_EQ(values(lumaSize * 5 / 4, yuv.size()), (Values{{128, long(lumaSize / 4)}})) << "Cr";

            std::string rgb = decodeFirstPicture(file);
            ASSERT_EQ(rgb.size(), lumaSize * 3);
            // Half the luma size is the start of the middle row, and half a width more its middle
            // column: row 95, column 168 at 336x190.
            const auto* middle = reinterpret_cast<const uint8_t*>(rgb.data()) + (lumaSize / 2 + s.width / 2) * 3;
            // One step of tolerance is needed because 219 luma steps cannot hold 256 levels: 251
            // is stored as 232, which stands for 251.5.
            for (int channel = 0; channel < 3; ++channel) EXPECT_NEAR(middle[channel], grey.level, 1) << channel;
        }
    }
}

// Where a tone burst begins in the decoded track, in seconds.
std::vector<double> burstOnsets(const std::vector<float>& samples) {
    std::vector<double> onsets;
    int64_t quietSince = 0;
    for (int64_t i = 0; i < static_cast<int64_t>(samples.size()); ++i) {
        // The bursts have an amplitude of 0.5, so half of that tells them from silence and from
        // the small errors AAC leaves around them.
        if (std::fabs(samples[i]) > 0.25f) {
            // quietSince is the index of the latest loud sample. A new burst needs more than 480
            // samples, 10 ms, since then; a 1 kHz tone crosses zero every 24 samples, so its own
            // quiet moments do not count as onsets. A burst within the first 10 ms of the track
            // would not be reported.
            if (i - quietSince > 480) onsets.push_back(i / 48000.0);
            quietSince = i;
        }
    }
    return onsets;
}

TEST_F(FfmpegWriterTest, AacTrackFollowsTheTimelineAcrossGapsAndOverlaps) {
    auto writer = create("aac.mov");
    auto video = addInput(*writer, MediaType::Video, videoSettings(320, 240));
    auto audio = addInput(*writer, MediaType::Audio, aacSettings(48000, 1, 128000));
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(at(0));
    // One black picture has to cover the whole session, so the video track is expected to last 2
    // s, or 180,000 ticks, as well.
    appendWhenReady(*video, picture(solidImage(320, 240, {0, 0, 0, 255}), at(0)));

    // 10 ms buffers of 44.1 kHz stereo; a 30 ms burst of 1 kHz at `burst`
    // seconds of each stretch's own time.
    const AudioFormat format = floatFormat(44100, 2);
    auto stretch = [&](double from, double to, double burst) {
        // The small margin keeps rounding from adding a buffer at the end: 0 to 0.5 gives 50
        // buffers, not 51. Starts are computed from k instead of being summed up, so errors do not
        // build up.
        for (int k = 0; from + k * 0.01 < to - 1e-9; ++k) {
            double start = from + k * 0.01;
            appendWhenReady(*audio, sound<float>(format, 441, at(start), [&](int64_t i) {
                // The signal depends on the session time alone, so a burst is expected at the same
                // moment in the track, however the buffers were cut or padded.
                double t = start + i / 44100.0;
                return t >= burst && t < burst + 0.03 ? 0.5 * std::sin(2 * M_PI * 1000 * (t - burst)) : 0.0;
            }));
        }
    };
    stretch(0.0, 0.5, 0.1);
    // Nothing from 0.5 to 0.8: silence must fill it.
    stretch(0.8, 1.2, 0.85);
    // Starts 50 ms before the previous stretch ends: the overlap is cut.
    stretch(1.15, 1.6, 1.3);
    // Nothing after 1.6: silence until the end.
    writer->endSession(at(2.0));
    video->markAsFinished();
    audio->markAsFinished();
    ASSERT_EQ(finish(*writer), 1);
    ASSERT_EQ(writer->status(), WriterStatus::Completed) << writer->error()->message;

    fs::path file = dir_ / "aac.mov";
    json info = probe(file);
    ASSERT_EQ(info["streams"].size(), 2u);
    const json& track = info["streams"][1];
    EXPECT_EQ(track["codec_name"], "aac");
    // The source was 44.1 kHz stereo, so the track shows that both rate and channel count were
    // converted to the settings.
    EXPECT_EQ(track["sample_rate"], "48000");
    EXPECT_EQ(track["channels"], 1);
    EXPECT_DOUBLE_EQ(number(track["start_time"]), 0.0);
    // 2 s at 48,000 samples: the silence after 1.6 s is part of the track.
    EXPECT_EQ(track["duration_ts"], 96000);
    EXPECT_EQ(info["streams"][0]["duration_ts"], 180000);

    // ffmpeg's reader does not trim the last AAC packet to the edit list, so
    // up to one packet more comes out.
    std::vector<float> samples = decodeAudio(file);
    EXPECT_GE(samples.size(), 96000u);
    EXPECT_LT(samples.size(), 96000u + 1024);
    std::vector<double> onsets = burstOnsets(samples);
    ASSERT_EQ(onsets.size(), 3u);
    EXPECT_NEAR(onsets[0], 0.1, 0.004);
    // If the gap from 0.5 to 0.8 had been closed up instead of filled, this burst would come at
    // 0.55.
    EXPECT_NEAR(onsets[1], 0.85, 0.004);
    // If the 50 ms of overlap had been appended in full, this burst would come at 1.35.
    EXPECT_NEAR(onsets[2], 1.3, 0.004);
}

TEST_F(FfmpegWriterTest, AudioFromAClockThatRunsSlowStaysOnTheTimeline) {
    auto writer = create("drift.m4a", FileType::AppleM4A);
    auto audio = addInput(*writer, MediaType::Audio, aacSettings(48000, 1, 128000));
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(at(0));
    // Buffers of 480 frames that the host clock stamps 10.05 ms apart: left
    // alone, the track would fall 50 ms behind in 10 s.
    const std::vector<double> bursts = {1, 3, 5, 7, 9};
    // 995 buffers stamped 10.05 ms apart reach to just under 10 s but hold 9.95 s of sound.
    for (int k = 0; k < 995; ++k) {
        double stamp = k * 0.01005;
        appendWhenReady(*audio, sound<float>(floatFormat(48000, 1), 480, at(stamp), [&](int64_t i) {
            // The bursts are placed by the stamped time, so the track must follow the stamps and
            // not the count of frames received.
            double t = stamp + i / 48000.0;
            for (double b : bursts)
                if (t >= b && t < b + 0.03) return 0.5 * std::sin(2 * M_PI * 1000 * (t - b));
            return 0.0;
        }));
    }
    writer->endSession(at(10));
    ASSERT_EQ(finish(*writer), 1);
    ASSERT_EQ(writer->status(), WriterStatus::Completed);

    std::vector<double> onsets = burstOnsets(decodeAudio(dir_ / "drift.m4a"));
    ASSERT_EQ(onsets.size(), bursts.size());
    // Uncorrected, the burst at 9 s would come about 45 ms early, after some 895 buffers that each
    // lack 0.05 ms. The tolerance of 14 ms leaves room for gradual or stepwise correction but not
    // for that.
    for (size_t i = 0; i < bursts.size(); ++i) EXPECT_NEAR(onsets[i], bursts[i], 0.014) << "burst " << i;
}

TEST_F(FfmpegWriterTest, AppleAudioFileHoldsAacForTheWholeSession) {
    auto writer = create("system.m4a", FileType::AppleM4A);
    auto audio = addInput(*writer, MediaType::Audio, aacSettings(48000, 2, 192000));
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(at(0));
    // Buffers of 1024 frames counted from a first one 25 ms late; a burst at 1 s.
    const AudioFormat format = floatFormat(48000, 2);
    // The loop makes 118 buffers. With the late start their sound ends at frame 122,032, about
    // 2.54 s, so the track needs silence at both ends to fill the 3 s.
    for (int k = 0; k * 1024 < 48000 * 2.5; ++k) {
        // Stamps come from a running frame count, so the buffers join without gaps or overlaps
        // beyond the rounding to nanoseconds.
        int64_t first = 1200 + int64_t{k} * 1024;
        appendWhenReady(*audio, sound<float>(format, 1024, at(first / 48000.0), [&](int64_t i) {
            int64_t n = first + i;
            return n >= 48000 && n < 48000 + 1440 ? 0.5 * std::sin(2 * M_PI * 1000 * (n - 48000) / 48000.0) : 0.0;
        }));
    }
    writer->endSession(at(3.0));
    ASSERT_EQ(finish(*writer), 1);
    ASSERT_EQ(writer->status(), WriterStatus::Completed);

    fs::path file = dir_ / "system.m4a";
    json info = probe(file);
    EXPECT_EQ(info["format"]["tags"]["major_brand"], "M4A ");
    ASSERT_EQ(info["streams"].size(), 1u);
    const json& track = info["streams"][0];
    EXPECT_EQ(track["codec_name"], "aac");
    EXPECT_EQ(track["sample_rate"], "48000");
    EXPECT_EQ(track["channels"], 2);
    // The sound began 25 ms into the session, yet the track starts at 0: the missing beginning is
    // stored as silence, which also keeps the burst at 1 s.
    EXPECT_DOUBLE_EQ(number(track["start_time"]), 0.0);
    EXPECT_EQ(track["duration_ts"], 144000);
    EXPECT_DOUBLE_EQ(number(info["format"]["duration"]), 3.0);
    std::vector<float> samples = decodeAudio(file);
    EXPECT_GE(samples.size(), 144000u);
    EXPECT_LT(samples.size(), 144000u + 1024);
    std::vector<double> onsets = burstOnsets(samples);
    ASSERT_EQ(onsets.size(), 1u);
    EXPECT_NEAR(onsets[0], 1.0, 0.004);
}

TEST_F(FfmpegWriterTest, InputWithoutSettingsStoresPcmAsItComes) {
    struct Case {
        const char* name;
        AudioFormat format;
        const char* codec;
        const char* decodeAs;
    };
    for (const Case& c :
         {Case{"float", floatFormat(48000, 2), "pcm_f32le", "f32le"},
          Case{"int16", AudioFormat{16000, 1, AudioFormat::kIsSignedInteger | AudioFormat::kIsPacked, 16}, "pcm_s16le",
               "s16le"}}) {
        SCOPED_TRACE(c.name);
        std::string name = std::string(c.name) + ".mov";
        auto writer = create(name);
        auto video = addInput(*writer, MediaType::Video, videoSettings(320, 240));
        // The empty alternative of the settings asks for no encoding, so the track's format has to
        // come from the buffers themselves.
        auto audio = addInput(*writer, MediaType::Audio, std::monostate{});
        ASSERT_TRUE(writer->startWriting());
        writer->startSession(at(0));
        auto image = solidImage(320, 240, {0, 0, 0, 255});
        // Samples as a minimal recorder delivers them: contiguous buffers,
        // and no session end.
        const int frames = static_cast<int>(c.format.sampleRate) / 10;
        std::vector<SampleBuffer> sent;
        for (int k = 0; k < 10; ++k) {
            appendWhenReady(*video, picture(image, at(k * 0.1)));
            // Ramps instead of silence, so that shifted or converted samples change the bytes. The
            // float ramp stays within -0.25 and 0.25, the integer one within -1000 and 999.
            SampleBuffer buffer = c.format.isFloat()
                                      ? sound<float>(c.format, frames, at(k * 0.1),
                                                     [&](int64_t i) { return ((k * frames + i) % 200) / 400.0 - 0.25; })
                                      : sound<int16_t>(c.format, frames, at(k * 0.1),
                                                       [&](int64_t i) { return (k * frames + i) % 2000 - 1000; });
            appendWhenReady(*audio, buffer);
            sent.push_back(buffer);
        }
        video->markAsFinished();
        audio->markAsFinished();
        ASSERT_EQ(finish(*writer), 1);
        ASSERT_EQ(writer->status(), WriterStatus::Completed);

        fs::path file = dir_ / name;
        json track = probe(file)["streams"][1];
        EXPECT_EQ(track["codec_name"], c.codec);
        EXPECT_EQ(track["sample_rate"], std::to_string(static_cast<int>(c.format.sampleRate)));
        EXPECT_EQ(track["channels"], c.format.channelCount);
        // Copying the codec takes the stored samples out undecoded, so the comparison is one of
        // bytes and not of similar sound.
        std::string stored =
            run("ffmpeg -v error -i '" + file.string() + "' -map 0:a -c:a copy -f " + c.decodeAs + " -");
        std::string expected;
        for (const SampleBuffer& buffer : sent)
            expected.append(buffer.audioData()->bytes.begin(), buffer.audioData()->bytes.end());
        // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not the raw
        // audio.
        EXPECT_TRUE(stored == expected) << "stored " << stored.size() << " bytes, sent " << expected.size();
    }
}

TEST_F(FfmpegWriterTest, PcmInputThatNeverReceivesSoundStillGivesAPlayableMovie) {
    auto writer = create("silent.mov");
    auto video = addInput(*writer, MediaType::Video, videoSettings(320, 240));
    // This input is added but gets no buffer, so the writer has no format for the track when
    // writing begins.
    addInput(*writer, MediaType::Audio, std::monostate{});
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(at(0));
    auto image = solidImage(320, 240, {0, 0, 0, 255});
    for (int k = 0; k < 60; ++k) appendWhenReady(*video, picture(image, at(k / 60.0)));
    // Long enough for the PCM track to give up waiting for its format: the
    // pictures held for the file's header go out, and later ones follow.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    for (int k = 60; k < 90; ++k) appendWhenReady(*video, picture(image, at(k / 60.0)));
    ASSERT_EQ(finish(*writer), 1);
    ASSERT_EQ(writer->status(), WriterStatus::Completed);
    // A track without a single sample is left out of the movie.
    json info = probe(dir_ / "silent.mov");
    ASSERT_EQ(info["streams"].size(), 1u);
    EXPECT_EQ(info["streams"][0]["codec_type"], "video");
    std::vector<json> packets = packetsOf(dir_ / "silent.mov", "v");
    // 60 pictures from before the pause and 30 after it: those held back while the header waited
    // must be written too.
    ASSERT_EQ(packets.size(), 90u);
    // At 60 pictures a second one picture is 1500 ticks of 1/90000 s, and the last has index 89.
    EXPECT_EQ(packets.back()["pts"], 89 * 1500);
}

TEST_F(FfmpegWriterTest, HighProfileAndKeyFrameIntervalAreHonoured) {
    VideoOutputSettings settings = videoSettings(640, 360);
    settings.highProfileAutoLevel = true;
    settings.expectedSourceFrameRate = 30;
    // One second at the expected 30 pictures a second allows at most 30 pictures from one key
    // frame to the next.
    settings.maxKeyFrameIntervalDuration = 1;
    auto writer = create("camera.mov");
    auto video = addInput(*writer, MediaType::Video, settings);
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(at(0));
    for (int k = 0; k < 100; ++k)
        appendWhenReady(*video,
                        picture(solidImage(640, 360, {uint8_t(k * 2), 100, uint8_t(255 - k), 255}), at(k / 30.0)));
    writer->endSession(at(100 / 30.0));
    ASSERT_EQ(finish(*writer), 1);
    ASSERT_EQ(writer->status(), WriterStatus::Completed);

    fs::path file = dir_ / "camera.mov";
    EXPECT_EQ(probe(file)["streams"][0]["profile"], "High");
    std::vector<int> keyFrames;
    std::vector<json> packets = packetsOf(file, "v");
    // ffprobe marks a key frame's packet with a K among its flags. The index in the packet list
    // stands for the picture number.
    for (size_t i = 0; i < packets.size(); ++i)
        if (packets[i]["flags"].get<std::string>().find('K') != std::string::npos) keyFrames.push_back(int(i));
    // 100 pictures with key frames no more than 30 apart need at least four of them, at 0, 30, 60
    // and 90 at the latest.
    ASSERT_GE(keyFrames.size(), 4u);
    EXPECT_EQ(keyFrames.front(), 0);
    for (size_t i = 1; i < keyFrames.size(); ++i) EXPECT_LE(keyFrames[i] - keyFrames[i - 1], 30);
}

TEST_F(FfmpegWriterTest, FullQueueRefusesWithoutLosingWhatItAccepted) {
    auto writer = create("flood.mov");
    auto video = addInput(*writer, MediaType::Video, videoSettings(1920, 1080));
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(at(0));
    std::vector<std::shared_ptr<ImageBuffer>> images;
    // The pictures are made beforehand and reused, so that the loop below appends faster than
    // 1080p frames can be encoded.
    for (int k = 0; k < 4; ++k) images.push_back(solidImage(1920, 1080, {uint8_t(60 * k), 128, 30, 255}));
    int accepted = 0, refused = 0;
    double last = 0;
    for (int k = 0; k < 120; ++k) {
        // Only this thread fills the queue, so room it reported is still
        // there at the append; the encoder may make room in between, so a
        // full queue said before an append says nothing of it.
        bool ready = video->isReadyForMoreMediaData();
        bool taken = video->append(picture(images[k % 4], at(k / 60.0)));
        EXPECT_FALSE(ready && !taken) << "an append was refused while the input said it was ready";
        if (taken) {
            // The time of the last accepted picture is kept, because the session's end is set one
            // picture after it; later refused pictures must not lengthen the movie.
            ++accepted;
            last = k / 60.0;
        } else {
            ++refused;
        }
    }
    EXPECT_GT(refused, 0) << "flooding 1080p frames never filled the queue";
    // A sample without a picture must be refused as well, and it must not turn up in the packet
    // count below.
    EXPECT_FALSE(video->append(SampleBuffer::empty({MediaTime::invalid(), at(3), MediaTime::invalid()}, true)));
    writer->endSession(at(last + 1 / 60.0));
    ASSERT_EQ(finish(*writer), 1);
    ASSERT_EQ(writer->status(), WriterStatus::Completed);
    // One packet per accepted picture: neither a refused append nor a full queue may cost an
    // accepted one.
    EXPECT_EQ(static_cast<int>(packetsOf(dir_ / "flood.mov", "v").size()), accepted);
}

TEST_F(FfmpegWriterTest, CreationFailsWithAClearErrorAndNeverOverwrites) {
    fs::create_directory(dir_ / "folder");
    std::ofstream(dir_ / "taken.mov") << "the user's own file";
    // A read-only file system refuses even root, whom a folder's permission bits would not stop,
    // and the mount needs root anyway.
    fs::path readOnly = privateMount("size=64k", MS_RDONLY);
    ASSERT_FALSE(readOnly.empty());
    struct Case {
        fs::path path;
        const char* says;
    };
    for (const Case& c :
         {Case{dir_ / "missing" / "movie.mov", "does not exist"}, Case{dir_ / "taken.mov", "already exists"},
          Case{dir_ / "folder", "already exists"}, Case{readOnly / "movie.mov", "Read-only file system"}}) {
        SCOPED_TRACE(c.path.string());
        Error error;
        EXPECT_EQ(writing_.createWriter(c.path.string(), FileType::QuickTimeMovie, error), nullptr);
        // The message must carry the reason itself, since it is what the caller has to show.
        EXPECT_NE(error.message.find(c.says), std::string::npos) << error.message;
        EXPECT_FALSE(error.domain.empty());
    }
    std::ifstream kept(dir_ / "taken.mov");
    // The refused attempt must leave the existing file's content untouched, so opening it with
    // truncation on the way to the error would fail here.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the user's own file");
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
    // A folder with a file system mounted on it cannot be removed, so the unmount comes first.
    umount(readOnly.c_str());
    fs::remove(readOnly);
}

TEST_F(FfmpegWriterTest, AFileAppearingBeforeWritingStartsIsNotOverwritten) {
    auto writer = create("late.mov");
    addInput(*writer, MediaType::Video, videoSettings(320, 240));
    // The file appears between the creation check and the start. Checking at creation is therefore
    // not enough; opening the file must itself refuse one that exists.
    std::ofstream(dir_ / "late.mov") << "written meanwhile";
    EXPECT_FALSE(writer->startWriting());
    EXPECT_EQ(writer->status(), WriterStatus::Failed);
    ASSERT_TRUE(writer->error());
    EXPECT_NE(writer->error()->message.find("File exists"), std::string::npos);
    std::ifstream kept(dir_ / "late.mov");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "written meanwhile");
}

TEST_F(FfmpegWriterTest, InputsMustFitTheContainer) {
    auto movie = create("fit.mov");
    auto audioFile = create("fit.m4a", FileType::AppleM4A);
    // 4:2:0 chroma covers pairs of columns, and 321 columns leave one without a partner.
    VideoOutputSettings odd = videoSettings(321, 240);
    struct Case {
        const char* name;
        MovieWriter& writer;
        MediaType type;
        OutputSettings settings;
        bool fits;
    };
    for (const Case& c :
         {Case{"video in a movie", *movie, MediaType::Video, videoSettings(320, 240), true},
          Case{"odd width", *movie, MediaType::Video, odd, false},
          Case{"video without settings", *movie, MediaType::Video, std::monostate{}, false},
          Case{"audio settings for video", *movie, MediaType::Video, aacSettings(48000, 1, 128000), false},
          Case{"PCM in a movie", *movie, MediaType::Audio, std::monostate{}, true},
          Case{"AAC in an audio file", *audioFile, MediaType::Audio, aacSettings(48000, 2, 192000), true},
          Case{"video in an audio file", *audioFile, MediaType::Video, videoSettings(320, 240), false},
          Case{"PCM in an audio file", *audioFile, MediaType::Audio, std::monostate{}, false}}) {
        // The inputs are created and asked about but not added, so one case cannot change the
        // answer for the next.
        EXPECT_EQ(c.writer.canAddInput(*c.writer.createInput(c.type, c.settings)), c.fits) << c.name;
    }
    auto input = addInput(*movie, MediaType::Video, videoSettings(320, 240));
    EXPECT_FALSE(movie->canAddInput(*input)) << "the same input twice";
    auto other = create("other.mov");
    auto others = other->createInput(MediaType::Audio, std::monostate{});
    EXPECT_FALSE(movie->canAddInput(*others)) << "another writer's input";
    // Adding an input that canAddInput refused must do nothing: the next line would fail if this
    // writer had taken the input over.
    movie->addInput(others);
    EXPECT_TRUE(other->canAddInput(*others)) << "still free for its own writer";
    ASSERT_TRUE(movie->startWriting());
    // The second start is refused, but the first stays in force: cancelWriting below ends that
    // same writing.
    EXPECT_FALSE(movie->startWriting());
    EXPECT_FALSE(movie->canAddInput(*movie->createInput(MediaType::Audio, std::monostate{}))) << "after the start";
    movie->cancelWriting();
}

TEST_F(FfmpegWriterTest, StatusFollowsTheWriterThroughItsLife) {
    auto writer = create("life.mov");
    auto video = addInput(*writer, MediaType::Video, videoSettings(320, 240));
    EXPECT_EQ(writer->status(), WriterStatus::Unknown);
    EXPECT_FALSE(video->isReadyForMoreMediaData());
    ASSERT_TRUE(writer->startWriting());
    EXPECT_FALSE(video->isReadyForMoreMediaData()) << "ready before the session started";
    writer->startSession(at(0));
    // Ready needs both steps: the start of writing alone was not enough two lines earlier.
    EXPECT_TRUE(video->isReadyForMoreMediaData());
    appendWhenReady(*video, picture(solidImage(320, 240, {0, 0, 0, 255}), at(0)));
    writer->endSession(at(0.25));

    // A second finish request completes too, and only after the first.
    std::vector<int> order;
    std::mutex orderLock;
    std::promise<void> both;
    writer->finishWriting([&] {
        std::lock_guard lock(orderLock);
        order.push_back(1);
    });
    // The lock is released before set_value, because the test then goes on and reads order without
    // it. Both numbers are in the list by then if the completions came in their order.
    writer->finishWriting([&] {
        {
            std::lock_guard lock(orderLock);
            order.push_back(2);
        }
        both.set_value();
    });
    ASSERT_EQ(both.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(writer->status(), WriterStatus::Completed);
    EXPECT_FALSE(writer->error());
    EXPECT_FALSE(video->isReadyForMoreMediaData());
    // The single picture at 0 is held until the session's end at 0.25.
    EXPECT_DOUBLE_EQ(number(probe(dir_ / "life.mov")["format"]["duration"]), 0.25);

    auto never = create("never.mov");
    addInput(*never, MediaType::Video, videoSettings(320, 240));
    // Finishing a writer that was not started must still call the completion once. It ends as a
    // failure with a message, and no file is made.
    EXPECT_EQ(finish(*never), 1);
    EXPECT_EQ(never->status(), WriterStatus::Failed);
    ASSERT_TRUE(never->error());
    EXPECT_FALSE(never->error()->message.empty());
    EXPECT_FALSE(fs::exists(dir_ / "never.mov"));
}

TEST_F(FfmpegWriterTest, CancelStopsAndRemovesThePartialFile) {
    auto writer = create("cancelled.mov");
    auto video = addInput(*writer, MediaType::Video, videoSettings(640, 480));
    auto audio = addInput(*writer, MediaType::Audio, aacSettings(48000, 1, 128000));
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(at(0));
    auto image = solidImage(640, 480, {10, 20, 30, 255});
    for (int k = 0; k < 30; ++k) {
        appendWhenReady(*video, picture(image, at(k / 30.0)));
        // 1600 frames at 48 kHz last exactly one picture of 1/30 s, so sound and pictures advance
        // together.
        appendWhenReady(*audio, sound<float>(floatFormat(48000, 1), 1600, at(k / 30.0), [](int64_t) { return 0.1; }));
    }
    // The file must be there before the cancel, or its absence afterwards would prove nothing.
    ASSERT_TRUE(fs::exists(dir_ / "cancelled.mov"));
    writer->cancelWriting();
    // Status and file are checked right after the call, so cancelling has to be complete when
    // cancelWriting returns.
    EXPECT_EQ(writer->status(), WriterStatus::Cancelled);
    EXPECT_FALSE(fs::exists(dir_ / "cancelled.mov"));
    EXPECT_FALSE(video->isReadyForMoreMediaData());
    EXPECT_FALSE(video->append(picture(image, at(2))));
    // A finish after the cancel still gets its one completion, but it neither changes the status
    // nor brings the file back.
    EXPECT_EQ(finish(*writer), 1);
    EXPECT_EQ(writer->status(), WriterStatus::Cancelled);
    EXPECT_FALSE(fs::exists(dir_ / "cancelled.mov"));
}

// A full disk fails the writer, with the system's reason, and the completion
// still comes. What stays on disk is never a broken movie: the fragments
// completed before the disk filled, which play, or nothing at all.
TEST_F(FfmpegWriterTest, FullDiskFailsTheWriterAndLeavesOnlyWhatPlays) {
    struct Case {
        const char* name;
        const char* size;
        bool withSound;
        // Seconds of cheap still pictures before the noise that fills the disk.
        double stillSeconds;
        bool keepsMovie;
    };
    for (const Case& c : {Case{"before the first fragment", "size=256k", false, 0, false},
                          Case{"after some fragments", "size=2m", true, 2.5, true}}) {
        SCOPED_TRACE(c.name);
        fs::path disk = privateMount(c.size, 0);
        ASSERT_FALSE(disk.empty());
        fs::path file = disk / "full.mov";
        Error error;
        auto writer = writing_.createWriter(file.string(), FileType::QuickTimeMovie, error);
        ASSERT_TRUE(writer) << error.message;
        VideoOutputSettings settings = videoSettings(640, 480);
        // At 30 pictures a second this rate allows about 208,000 bytes a picture, so noise fills 2
        // MB within some ten pictures, while still pictures need far less than that.
        settings.averageBitRate = 50'000'000;
        auto video = addInput(*writer, MediaType::Video, settings);
        auto audio = c.withSound ? addInput(*writer, MediaType::Audio, aacSettings(48000, 1, 128000)) : nullptr;
        ASSERT_TRUE(writer->startWriting());
        writer->startSession(at(0));

        // Noise does not compress: the disk fills within a few frames of it.
        std::mt19937 random(7);
        auto noise = solidImage(640, 480, {0, 0, 0, 255});
        for (auto& byte : noise->pixels) byte = static_cast<uint8_t>(random());
        auto still = solidImage(640, 480, {200, 100, 50, 255});
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int k = 0;
        // The loop ends when the writer itself notices the full disk. Appends are made without
        // asking for readiness, and refused ones are ignored, since here just the failure counts.
        while (writer->status() == WriterStatus::Writing) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "writing never failed on a full disk";
            double t = k / 30.0;
            video->append(picture(t < c.stillSeconds ? still : noise, at(t)));
            if (audio) audio->append(sound<float>(floatFormat(48000, 1), 1600, at(t), [](int64_t) { return 0.0; }));
            ++k;
            // The pause lets the encoder and the disk keep up, so that enough of the still
            // pictures gets written before the noise comes.
            std::this_thread::sleep_for(std::chrono::milliseconds(t < c.stillSeconds ? 1 : 5));
        }
        EXPECT_EQ(writer->status(), WriterStatus::Failed);
        EXPECT_FALSE(video->isReadyForMoreMediaData());
        if (audio) {
            EXPECT_FALSE(audio->isReadyForMoreMediaData());
        }
        // Ending the session and finishing after the failure must both be harmless: the completion
        // comes once, and the status stays Failed.
        writer->endSession(at(k / 30.0));
        EXPECT_EQ(finish(*writer), 1);
        EXPECT_EQ(writer->status(), WriterStatus::Failed);
        ASSERT_TRUE(writer->error());
        EXPECT_NE(writer->error()->message.find("No space left on device"), std::string::npos)
            << writer->error()->message;
        // On the 256 KB disk no fragment was completed, so no file may remain. On the 2 MB disk
        // the fragments of the still pictures must survive.
        ASSERT_EQ(fs::exists(file), c.keepsMovie);
        if (c.keepsMovie) {
            EXPECT_EQ(decodingErrors(file), "") << "the kept movie is broken";
            std::vector<json> packets = packetsOf(file, "v");
            ASSERT_FALSE(packets.empty());
            // The still pictures ran for 2.5 s, so at least the first second has to be in
            // completed fragments.
            EXPECT_GE(number(packets.back()["pts_time"]), 1.0) << "the fragments of the still pictures were lost";
        }
        // The writer goes first, because a file still open on the disk would make the unmount fail
        // as busy.
        writer.reset();
        umount(disk.c_str());
        fs::remove(disk);
    }
}

// The top-level boxes of a movie file as a reader walks them: type, start
// and size. `from`/`to` select the body of one box for its children.
struct Box {
    std::string type;
    int64_t position;
    int64_t size;
};

std::string readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Walks the boxes that lie side by side between from and to, without going into them. To list a
// box's children, pass the position after its 8-byte header and its end.
std::vector<Box> boxesIn(const std::string& bytes, int64_t from, int64_t to) {
    std::vector<Box> boxes;
    // Sizes are big-endian. The casts to uint8_t matter because char may be signed: a byte of 0x80
    // or more would otherwise fill the upper bits with ones.
    auto u32 = [&](int64_t at) {
        return int64_t{uint8_t(bytes[at])} << 24 | int64_t{uint8_t(bytes[at + 1])} << 16 |
               int64_t{uint8_t(bytes[at + 2])} << 8 | int64_t{uint8_t(bytes[at + 3])};
    };
    for (int64_t at = from; at + 8 <= to;) {
        int64_t size = u32(at);
        // A size of 1 means that the real size follows the type as 64 bits, which large media
        // boxes use.
        if (size == 1) size = u32(at + 8) << 32 | u32(at + 12);
        // The size includes the header, so less than 8 is invalid, and a size of 0 would keep the
        // loop in place for good. The walk stops at the first such box, and the boxes found so far
        // are returned.
        if (size < 8 || at + size > to) {
            ADD_FAILURE() << "a box runs past its container at " << at;
            break;
        }
        boxes.push_back({bytes.substr(at + 4, 4), at, size});
        at += size;
    }
    return boxes;
}

std::vector<std::string> typesOf(const std::vector<Box>& boxes) {
    std::vector<std::string> types;
    for (const Box& box : boxes) types.push_back(box.type);
    return types;
}

// Writes `seconds` of a picture that changes at 30 fps and of a 440 Hz tone
// in 10 ms buffers, as a recording delivers them.
void record(WriterInput* video, WriterInput* audio, double from, double to) {
    // Time is counted in whole hundredths, rounded from the limits. Successive calls such as 0 to
    // 1.3 and 1.3 to 2.7 thus meet at k = 130 without a repeated or missing buffer.
    for (int k = static_cast<int>(std::lround(from * 100)); k < std::lround(to * 100); ++k) {
        double t = k / 100.0;
        // Every third step gives a picture, so pictures are 30 ms apart, at multiples of 3
        // hundredths.
        if (video && k % 3 == 0) {
            auto image = solidImage(320, 240, {uint8_t(k), uint8_t(255 - k), 90, 255});
            appendWhenReady(*video, picture(image, at(t)));
        }
        if (audio) {
            appendWhenReady(*audio, sound<float>(floatFormat(48000, 1), 480, at(t), [&](int64_t i) {
                // The tone's phase comes from the session time, so it runs on smoothly from one
                // buffer to the next.
                return 0.3 * std::sin(2 * M_PI * 440 * (t + i / 48000.0));
            }));
        }
    }
}

TEST_F(FfmpegWriterTest, FinishedFilesAreStandardMoviesWithTheirFragmentsInsideOneMediaBox) {
    struct Case {
        const char* name;
        FileType type;
        bool withVideo;
        OutputSettings sound;
        std::string fileType;  // the ftyp box's body
        const char* placeholder;
    };
    // The length is given because the text contains zero bytes, at the first of which a plain C
    // string would end.
    const std::string quickTime("qt  \0\0\x02\0qt  ", 12);
    for (const Case& c :
         {Case{"movie.mov", FileType::QuickTimeMovie, true, aacSettings(48000, 1, 128000), quickTime, "wide"},
          Case{"pcm.mov", FileType::QuickTimeMovie, true, std::monostate{}, quickTime, "wide"},
          Case{"sound.m4a", FileType::AppleM4A, false, aacSettings(48000, 1, 128000),
               std::string("M4A \0\0\x02\0M4A isomiso2", 20), "free"}}) {
        SCOPED_TRACE(c.name);
        auto writer = create(c.name, c.type);
        auto video = c.withVideo ? addInput(*writer, MediaType::Video, videoSettings(320, 240)) : nullptr;
        auto audio = addInput(*writer, MediaType::Audio, c.sound);
        ASSERT_TRUE(writer->startWriting());
        writer->startSession(at(0));
        record(video.get(), audio.get(), 0, 3.5);
        writer->endSession(at(3.5));
        ASSERT_EQ(finish(*writer), 1);
        ASSERT_EQ(writer->status(), WriterStatus::Completed);

        fs::path file = dir_ / c.name;
        std::string bytes = readBytes(file);
        std::vector<Box> top = boxesIn(bytes, 0, static_cast<int64_t>(bytes.size()));
        // The order is part of the check: one media box holds the samples, and the index comes
        // after it at the end of the file.
        ASSERT_EQ(typesOf(top), (std::vector<std::string>{"ftyp", "free", c.placeholder, "mdat", "moov"}));
        EXPECT_EQ(bytes.substr(8, top[0].size - 8), c.fileType);
        EXPECT_EQ(top[4].position + top[4].size, static_cast<int64_t>(bytes.size()));
        // The first 8 bytes of the moov box are its own header, so its children start after them.
        std::vector<std::string> index = typesOf(boxesIn(bytes, top[4].position + 8, top[4].position + top[4].size));
        EXPECT_EQ(std::count(index.begin(), index.end(), "mvex"), 0) << "the index still announces fragments";
        EXPECT_EQ(std::count(index.begin(), index.end(), "trak"), c.withVideo ? 2 : 1);

        // Every sample lies inside the one media box.
        const Box& media = top[3];
        json info = probe(file, "-show_packets");
        ASSERT_FALSE(info["packets"].empty());
        for (const json& packet : info["packets"]) {
            // ffprobe's pos is the packet's byte offset in the file, which can be compared
            // directly with the box positions.
            int64_t position = std::stoll(packet["pos"].get<std::string>());
            int64_t size = std::stoll(packet["size"].get<std::string>());
            ASSERT_GE(position, media.position + 8);
            ASSERT_LE(position + size, media.position + media.size);
        }
        EXPECT_DOUBLE_EQ(number(info["format"]["duration"]), 3.5);
        for (const json& stream : info["streams"]) EXPECT_DOUBLE_EQ(number(stream["duration"]), 3.5);
        EXPECT_EQ(decodingErrors(file), "");
        if (c.withVideo) {
            // Pictures fall on k = 0, 3, up to 348 of the 350 steps in 3.5 s, which makes 348 / 3
            // + 1 = 117.
            EXPECT_EQ(packetsOf(file, "v").size(), 117u);
        }
    }
}

// What a reader makes of the file as it is at one moment: the movie a
// killed process would leave then.
struct Snapshot {
    bool ffmpegPlays = false;
    std::string ffmpegSays;
    bool gstreamerPlays = false;
    // Both times stay at -1 while no packet is found, so a negative value means that the file has
    // no such sample yet.
    double lastVideo = -1;
    double end = -1;
};

Snapshot snapshotOf(const fs::path& file, const fs::path& copy) {
    // The readers all work on this copy, so they judge the same bytes while the writer goes on
    // changing the original.
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
    Snapshot snapshot;
    // The exit status is printed after ffmpeg's messages. Exactly "0" and a newline therefore
    // means both success and silence, and anything else is kept to explain a failure.
    snapshot.ffmpegSays = run("ffmpeg -v error -i '" + copy.string() + "'" + kDecodeAll + "; echo $?");
    snapshot.ffmpegPlays = snapshot.ffmpegSays == "0\n";
    snapshot.gstreamerPlays = run("gst-launch-1.0 -q playbin uri='file://" + copy.string() +
                                  "' video-sink=fakesink audio-sink=fakesink >/dev/null 2>&1; echo $?") == "0\n";
    json info = probe(copy, "-show_packets");
    // ffprobe leaves out what it does not know, such as the last packet's
    // duration in a fragment.
    auto seconds = [](const json& packet, const char* key) {
        return packet.contains(key) && packet[key].is_string() ? std::stod(packet[key].get<std::string>()) : 0.0;
    };
    for (const json& packet : info.value("packets", json::array())) {
        double end = seconds(packet, "pts_time") + seconds(packet, "duration_time");
        // The end is the latest moment any packet covers, since packets of several tracks come
        // interleaved and not sorted by their ends.
        snapshot.end = std::max(snapshot.end, end);
        if (packet["codec_type"] == "video")
            snapshot.lastVideo = std::max(snapshot.lastVideo, seconds(packet, "pts_time"));
    }
    return snapshot;
}

TEST_F(FfmpegWriterTest, WhatAKilledWriterLeavesPlaysUpToItsLastFragment) {
    struct Case {
        const char* name;
        FileType type;
        bool withVideo;
    };
    for (const Case& c :
         {Case{"killed.mov", FileType::QuickTimeMovie, true}, Case{"killed.m4a", FileType::AppleM4A, false}}) {
        SCOPED_TRACE(c.name);
        auto writer = create(c.name, c.type);
        auto video = c.withVideo ? addInput(*writer, MediaType::Video, videoSettings(320, 240)) : nullptr;
        auto audio = addInput(*writer, MediaType::Audio, aacSettings(48000, 1, 128000));
        ASSERT_TRUE(writer->startWriting());
        writer->startSession(at(0));
        fs::path file = dir_ / c.name;
        fs::path copy = dir_ / (std::string("copy-") + c.name);
        // A copy taken while samples keep coming is what a kill leaves then.
        double from = 0;
        for (double until : {1.3, 2.7, 4.1, 6.0}) {
            // This waits for the inputs to take the samples, not for the encoders to finish them,
            // so the copy below may lag well behind the time in until.
            record(video.get(), audio.get(), from, until);
            from = until;
            Snapshot snapshot = snapshotOf(file, copy);
            // Before its first picture ffmpeg cannot tell the video's format;
            // a kill that early leaves nothing worth playing.
            EXPECT_TRUE(snapshot.ffmpegPlays || (c.withVideo && snapshot.lastVideo < 0))
                << "at " << until << " s ffmpeg says " << snapshot.ffmpegSays;
            // GStreamer refuses a movie without a single sample, as a kill
            // in the first second leaves it.
            EXPECT_TRUE(snapshot.gstreamerPlays || snapshot.end < 0) << "at " << until << " s";
        }
        // Once the encoders have caught up, the file holds all but the last
        // fragment in the making.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        Snapshot last;
        // The samples reach to 6.0 s, so the copy has to reach 4.0 s, in the video too where there
        // is one. New copies are taken because the encoders go on writing after the last append.
        do {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "the file never reached 2 s before the last sample; it ends at " << last.end;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            last = snapshotOf(file, copy);
        } while (last.end < 6.0 - 2 || (c.withVideo && last.lastVideo < 6.0 - 2));
        EXPECT_TRUE(last.ffmpegPlays) << last.ffmpegSays;
        EXPECT_TRUE(last.gstreamerPlays);

        writer->endSession(at(6.0));
        ASSERT_EQ(finish(*writer), 1);
        ASSERT_EQ(writer->status(), WriterStatus::Completed);
        // The copies did not disturb the writer: the finished movie still holds the whole 6 s.
        EXPECT_DOUBLE_EQ(number(probe(file)["format"]["duration"]), 6.0);
    }
}

TEST_F(FfmpegWriterTest, KeyFramesComeAtMostTwoSecondsApart) {
    auto writer = create("keys.mov");
    auto video = addInput(*writer, MediaType::Video, videoSettings(320, 240));
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(at(0));
    // 60 fps for 5 s (x264 alone would wait 250 pictures), a still screen
    // with one picture at 5.5 s and 9 s, then 60 fps again.
    std::vector<double> times;
    // 300 pictures run from 0 to just under 5 s. The pauses that follow, to 5.5 s and on to 9 s,
    // test the limit in time where a limit counted in pictures would not apply.
    for (int k = 0; k < 300; ++k) times.push_back(k / 60.0);
    times.push_back(5.5);
    for (int k = 0; k < 120; ++k) times.push_back(9 + k / 60.0);
    for (double t : times)
        appendWhenReady(*video,
                        picture(solidImage(320, 240, {uint8_t(t * 40), 90, uint8_t(200 - t * 10), 255}), at(t)));
    writer->endSession(at(11));
    ASSERT_EQ(finish(*writer), 1);
    ASSERT_EQ(writer->status(), WriterStatus::Completed);

    // Every picture is at most 2 s (and one picture) after the latest key
    // frame: after a longer pause the next picture is one.
    std::optional<double> lastKey;
    for (const json& packet : packetsOf(dir_ / "keys.mov", "v")) {
        double time = number(packet["pts_time"]);
        // The key frame is noted before the distance is checked, so a key frame measures zero from
        // itself and the first packet has to be one.
        if (packet["flags"].get<std::string>().find('K') != std::string::npos) lastKey = time;
        ASSERT_TRUE(lastKey) << "the movie does not start with a key frame";
        // The extra picture allows for a key frame that is due between two pictures, and the last
        // term for rounding in the printed times.
        EXPECT_LE(time - *lastKey, 2 + 1 / 60.0 + 1e-6) << "at " << time;
        // 9 s is a whole number of ticks and prints exactly, so comparing the doubles for equality
        // works here.
        EXPECT_TRUE(time != 9.0 || *lastKey == 9.0) << "the picture after the pause is no key frame";
    }
}

// x264 writes the options it ran with into the stream as text.
std::string x264Options(const fs::path& file) {
    std::string bytes = readBytes(file);
    // The options are one run of text that ends at a zero byte. A file without that text gives an
    // empty string, and the caller's search then fails.
    size_t start = bytes.find("x264 - core");
    if (start == std::string::npos) return {};
    return bytes.substr(start, bytes.find('\0', start) - start);
}

// A process limited to fewer cores than the machine has (taskset, a
// container) gets a slice per core it may run on, and none on one core.
TEST_F(FfmpegWriterTest, RealTimePicturesAreSlicedForTheCoresTheProcessMayUse) {
    // The cores the process may use at the start are kept, both to choose from and to restore
    // after each case.
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    struct Case {
        int cores;
        const char* options;
    };
    for (Case c : {Case{1, " threads=1 "}, Case{2, " sliced_threads=1 slices=2 "}}) {
        // A machine with fewer cores cannot run the case, so it is passed over and not counted as
        // a failure.
        if (CPU_COUNT(&all) < c.cores) continue;
        SCOPED_TRACE(::testing::Message() << c.cores << " cores");
        cpu_set_t some;
        CPU_ZERO(&some);
        // Takes the first allowed cores, whose numbers need not start at 0. The check above makes
        // sure there are enough, otherwise the loop would run past the set.
        for (int cpu = 0, taken = 0; taken < c.cores; ++cpu)
            if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &some), ++taken;
        // The writer's threads start on this one and keep its cores.
        ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
        std::string name = "cores" + std::to_string(c.cores) + ".mov";
        auto writer = create(name);
        auto video = addInput(*writer, MediaType::Video, videoSettings(640, 360));
        // The result is kept and not asserted at once, because leaving the test here would skip
        // the line that gives the process its cores back, and later tests would run on fewer.
        bool started = writer->startWriting();
        if (started) {
            writer->startSession(at(0));
            for (int k = 0; k < 10; ++k)
                appendWhenReady(*video, picture(solidImage(640, 360, {uint8_t(k * 20), 80, 40, 255}), at(k / 30.0)));
            writer->endSession(at(10 / 30.0));
            finish(*writer);
        }
        ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
        ASSERT_TRUE(started);
        ASSERT_EQ(writer->status(), WriterStatus::Completed);
        std::string options = x264Options(dir_ / name);
        // The spaces around the options make them match whole: " threads=1 " is found neither in
        // "threads=12" nor in "sliced_threads=1".
        EXPECT_NE(options.find(c.options), std::string::npos) << options;
    }
}

}  // namespace
}  // namespace kavlin
