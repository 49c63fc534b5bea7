// Milliseconds per 1920x1080 BGRA picture to convert to BT.709 4:2:0 on one
// thread: libswscale set up as the video encoder sets it up for scaling,
// against the encoder's own conversion on each path this processor runs.
// Pictures rotate through a set larger than the caches' share of one core,
// as capture's pool of frames does.
//
//   bench_conversion [PICTURES]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "platform/ffmpeg/bgra_to_yuv420.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kPool = 8;
constexpr int kRounds = 5;

using Clock = std::chrono::steady_clock;

// The median over rounds of the mean time per picture, in milliseconds.
double millisecondsPerPicture(int count, const std::function<void(int)>& convert) {
    std::vector<double> rounds;
    for (int round = 0; round < kRounds; ++round) {
        Clock::time_point begin = Clock::now();
        for (int i = 0; i < count; ++i) convert(i % kPool);
        rounds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count() / count);
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 120;
    std::mt19937 random(1);
    std::vector<kavlin::ImageBuffer> pictures(kPool);
    for (kavlin::ImageBuffer& picture : pictures) {
        picture.width = kWidth;
        picture.height = kHeight;
        picture.bytesPerRow = kWidth * 4;
        picture.pixels.resize(size_t(picture.bytesPerRow) * kHeight);
        for (uint8_t& value : picture.pixels) value = uint8_t(random());
    }
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = kWidth;
    frame->height = kHeight;
    if (!frame || av_frame_get_buffer(frame, 0) < 0) {
        std::fprintf(stderr, "cannot allocate a picture\n");
        return 1;
    }
    SwsContext* scaler = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGRA, kWidth, kHeight, AV_PIX_FMT_YUV420P,
                                        SWS_BICUBIC, nullptr, nullptr, nullptr);
    sws_setColorspaceDetails(scaler, sws_getCoefficients(SWS_CS_DEFAULT), 1, sws_getCoefficients(SWS_CS_ITU709), 0, 0,
                             1 << 16, 1 << 16);

    std::printf("%d pictures of %dx%d per round, median of %d rounds, one thread\n", count, kWidth, kHeight, kRounds);
    double swscale = millisecondsPerPicture(count, [&](int k) {
        const uint8_t* source[] = {pictures[k].row(0)};
        const int stride[] = {pictures[k].bytesPerRow};
        sws_scale(scaler, source, stride, 0, kHeight, frame->data, frame->linesize);
    });
    std::printf("%-8s %7.2f ms\n", "swscale", swscale);
    kavlin::ffmpeg::Yuv420Planes planes{frame->data[0],     frame->linesize[0], frame->data[1],
                                        frame->linesize[1], frame->data[2],     frame->linesize[2]};
    struct Path {
        const char* name;
        kavlin::ffmpeg::ConversionPath path;
    };
    for (Path path :
         {Path{"scalar", kavlin::ffmpeg::ConversionPath::Scalar}, Path{"avx2", kavlin::ffmpeg::ConversionPath::Avx2}}) {
        if (!kavlin::ffmpeg::processorRuns(path.path)) continue;
        double ms = millisecondsPerPicture(
            count, [&](int k) { kavlin::ffmpeg::convertBgraToYuv420(pictures[k], planes, path.path); });
        std::printf("%-8s %7.2f ms\n", path.name, ms);
    }
    std::fflush(stdout);
    std::_Exit(0);
}
