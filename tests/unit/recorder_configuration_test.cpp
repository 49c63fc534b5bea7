// Strict decoding of the recorder's configuration.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "recorder/configuration.h"

namespace kavlin {
namespace {

using json = nlohmann::json;

// A configuration that decodes as it stands, with no optional field set. The other tests change
// one thing in it, so a refusal can be traced to that change; a new required field has to be added
// here too.
json minimal() {
    return json{{"outputFile", "/tmp/a.mov"},
                {"eventsFile", "/tmp/a.json"},
                {"scaleFactor", 2},
                {"excludedWindowIds", json::array()},
                {"captureInput", true},
                {"microphone", false},
                {"frameRate", 60}};
}

TEST(RecorderConfiguration, DecodesEveryField) {
    json full = minimal();
    // update() overwrites keys that exist, so excludedWindowIds changes from empty to {1, 2}. The
    // displayId is the largest value a uint32_t holds. The key somethingNew is unknown to the
    // decoder and must be ignored, not refused.
    full.update(json{{"displayId", 4294967295u},
                     {"displayBounds", {{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}},
                     {"cropRect", {{"x", 100.5}, {"y", 50}, {"width", 801}, {"height", 451}}},
                     {"windowId", 7},
                     {"excludedWindowIds", {1, 2}},
                     {"microphoneDeviceId", "fakemic"},
                     {"cameraFile", "/tmp/c.mov"},
                     {"cameraDeviceId", "cam"},
                     {"systemAudioFile", "/tmp/s.m4a"},
                     {"somethingNew", [] { return 1; }()}});
    ConfigurationResult r = decodeConfiguration(full.dump());
    ASSERT_TRUE(r.configuration) << r.error;
    const RecorderConfiguration& c = *r.configuration;
    EXPECT_EQ(c.outputFile, "/tmp/a.mov");
    EXPECT_EQ(c.displayId, 4294967295u);
    EXPECT_EQ(c.cropRect->x, 100.5);
    EXPECT_EQ(c.cropRect->height, 451);
    EXPECT_EQ(c.displayBounds->width, 1920);
    EXPECT_EQ(c.windowId, 7u);
    EXPECT_EQ(c.scaleFactor, 2);
    EXPECT_EQ(c.excludedWindowIds, (std::vector<uint32_t>{1, 2}));
    EXPECT_TRUE(c.captureInput);
    EXPECT_EQ(c.microphoneDeviceId, "fakemic");
    EXPECT_EQ(c.frameRate, 60);
    EXPECT_EQ(c.cameraFile, "/tmp/c.mov");
    EXPECT_EQ(c.cameraDeviceId, "cam");
    EXPECT_EQ(c.systemAudioFile, "/tmp/s.m4a");
}

// An explicit null has the same effect as leaving an optional key out; for a required key it is an
// error, as the nullRequired case shows.
TEST(RecorderConfiguration, NullOptionalsAreAbsentAndWholeFloatsAreIntegers) {
    json input = minimal();
    input["cameraFile"] = nullptr;
    input["displayId"] = nullptr;
    // Written out as 30.0, so the decoder meets a floating-point number and has to accept it
    // because it has no fraction.
    input["frameRate"] = 30.0;
    ConfigurationResult r = decodeConfiguration(input.dump());
    ASSERT_TRUE(r.configuration) << r.error;
    EXPECT_FALSE(r.configuration->cameraFile);
    EXPECT_FALSE(r.configuration->displayId);
    EXPECT_EQ(r.configuration->frameRate, 30);
}

struct BadCase {
    // Also becomes the last part of the test's name, so it must be unique and made of letters,
    // digits or underscores, as GoogleTest demands.
    const char* name;
    // Raw text instead of a JSON value, because some cases are not valid JSON at all.
    std::string input;
};

// Sets or replaces one key of the minimal configuration; passing nullptr writes an explicit null,
// which is not the same as without().
std::string with(const char* key, json value) {
    json input = minimal();
    input[key] = std::move(value);
    return input.dump();
}

std::string without(const char* key) {
    json input = minimal();
    input.erase(key);
    return input.dump();
}

class RejectedConfiguration : public ::testing::TestWithParam<BadCase> {};

// Checks only that there is no configuration and some error text; the wording of number errors is
// checked further down.
TEST_P(RejectedConfiguration, GivesADescription) {
    ConfigurationResult r = decodeConfiguration(GetParam().input);
    EXPECT_FALSE(r.configuration);
    EXPECT_FALSE(r.error.empty());
}

// The numbers sit just past their limits: 4294967296 is one above the largest uint32_t, and
// 9223372036854775808.0 is 2^63, one above the largest int64_t. The last two cases put a NUL byte
// after a complete object, so a decoder that stops at the NUL would wrongly accept them. Their
// strings are built with a length, since a plain literal would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Recorder, RejectedConfiguration,
    ::testing::Values(
        BadCase{"empty", ""}, BadCase{"array", "[]"}, BadCase{"truncated", R"({"outputFile":)"},
        BadCase{"missingFrameRate", without("frameRate")}, BadCase{"missingExcluded", without("excludedWindowIds")},
        BadCase{"nullRequired", with("outputFile", nullptr)}, BadCase{"displayIdNegative", with("displayId", -1)},
        BadCase{"displayIdTooLarge", with("displayId", 4294967296)}, BadCase{"windowIdFraction", with("windowId", 1.5)},
        BadCase{"excludedTooLarge", with("excludedWindowIds", {1, 4294967296})},
        BadCase{"frameRateBeyond64Bits", with("frameRate", 9223372036854775808.0)},
        BadCase{"frameRateString", with("frameRate", "60")}, BadCase{"microphoneNumber", with("microphone", 1)},
        BadCase{"scaleString", with("scaleFactor", "2")},
        BadCase{"cropMissingHeight", with("cropRect", {{"x", 0}, {"y", 0}, {"width", 1}})},
        BadCase{"cropNotObject", with("cropRect", {1, 2, 3, 4})}, BadCase{"cameraFileNumber", with("cameraFile", 3)},
        BadCase{"cropOfNoWidth", with("cropRect", {{"x", 0}, {"y", 0}, {"width", 0}, {"height", 1}})},
        BadCase{"cropOfNegativeHeight", with("cropRect", {{"x", 0}, {"y", 0}, {"width", 10}, {"height", -1}})},
        BadCase{"boundsOfNoHeight", with("displayBounds", {{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 0}})},
        BadCase{"boundsOfNegativeWidth",
                with("displayBounds", {{"x", 0}, {"y", 0}, {"width", -1920}, {"height", 1080}})},
        BadCase{"nulAfterTheObject", minimal().dump() + std::string(1, '\0')},
        BadCase{"nulAndMoreAfterTheObject", minimal().dump() + std::string("\0{}", 3)}),
    [](const auto& info) { return info.param.name; });

// What a person reads when a number is not a whole one, or out of its
// type's range: a 64-bit range would only puzzle, a 32-bit id's is named.
TEST(RecorderConfiguration, NumbersThatAreNotWholeAreRefusedInPlainWords) {
    struct Case {
        const char* key;
        // Held as JSON so that one table can mix fractions, negative numbers and strings.
        json value;
        const char* message;
    };
    for (const Case& c : {Case{"frameRate", 30.5, "\"frameRate\" must be a whole number"},
                          Case{"frameRate", 9223372036854775808.0, "\"frameRate\" must be a whole number"},
                          Case{"frameRate", "60", "\"frameRate\" must be a whole number"},
                          Case{"displayId", -1, "\"displayId\" must be a whole number from 0 to 4294967295"},
                          Case{"windowId", 1.5, "\"windowId\" must be a whole number from 0 to 4294967295"}}) {
        ConfigurationResult r = decodeConfiguration(with(c.key, c.value));
        ASSERT_FALSE(r.configuration) << c.key << " " << c.value;
        EXPECT_NE(r.error.find(c.message), std::string::npos) << r.error;
        // The largest int64_t must not appear in the text; for frameRate the message names no
        // range at all.
        EXPECT_EQ(r.error.find("9223372036854775807"), std::string::npos) << r.error;
    }
}

// The error text has to stay short whatever the input's size, here over 10 MiB, since it is passed
// on for people to read.
TEST(RecorderConfiguration, AHugeBadInputIsQuotedOnlyInPart) {
    // A string that never ends: the reader quotes all it read.
    std::string input = "{\"outputFile\":\"" + std::string(10 * 1024 * 1024, 'x');
    ConfigurationResult r = decodeConfiguration(input);
    ASSERT_FALSE(r.configuration);
    // The failure output is cut as well, so a broken limit does not print the full 10 MiB.
    EXPECT_LT(r.error.size(), 600u) << r.error.substr(0, 600);
    EXPECT_NE(r.error.find("bytes)"), std::string::npos) << r.error;
}

// The counterpart of the refused sizes: only zero and below are errors, so 0.4 and even 1e-9 pass
// and are kept unrounded. Evening is left to the capture set-up. Negative origins are allowed too,
// as a display may lie left of the first one.
TEST(RecorderConfiguration, SizesAboveZeroAreAccepted) {
    json input = minimal();
    input["cropRect"] = {{"x", -5}, {"y", 0}, {"width", 0.4}, {"height", 1}};
    input["displayBounds"] = {{"x", -1280}, {"y", 0}, {"width", 1e-9}, {"height", 1024}};
    ConfigurationResult r = decodeConfiguration(input.dump());
    ASSERT_TRUE(r.configuration) << r.error;
    EXPECT_EQ(r.configuration->cropRect->width, 0.4);
}

}  // namespace
}  // namespace kavlin
