// Quotes in messages: whole when short, else start and end with the length.
#include <gtest/gtest.h>

#include "recorder/message_excerpt.h"

namespace kavlin {
namespace {

TEST(MessageExcerpt, KeepsShortTextAndCutsLongTextBetweenCharacters) {
    struct Case {
        const char* name;
        std::string text;
        size_t limit;
        std::string expected;
    };
    const Case cases[] = {
        {"at the limit", std::string(9, 'a'), 9, std::string(9, 'a')},
        {"one byte over", std::string(10, 'a'), 9, "aaaaaa…(10 bytes)…aaa"},
        // "é" is two bytes: the start stops before a character it would
        // split, the end starts after one.
        {"two-byte characters", "a" + std::string("éééééééé") + "b", 9, "aéé…(18 bytes)…éb"},
        {"a 10 MB path", "/" + std::string(10 * 1024 * 1024, 'x') + "/name", 30,
         "/" + std::string(19, 'x') + "…(10485766 bytes)…" + "xxxxx/name"},
    };
    for (const Case& c : cases) EXPECT_EQ(excerpt(c.text, c.limit), c.expected) << c.name;
}

}  // namespace
}  // namespace kavlin
