// Event lines: one compact JSON object and a newline.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "recorder/event_channel.h"

namespace kavlin {
namespace {

TEST(EventChannel, EventWithoutFieldsIsJustItsType) {
    EXPECT_EQ(eventLine("recordingPaused"), "{\"type\":\"recordingPaused\"}\n");
}

TEST(EventChannel, TheEventTypeWinsOverACallersTypeField) {
    auto line = eventLine("recordingResumed", {{"type", "other"}, {"resumed", true}});
    ASSERT_TRUE(line);
    auto parsed = nlohmann::json::parse(*line);
    EXPECT_EQ(parsed, (nlohmann::json{{"type", "recordingResumed"}, {"resumed", true}}));
}

TEST(EventChannel, MessagesWithAwkwardTextStayOnOneLine) {
    std::string message = "quote \" backslash \\ newline \n tab \t ümlaut 録画";
    auto line = eventLine("recordingStoppedWithError", {{"message", message}});
    ASSERT_TRUE(line);
    EXPECT_EQ(line->find('\n'), line->size() - 1);
    EXPECT_EQ(line->find(' ', line->find("\"type\"")), std::string::npos) << "no spaces between tokens";
    EXPECT_EQ(nlohmann::json::parse(*line)["message"], message);
}

TEST(EventChannel, TextThatIsNotUtf8IsDropped) {
    EXPECT_FALSE(eventLine("recordingStoppedWithError", {{"message", std::string("\xff\xfe")}}));
}

}  // namespace
}  // namespace kavlin
