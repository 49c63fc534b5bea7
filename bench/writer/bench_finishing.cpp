// How long finishing takes after long recordings: writes MINUTES of 60 fps
// video and 48 kHz AAC sound as fast as the encoders take them, then times
// finishWriting, which writes the last fragment and the whole index and
// rewrites the header. The index grows with the number of samples, not with
// the picture size, so small pictures stand in for 1080p here.
//
//   bench_finishing DIR MINUTES...
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "dispatch/dispatch.h"
#include "platform/ffmpeg/ffmpeg_movie_writing.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRate = 60;
constexpr int kSoundRate = 48000;
// 10 ms of sound at 48 kHz, which makes 100 buffers a second.
constexpr int kSoundFrames = 480;

// Polls until the input has room, so the loop in main runs at the speed of the encoders. The
// result of append is not looked at: a failure shows in the writer's status, which main reads
// after finishing.
void appendWhenReady(kavlin::WriterInput& input, const kavlin::SampleBuffer& sample) {
    while (!input.isReadyForMoreMediaData()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    input.append(sample);
}

}  // namespace

// Each MINUTES argument gets its own writer, file and output row. The order within one is fixed:
// add both inputs, start the session, append, end the session, mark both inputs finished, then
// time finishWriting.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_finishing DIR MINUTES...\n");
        return 2;
    }
    std::printf("%8s %8s %10s %10s %12s\n", "minutes", "samples", "write_s", "finish_ms", "file_MB");
    for (int arg = 2; arg < argc; ++arg) {
        const double minutes = std::atof(argv[arg]);
        const std::string path = std::string(argv[1]) + "/finishing-" + argv[arg] + ".mov";
        kavlin::FfmpegMovieWriting writing;
        kavlin::Error error;
        auto writer = writing.createWriter(path, kavlin::FileType::QuickTimeMovie, error);
        if (!writer) {
            std::fprintf(stderr, "%s\n", error.message.c_str());
            return 1;
        }
        kavlin::VideoOutputSettings video;
        video.width = 320;
        video.height = 180;
        video.averageBitRate = 1'000'000;
        kavlin::AudioOutputSettings sound;
        auto pictures = writer->createInput(kavlin::MediaType::Video, video);
        auto microphone = writer->createInput(kavlin::MediaType::Audio, sound);
        for (auto& input : {pictures, microphone}) {
            input->setExpectsMediaDataInRealTime(true);
            writer->addInput(input);
        }
        writer->startWriting();
        writer->startSession(kavlin::MediaTime::make(0, kRate));

        std::vector<std::shared_ptr<kavlin::ImageBuffer>> images;
        for (int k = 0; k < kRate; ++k) {
            auto image = std::make_shared<kavlin::ImageBuffer>();
            image->width = video.width;
            image->height = video.height;
            image->bytesPerRow = video.width * 4;
            // One grey level per image, from 0 to 59 * 4 = 236, which still fits a byte.
            image->pixels.assign(static_cast<size_t>(image->bytesPerRow) * video.height, uint8_t(k * 4));
            images.push_back(image);
        }
        const kavlin::AudioFormat format{kSoundRate, 1, kavlin::AudioFormat::kIsFloat | kavlin::AudioFormat::kIsPacked,
                                         32};
        auto silence = std::make_shared<kavlin::AudioData>();
        // 480 zero floats, 1,920 bytes. All sound samples share this one buffer.
        silence->bytes.resize(kSoundFrames * sizeof(float));

        // Ten minutes give 36,000 pictures and 60,000 sound buffers. Fractions of a minute work
        // too, and what does not fill a whole picture or buffer is cut off.
        const int64_t frames = static_cast<int64_t>(minutes * 60 * kRate);
        const int64_t soundBuffers = static_cast<int64_t>(minutes * 60 * kSoundRate / kSoundFrames);
        Clock::time_point begin = Clock::now();
        for (int64_t i = 0, j = 0; i < frames || j < soundBuffers;) {
            // Both tracks advance together, as in a recording.
            if (i < frames && (j >= soundBuffers || i * kSoundRate < j * kSoundFrames * kRate)) {
                appendWhenReady(*pictures,
                                kavlin::SampleBuffer::picture(
                                    images[i % kRate], {kavlin::MediaTime::invalid(), kavlin::MediaTime::make(i, kRate),
                                                        kavlin::MediaTime::invalid()}));
                ++i;
            } else {
                appendWhenReady(*microphone,
                                kavlin::SampleBuffer::audio(format, silence,
                                                            {kavlin::MediaTime::make(kSoundFrames, kSoundRate),
                                                             kavlin::MediaTime::make(j * kSoundFrames, kSoundRate),
                                                             kavlin::MediaTime::invalid()}));
                ++j;
            }
        }
        // Let the encoders drain, so that finishing is timed on its own.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // Includes the second of sleep above.
        double writing_s = std::chrono::duration<double>(Clock::now() - begin).count();
        // The end lies one picture interval after the start of the last picture, so that picture
        // gets its full length.
        writer->endSession(kavlin::MediaTime::make(frames, kRate));
        pictures->markAsFinished();
        microphone->markAsFinished();
        dispatch::Semaphore finished;
        Clock::time_point finishing = Clock::now();
        // The callback holds a reference to the semaphore on this stack frame, so the wait below
        // must come before the scope ends. It also makes the status final before it is read.
        writer->finishWriting([&] { finished.signal(); });
        finished.wait();
        double finish_ms = std::chrono::duration<double, std::milli>(Clock::now() - finishing).count();
        if (writer->status() != kavlin::WriterStatus::Completed) {
            std::fprintf(stderr, "the writer failed: %s\n", writer->error()->message.c_str());
            return 1;
        }
        // Zeroed first, so that a failed stat prints a size of 0.
        struct stat info {};
        ::stat(path.c_str(), &info);
        std::printf("%8.1f %8lld %10.1f %10.1f %12.1f\n", minutes, static_cast<long long>(frames + soundBuffers),
                    writing_s, finish_ms, info.st_size / 1e6);
        // _Exit below does not flush stdio, so each row is flushed here. That also shows it before
        // the next, perhaps long, recording starts.
        std::fflush(stdout);
    }
    std::_Exit(0);
}
