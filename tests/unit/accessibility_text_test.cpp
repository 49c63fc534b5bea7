// Cuts in user-perceived characters, the command-line rows and the output
// line.
#include <gtest/gtest.h>

#include "accessibility/command_line.h"
#include "accessibility/first_characters.h"
#include "accessibility/result_output.h"

namespace kavlin {
namespace {

// Checks three functions by their results alone: firstCharacters cuts text to a number of grapheme
// clusters, requestFor picks a request from the argument list, and resultLine turns a JSON result
// into one line of output. The first two are driven by tables, and the loop names the failing row
// in its message. The tests share no state, so their order does not matter.
TEST(FirstCharactersTest, NeverSplitsACluster) {
    // Some literals are split right after a hex escape because the escape takes in every hex digit
    // that follows: "\x81" directly followed by "e" would be read as one number.
    const struct {
        const char* what;
        std::string text;
        std::size_t count;
        std::string expected;
    } cases[] = {
        {"short text stays whole", "Inbox", 80, "Inbox"},
        {"plain letters", "abcdef", 3, "abc"},
        {"combining accent",
         "e\xCC\x81"
         "e\xCC\x81"
         "e\xCC\x81",
         2,
         "e\xCC\x81"
         "e\xCC\x81"},
        {"family with joiners",
         "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"
         "ab",
         1, "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"},
        {"flags pair up", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 1,
         "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"},
        {"hangul jamo",
         "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8"
         "x",
         1, "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8"},
        {"carriage return and line feed", "\r\nz", 1, "\r\n"},
        {"exactly enough", "abc", 3, "abc"},
        {"none", "abc", 0, ""},
        {"empty", "", 5, ""},
        {"bytes that are not UTF-8",
         "a\xFF"
         "b",
         2, "a\xEF\xBF\xBD"},
    };
    // The count is in clusters, not bytes or code points. The family row is three emoji held by
    // two joiners, 18 bytes, yet a count of 1 keeps them all and drops only "ab".
    for (const auto& c : cases) {
        EXPECT_EQ(firstCharacters(c.text, c.count), c.expected) << c.what;
    }
}

TEST(CommandLineTest, RowsAreTriedInOrder) {
    const struct {
        std::vector<std::string> arguments;
        Request request;
    } cases[] = {
        {{"--windows"}, Request::windowList},
        {{"--windows", "--focus", "x"}, Request::windowList},
        {{"--window", "5"}, Request::windowBounds},
        {{"--window", "5", "6"}, Request::windowBounds},
        {{"--window"}, Request::elementAtPoint},
        {{"--focus"}, Request::focusedElement},
        {{"--focus", "1", "2"}, Request::focusedElement},
        {{"--Windows"}, Request::elementAtPoint},
        {{"--windows="}, Request::elementAtPoint},
        {{"1", "2"}, Request::elementAtPoint},
        {{}, Request::elementAtPoint},
    };
    // A bare "--window" falls through to elementAtPoint because that row needs a value, whereas
    // "--focus" matches alone. Surplus arguments do not stop a match.
    for (const auto& c : cases) {
        EXPECT_EQ(requestFor(c.arguments), c.request) << ::testing::PrintToString(c.arguments);
    }
}

TEST(ResultLineTest, ANameThatIsNotUtf8IsRepairedNotLost) {
    // An executable's name from /proc is bytes, not UTF-8: Latin-1 "café".
    nlohmann::json result = {{"status", "no-label"}, {"application", "caf\xe9"}, {"window", "w"}};
    // Keys come out alphabetically because nlohmann::json keeps objects sorted, so "application"
    // precedes "status".
    EXPECT_EQ(resultLine(result), "{\"application\":\"caf\xef\xbf\xbd\",\"status\":\"no-label\",\"window\":\"w\"}\n");
}

}  // namespace
}  // namespace kavlin
