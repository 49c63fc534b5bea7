// Capture moments of a record stream: anchored on the estimates, counted
// forward in frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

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

// The steps between consecutive placements, beyond the buffers' own length.
struct Placements {
    int64_t previous = 0;
    int64_t previousLength = 0;
    int64_t largestCorrection = 0;

    void add(int64_t placed, int64_t length) {
        if (previousLength)
            largestCorrection = std::max(largestCorrection, std::abs(placed - previous - previousLength));
        previous = placed;
        previousLength = length;
    }
};

TEST(CaptureTimeline, TheAnchorFollowsEstimatesThatStayAwayInSmallStepsButNotSingleOutliers) {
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
        Placements placements;
        // 40 ms at a hundredth of each 20 ms buffer take 200 buffers.
        for (int n = 0; n < 300; ++n, ++i) {
            bool shifted = c.everyBuffer || n % 10 == 0;
            placements.add(
                timeline.place(kStart + i * kBufferNs + (shifted ? c.shift : 0), arrivalAfter(i) + c.shift, kFrames),
                kBufferNs);
        }
        EXPECT_LE(placements.largestCorrection, kBufferNs / CaptureTimeline::kSlewDivisor) << c.name;
        EXPECT_EQ(timeline.place(std::nullopt, arrivalAfter(i) + c.shift, kFrames),
                  kStart + i * kBufferNs + c.expectedMove)
            << c.name;
    }
}

TEST(CaptureTimeline, BurstsArePlacedWhereTheirSoundWasCapturedWithoutGaps) {
    // A source that hands over two seconds at once, each burst two seconds
    // after its first sample, as PulseAudio's sine source does: the server's
    // estimates say so, and every sample lies right after the one before.
    CaptureTimeline timeline(kRate);
    Placements placements;
    const int perBurst = 100;
    for (int burst = 0; burst < 5; ++burst) {
        int64_t arrival = kStart + (burst + 1) * perBurst * kBufferNs + 1'000'000;
        for (int k = 0; k < perBurst; ++k) {
            int i = burst * perBurst + k;
            int64_t truth = kStart + i * kBufferNs;
            int64_t placed = timeline.place(truth + noise(i) / 4, arrival, kFrames);
            // The first two seconds settle the anchor.
            if (burst > 1) {
                placements.add(placed, kBufferNs);
                EXPECT_NEAR(placed, truth, 2'000'000) << i;
            }
        }
    }
    EXPECT_LE(placements.largestCorrection, kBufferNs / CaptureTimeline::kSlewDivisor);
}

TEST(CaptureTimeline, ASourceClockThatRunsFastOrSlowIsFollowedInSmallSteps) {
    // The source counts its own samples: at 0.3 % fast, 48,144 frames arrive
    // each second of the system's clock. The estimates, from the server,
    // tell the system's time.
    for (double speed : {1.003, 0.997}) {
        CaptureTimeline timeline(kRate);
        Placements placements;
        const auto realBufferNs = static_cast<int64_t>(kBufferNs / speed);
        int64_t worst = 0;
        for (int i = 0; i < 3000; ++i) {  // a minute
            int64_t truth = kStart + i * realBufferNs;
            int64_t placed = timeline.place(truth + noise(i), truth + realBufferNs + 3'000'000, kFrames);
            // Settled after two seconds of frames; in sync from then on.
            if (i * kBufferNs > CaptureTimeline::kSettlingNanoseconds + kBufferNs) {
                placements.add(placed, kBufferNs);
                worst = std::max(worst, std::abs(placed - truth));
            }
        }
        EXPECT_LE(placements.largestCorrection, kBufferNs / CaptureTimeline::kSlewDivisor) << speed;
        EXPECT_LT(worst, 20'000'000) << "the stamps stay in sync with the picture at speed " << speed;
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
