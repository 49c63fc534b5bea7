// Event lines: one compact JSON object and a newline.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "recorder/event_channel.h"

namespace kavlin {
namespace {

// Pins the text that eventLine builds from a type and optional caller fields: the type set last
// word over any caller field, and one newline, at the very end. Content is checked by parsing the
// line back, so those tests don't depend on key order, while the shape of the line is checked on
// its raw bytes.
TEST(EventChannel, EventWithoutFieldsIsJustItsType) {
    EXPECT_EQ(eventLine("recordingPaused"), "{\"type\":\"recordingPaused\"}\n");
}

TEST(EventChannel, TheEventTypeWinsOverACallersTypeField) {
    auto parsed = nlohmann::json::parse(eventLine("recordingResumed", {{"type", "other"}, {"resumed", true}}));
    EXPECT_EQ(parsed, (nlohmann::json{{"type", "recordingResumed"}, {"resumed", true}}));
}

TEST(EventChannel, MessagesWithAwkwardTextStayOnOneLine) {
    std::string message = "quote \" backslash \\ newline \n tab \t ümlaut 録画";
    std::string line = eventLine("recordingStoppedWithError", {{"message", message}});
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    // nlohmann::json sorts object keys, so "message", with spaces of its own, stands before
    // "type". Searching from "type" onwards looks only at the part where a space could come from
    // formatting alone.
    EXPECT_EQ(line.find(' ', line.find("\"type\"")), std::string::npos) << "no spaces between tokens";
    EXPECT_EQ(nlohmann::json::parse(line)["message"], message);
}

TEST(EventChannel, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    // \xff and \xfe never occur in UTF-8, and \xc3 opens a two-byte character that the string ends
    // before completing. Each of the three therefore gives one U+FFFD.
    std::string line = eventLine("recordingStoppedWithError", {{"message", std::string("bad \xff\xfe path \xc3")}});
    EXPECT_EQ(nlohmann::json::parse(line)["message"], "bad \uFFFD\uFFFD path \uFFFD");
    EXPECT_EQ(line.find('\n'), line.size() - 1);
}

}  // namespace
}  // namespace kavlin
