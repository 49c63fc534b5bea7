// Capture moments of a record stream: anchored on the estimates, counted
// forward in frames.
#include <gtest/gtest.h>

#include "platform/pulse/capture_timeline.h"

namespace kavlin::pulse {
namespace {

constexpr int kRate = 48000;
constexpr int64_t kFrames = 960;  // 20 ms
constexpr int64_t kBufferNs = 20'000'000;
constexpr int64_t kStart = 5'000'000'000;

// Estimates that scatter by a few milliseconds around the truth.
int64_t noise(int i) { return ((i * 7919) % 9 - 4) * 1'000'000; }

// When the buffer of the `i`th 20 ms arrives: 5 ms after it ends.
int64_t arrivalAfter(int i) { return kStart + (i + 1) * kBufferNs + 5'000'000; }

TEST(CaptureTimeline, NoisyEstimatesGiveStampsThatCountFramesFromASettledMedian) {
    CaptureTimeline timeline(kRate);
    int64_t previous = 0;
    for (int i = 0; i < 400; ++i) {
        int64_t truth = kStart + i * kBufferNs;
        int64_t placed = timeline.place(truth + noise(i), truth + kBufferNs + 3'000'000, kFrames);
        if ((i - 1) * kBufferNs > CaptureTimeline::kSettlingNanoseconds) {
            EXPECT_NEAR(placed, truth, 4'000'000) << i << ": within the noise";
            EXPECT_EQ(placed - previous, kBufferNs) << "exactly one buffer's length apart, at " << i;
        }
        previous = placed;
    }
}

TEST(CaptureTimeline, BeforeAnyEstimateABufferEndsAsItArrives) {
    CaptureTimeline timeline(kRate);
    EXPECT_EQ(timeline.place(std::nullopt, kStart + kBufferNs, kFrames), kStart);
    EXPECT_EQ(timeline.place(std::nullopt, kStart + 5 * kBufferNs, kFrames), kStart + kBufferNs)
        << "later arrivals do not move the anchor";
    EXPECT_EQ(timeline.place(kStart + 2 * kBufferNs + 4'000'000, kStart + 6 * kBufferNs, kFrames),
              kStart + 2 * kBufferNs + 4'000'000)
        << "the first estimate takes over";
}

TEST(CaptureTimeline, TheAnchorFollowsEstimatesThatStayAwayButNotSingleOutliers) {
    struct Case {
        const char* name;
        int64_t shift;     // how far the estimates move after settling
        bool everyBuffer;  // or only one buffer in ten
        int64_t expectedMove;
    };
    const Case cases[] = {
        {"lost samples: estimates 40 ms later", 40'000'000, true, 40'000'000},
        {"small wander is held", 10'000'000, true, 0},
        {"occasional outliers are held", 200'000'000, false, 0},
    };
    for (const Case& c : cases) {
        CaptureTimeline timeline(kRate);
        int i = 0;
        for (; i * kBufferNs <= CaptureTimeline::kSettlingNanoseconds + kBufferNs; ++i)
            timeline.place(kStart + i * kBufferNs, arrivalAfter(i), kFrames);
        for (size_t n = 0; n < 2 * CaptureTimeline::kWindow; ++n, ++i) {
            bool shifted = c.everyBuffer || n % 10 == 0;
            timeline.place(kStart + i * kBufferNs + (shifted ? c.shift : 0), arrivalAfter(i) + c.shift, kFrames);
        }
        EXPECT_EQ(timeline.place(std::nullopt, arrivalAfter(i) + c.shift, kFrames),
                  kStart + i * kBufferNs + c.expectedMove)
            << c.name;
    }
}

TEST(CaptureTimeline, LostFramesKeepTheirPlaceInTime) {
    CaptureTimeline timeline(kRate);
    EXPECT_EQ(timeline.place(kStart, arrivalAfter(0), kFrames), kStart);
    timeline.skip(3 * kFrames);
    EXPECT_EQ(timeline.place(std::nullopt, arrivalAfter(4), kFrames), kStart + 4 * kBufferNs);
}

TEST(CaptureTimeline, HoursOfFramesAtOddRatesStayExact) {
    CaptureTimeline timeline(44100);
    const int64_t thirtyHours = int64_t{3600} * 30 * 1'000'000'000;
    timeline.place(0, 1'000'000, 0);
    timeline.skip(int64_t{44100} * 3600 * 30 + 441);
    EXPECT_EQ(timeline.place(std::nullopt, thirtyHours + 20'000'000, 1), thirtyHours + 10'000'000);
}

TEST(CaptureTimeline, ASourceThatDeliversAheadOfItsClockIsHeldToTheArrivals) {
    // Two seconds of sound in the first second, as a sine source gives at its
    // start, before the server has any timing to tell.
    CaptureTimeline timeline(kRate);
    int64_t placed = 0;
    for (int i = 0; i < 100; ++i) {
        int64_t arrival = kStart + (i + 1) * kBufferNs / 2;
        placed = timeline.place(std::nullopt, arrival, kFrames);
        EXPECT_LE(placed + kBufferNs, arrival + CaptureTimeline::kToleranceNanoseconds) << i;
    }
    EXPECT_GT(placed, kStart + 900'000'000) << "the stamps still move on with the arrivals";
}

}  // namespace
}  // namespace kavlin::pulse
