// Reading where a fragment's samples lie from its moof box, for the layouts
// the ISO base media format allows, and refusing boxes that are cut short.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ffmpeg/fragment_samples.h"

namespace kavlin::ffmpeg {
namespace {

std::string u32(uint32_t value) {
    return {char(value >> 24), char(value >> 16 & 0xff), char(value >> 8 & 0xff), char(value & 0xff)};
}

std::string u64(uint64_t value) { return u32(uint32_t(value >> 32)) + u32(uint32_t(value)); }

std::string box(const std::string& type, const std::string& body) {
    return u32(uint32_t(8 + body.size())) + type + body;
}

std::string tfhd(uint32_t flags, uint32_t track, const std::string& fields) {
    return box("tfhd", u32(flags) + u32(track) + fields);
}

std::string trun(uint32_t flags, const std::vector<uint32_t>& values, uint32_t count) {
    std::string body = u32(flags) + u32(count);
    for (uint32_t value : values) body += u32(value);
    return box("trun", body);
}

std::vector<std::pair<int64_t, int64_t>> placesOf(const std::vector<SamplePlace>& places) {
    std::vector<std::pair<int64_t, int64_t>> pairs;
    for (const SamplePlace& place : places) pairs.emplace_back(place.position, place.size);
    return pairs;
}

TEST(FragmentSamples, FindsEverySampleInTheLayoutsOfTheFormat) {
    constexpr int64_t kMoofAt = 1000;
    const std::string mfhd = box("mfhd", u32(0) + u32(1));
    // As ffmpeg writes them: explicit base offset, data offset, a size and a
    // duration per sample, first sample flags.
    const std::string explicitBase =
        box("moof", mfhd + box("traf", tfhd(0x1, 1, u64(kMoofAt)) + trun(0x305, {200, 7, 40, 10, 40, 11}, 2)) +
                        box("traf", tfhd(0x1 | 0x8, 2, u64(kMoofAt) + u32(1024)) + trun(0x201, {300, 5, 6, 7}, 3)));
    auto samples = fragmentSamples(explicitBase, kMoofAt);
    ASSERT_TRUE(samples);
    EXPECT_EQ(placesOf((*samples)[1]), (std::vector<std::pair<int64_t, int64_t>>{{1200, 10}, {1210, 11}}));
    EXPECT_EQ(placesOf((*samples)[2]), (std::vector<std::pair<int64_t, int64_t>>{{1300, 5}, {1305, 6}, {1311, 7}}));

    // Base is the moof, a default size, and a second run without a data
    // offset that goes on where the first ended.
    const std::string moofBase =
        box("moof", mfhd + box("traf", tfhd(0x20000 | 0x10, 3, u32(100)) + trun(0x1, {64}, 2) + trun(0x0, {}, 1)));
    samples = fragmentSamples(moofBase, kMoofAt);
    ASSERT_TRUE(samples);
    EXPECT_EQ(placesOf((*samples)[3]),
              (std::vector<std::pair<int64_t, int64_t>>{{1064, 100}, {1164, 100}, {1264, 100}}));

    // Without any base, the first track's data starts at the moof and the
    // next track's where the previous one's ended.
    const std::string implicitBase = box("moof", mfhd + box("traf", tfhd(0x0, 1, "") + trun(0x201, {16, 4, 4}, 2)) +
                                                     box("traf", tfhd(0x0, 2, "") + trun(0x200, {9}, 1)));
    samples = fragmentSamples(implicitBase, kMoofAt);
    ASSERT_TRUE(samples);
    EXPECT_EQ(placesOf((*samples)[1]), (std::vector<std::pair<int64_t, int64_t>>{{1016, 4}, {1020, 4}}));
    EXPECT_EQ(placesOf((*samples)[2]), (std::vector<std::pair<int64_t, int64_t>>{{1024, 9}}));
}

TEST(FragmentSamples, RefusesWhatIsNotAWholeMoof) {
    const std::string mfhd = box("mfhd", u32(0) + u32(1));
    const std::string whole = box("moof", mfhd + box("traf", tfhd(0x0, 1, "") + trun(0x200, {4, 4}, 2)));
    struct Case {
        const char* name;
        std::string bytes;
    };
    auto moof = [&](const std::string& traf) { return box("moof", mfhd + box("traf", traf)); };
    const std::vector<Case> cases = {
        {"cut short", whole.substr(0, whole.size() - 2)},
        {"another box", box("free", whole.substr(8))},
        {"a run longer than its box", moof(tfhd(0x0, 1, "") + trun(0x200, {4}, 2))},
        {"no size for the samples", moof(tfhd(0x0, 1, "") + trun(0x0, {}, 1))},
        {"a track fragment without its header", moof(trun(0x200, {4}, 1))},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(fragmentSamples(c.bytes, 0)) << c.name;
    }
    EXPECT_TRUE(fragmentSamples(whole, 0));
}

}  // namespace
}  // namespace kavlin::ffmpeg
