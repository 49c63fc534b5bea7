// Media time arithmetic and sample buffers' timing copies.
#include <gtest/gtest.h>

#include <cmath>

#include "contracts/media/media_time.h"
#include "contracts/media/sample_buffer.h"

namespace kavlin {
namespace {

TEST(MediaTime, FromSecondsRoundsToTheNearestUnit) {
    EXPECT_EQ(MediaTime::fromSeconds(2.5, 60000), MediaTime::make(150000, 60000));
    MediaTime third = MediaTime::fromSeconds(1.0 / 3, 60000);
    EXPECT_EQ(third.value, 20000);
    EXPECT_EQ(third.timescale, 60000);
    // Truncating would give 1 here; rounding to the nearest gives 2, and the negative time mirrors
    // it.
    EXPECT_EQ(MediaTime::fromSeconds(0.0000251, 60000).value, 2);  // 1.506 units
    EXPECT_EQ(MediaTime::fromSeconds(-0.0000251, 60000).value, -2);
    // A time that is not a number becomes an invalid one instead of some arbitrary count.
    EXPECT_FALSE(MediaTime::fromSeconds(NAN, 600).isValid());
}

TEST(MediaTime, SubtractionAcrossTimescalesIsExactWhenItCanBe) {
    // 1/60 s from 1 s: a common timescale of 60 keeps it exact.
    MediaTime difference = MediaTime::make(1, 1) - MediaTime::make(1, 60);
    EXPECT_EQ(difference, MediaTime::make(59, 60));
    EXPECT_EQ(difference.timescale, 60);
    // Nanoseconds less a 1/60000 offset: no common timescale fits 32 bits, so
    // the nanosecond one is kept with rounding.
    MediaTime host = MediaTime::make(1000000000123, 1000000000);
    MediaTime shifted = host - MediaTime::make(1, 60000);
    EXPECT_EQ(shifted.timescale, 1000000000);
    // 1/60000 s is 16666.67 ns, rounded to 16667. The common timescale would be 3,000,000,000,
    // more than the 2,147,483,647 a signed 32-bit integer holds.
    EXPECT_EQ(shifted.value, 1000000000123 - 16667);
    EXPECT_FALSE((host - MediaTime::invalid()).isValid());
}

TEST(MediaTime, ComparesExactRationalValues) {
    // A third has no exact decimal or binary form, so these cases need the fractions themselves
    // compared. The two neighbours differ from it by less than a millionth. An invalid time sorts
    // before a valid one, even a negative one.
    EXPECT_EQ(compare(MediaTime::make(1, 3), MediaTime::make(20000, 60000)), 0);
    EXPECT_LT(MediaTime::make(1, 3), MediaTime::make(333334, 1000000));
    EXPECT_GT(MediaTime::make(1, 3), MediaTime::make(333333, 1000000));
    EXPECT_LT(MediaTime::invalid(), MediaTime::make(-5, 1));
}

TEST(MediaTime, ConvertScaleRoundsHalfAwayFromZero) {
    // The two halves go to 1 and -1, away from zero. Other values go to the nearest unit: 10 / 3
    // gives 3, and 1,000,000,000 / 60 = 16666666.67 gives 16666667.
    EXPECT_EQ(convertScale(MediaTime::make(1, 2), 1).value, 1);
    EXPECT_EQ(convertScale(MediaTime::make(-1, 2), 1).value, -1);
    EXPECT_EQ(convertScale(MediaTime::make(1, 3), 10).value, 3);
    EXPECT_EQ(convertScale(MediaTime::make(1, 60), 1000000000).value, 16666667);
    EXPECT_DOUBLE_EQ(MediaTime::make(3, 4).seconds(), 0.75);
}

TEST(SampleBuffer, CopyWithNewTimingSharesTheDataAndLeavesTheOriginal) {
    auto image = std::make_shared<ImageBuffer>();
    image->width = image->height = 1;
    image->bytesPerRow = 4;
    image->pixels = {1, 2, 3, 4};
    SampleBuffer original =
        SampleBuffer::picture(image, {MediaTime::invalid(), MediaTime::make(5, 1), MediaTime::make(4, 1)});
    // The new entry replaces the old one whole: its invalid decode time is taken as it is, and the
    // original's 4 is not carried over.
    auto copy = original.copyWithNewTiming({{MediaTime::invalid(), MediaTime::make(7, 1), MediaTime::invalid()}});
    ASSERT_TRUE(copy);
    // Compares pointers, so this shows that the picture is shared and not duplicated.
    EXPECT_EQ(copy->imageBuffer(), original.imageBuffer());
    EXPECT_EQ(copy->presentationTime(), MediaTime::make(7, 1));
    EXPECT_FALSE(copy->timingTable()[0].decodeTimeStamp.isValid());
    EXPECT_EQ(original.presentationTime(), MediaTime::make(5, 1));
    EXPECT_EQ(original.timingTable()[0].decodeTimeStamp, MediaTime::make(4, 1));
    // An empty timing table is refused and no copy is made.
    EXPECT_FALSE(original.copyWithNewTiming({}));
}

TEST(SampleBuffer, AudioCountsFramesByItsFormat) {
    auto data = std::make_shared<AudioData>();
    // 480 frames of 2 channels at 4 bytes make 3840 bytes. With 32-bit samples a frame takes 8
    // bytes, so the count is 3840 / 8 = 480 and not the 960 single values.
    data->bytes.resize(480 * 2 * 4);
    AudioFormat stereoFloat{48000, 2, AudioFormat::kIsFloat | AudioFormat::kIsPacked, 32};
    SampleBuffer audio = SampleBuffer::audio(
        stereoFloat, data, {MediaTime::make(480, 48000), MediaTime::make(0, 48000), MediaTime::invalid()});
    EXPECT_EQ(audio.sampleCount(), 480);
    EXPECT_EQ(audio.imageBuffer(), nullptr);
    EXPECT_TRUE(audio.audioFormat()->isFloat());
}

}  // namespace
}  // namespace kavlin
