// Mixing the computer's playback streams onto one timeline, and which of
// them are the host's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "platform/pulse/playback_exclusion.h"
#include "platform/pulse/sound_mix.h"

namespace kavlin::pulse {
namespace {

// One channel at 1000 frames a second: a frame is a millisecond.
constexpr int kRate = 1000;
// Nanoseconds in one frame at kRate. The mixes here start at moment 0, so a frame number times kMs
// is that frame's moment.
constexpr int64_t kMs = 1'000'000;

// Takes everything up to untilMs. The frame number starts at -1, which is no real position, so a
// call that never set it would fail a check on first.
std::vector<float> take(SoundMix& mix, int64_t untilMs, int64_t* first = nullptr) {
    int64_t firstFrame = -1;
    std::vector<float> frames = mix.take(untilMs * kMs, firstFrame);
    if (first) *first = firstFrame;
    return frames;
}

// The quarter and half values are exact in binary, so the sum 0.25 + 0.5 = 0.75 at frames 4 and 5
// can be compared with plain equality.
TEST(SoundMix, StreamsAreSummedWhereTheyWereCapturedWithSilenceBetween) {
    SoundMix mix(kRate, 1, 0);
    const std::vector<float> a(4, 0.25f), b(2, 0.5f);
    mix.add(1, 2 * kMs, a.data(), 4);  // frames 2-5
    mix.add(2, 4 * kMs, b.data(), 2);  // frames 4-5
    int64_t first = -1;
    EXPECT_EQ(take(mix, 8, &first), (std::vector<float>{0, 0, 0.25f, 0.25f, 0.75f, 0.75f, 0, 0}));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(take(mix, 8), std::vector<float>{}) << "nothing twice";
    EXPECT_EQ(take(mix, 10, &first), (std::vector<float>{0, 0})) << "silence while nothing plays";
    EXPECT_EQ(first, 8);
    EXPECT_EQ(mix.momentOf(8), 8 * kMs);
}

// The allowed difference lies between the 2 ms and 40 ms tried here. It is measured from the end
// of the stream's last frames: 12 against 10 joins on and fills 10-19, while 60 against 20 leaves
// a gap.
TEST(SoundMix, AStreamFollowsOnUnlessItsMomentsJumpFarther) {
    SoundMix mix(kRate, 1, 0);
    const std::vector<float> one(10, 0.1f);
    mix.add(1, 0, one.data(), 10);            // frames 0-9
    mix.add(1, 12 * kMs, one.data(), 10);     // 2 ms off: follows on at 10
    mix.add(1, 60 * kMs, one.data(), 10);     // 40 ms off: placed at 60
    EXPECT_EQ(mix.deliveredUntil(1), 70 * kMs);
    EXPECT_FALSE(mix.deliveredUntil(2));
    std::vector<float> mixed = take(mix, 70);
    ASSERT_EQ(mixed.size(), 70u);
    for (int i = 0; i < 20; ++i) EXPECT_FLOAT_EQ(mixed[i], 0.1f) << i << ": no gap, no overlap";
    for (int i = 20; i < 60; ++i) EXPECT_EQ(mixed[i], 0.0f) << i;
    for (int i = 60; i < 70; ++i) EXPECT_FLOAT_EQ(mixed[i], 0.1f) << i;

    mix.remove(1);
    EXPECT_FALSE(mix.deliveredUntil(1));
    // The take starts at frame 70, so five zeros come before frames 75 and 76. The stream's old
    // end at 70 no longer pulls the new frames back.
    mix.add(1, 75 * kMs, one.data(), 2);  // ended and came back: placed afresh
    EXPECT_EQ(take(mix, 78), (std::vector<float>{0, 0, 0, 0, 0, 0.1f, 0.1f, 0}));
}

TEST(SoundMix, LateFramesAreCutAndFramesBeyondTheHorizonDropped) {
    SoundMix mix(kRate, 2, 0);
    take(mix, 5);
    const std::vector<float> late{1, 1, 2, 2, 3, 3, 4, 4};  // frames 3-6, two channels
    mix.add(1, 3 * kMs, late.data(), 4);
    EXPECT_EQ(take(mix, 8), (std::vector<float>{3, 3, 4, 4, 0, 0})) << "what was handed out stays";
    const std::vector<float> far{9, 9};
    // This frame lies exactly one horizon past the 8 ms already handed out. The take below reaches
    // one frame farther, so it would contain the nines if they had been kept.
    mix.add(2, 8 * kMs + SoundMix::kHorizonNanoseconds, far.data(), 1);
    std::vector<float> ahead = take(mix, 8 + SoundMix::kHorizonNanoseconds / kMs + 1);
    EXPECT_EQ(std::count(ahead.begin(), ahead.end(), 9.0f), 0);
}

// An empty application id matches nothing, although application 700 has one. An id also covers
// names that continue it after a dot, so "host.renderer" is left out and "hostile" is not. The
// loop between 600 and 601 checks that the walk up the parents ends.
TEST(PlaybackExclusion, TheHostItsDescendantsAndItsApplicationIdsAreLeftOut) {
    // 100 is the host; 200 its child, 300 a grandchild; 400 and 500 belong to
    // another tree; 600 and 601 name each other as parents.
    std::map<int32_t, int32_t> parents{{100, 50}, {50, 1}, {200, 100}, {300, 200}, {400, 1},
                                       {500, 400}, {600, 601}, {601, 600}};
    PlaybackExclusion exclusion({Application{100, "com.example.host"}, Application{700, ""}}, 999,
                                [&](int32_t pid) -> std::optional<int32_t> {
                                    // A process without an entry ends the walk: 500 leads to 400,
                                    // then 1, then nothing, and is not excluded.
                                    auto found = parents.find(pid);
                                    if (found == parents.end()) return std::nullopt;
                                    return found->second;
                                });
    struct Case {
        std::optional<int32_t> processID;
        std::string applicationID;
        bool excluded;
    };
    const Case cases[] = {
        {100, "", true},
        {300, "", true},
        {500, "", false},
        {400, "com.example.host", true},
        {400, "com.example.host.renderer", true},
        {400, "com.example.hostile", false},
        {400, "com.example", false},
        {999, "", true},
        {700, "", true},
        {std::nullopt, "", false},
        {std::nullopt, "com.example.host", true},
        {600, "", false},
        {12345, "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(exclusion.excludes(c.processID, c.applicationID), c.excluded)
            << c.processID.value_or(-1) << " " << c.applicationID;
}

// Runs against the real process table with this test's own process. A negative id belongs to no
// process and gives no parent.
TEST(PlaybackExclusion, ParentsAreReadFromTheProcessTable) {
    EXPECT_EQ(parentProcess(getpid()), getppid());
    EXPECT_FALSE(parentProcess(-5));
}

}  // namespace
}  // namespace kavlin::pulse
