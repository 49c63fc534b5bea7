// The events file: its compact form, reading it back, and writing it in one
// piece.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "recorder/input/events_document.h"
#include "tests/support/events_document_reading.h"

namespace kavlin {
namespace {

// The tests rely on entry positions here: cursor[1] has no kind and events[2] has no button, while
// the others carry theirs. The press has a kind that differs from its type, and the duration uses
// 17 significant digits, so a writer that rounds shows up in the round trip.
EventsDocument sampleDocument() {
    return EventsDocument{
        1234.5678901234567,
        {CursorSample{0, 0.1, 0.2, "arrow"}, CursorSample{16.7, 1, 0, std::nullopt}},
        {InputEvent{"click", "mouseDown", 20.25, 0.5, 0.25, 1}, InputEvent{"mouseUp", "mouseUp", 40, 0.5, 0.25, 3},
         InputEvent{"mouseUp", "mouseUp", 41, 0, 1, std::nullopt}},
    };
}

// Reads in binary so the bytes come back unchanged. A file that cannot be opened gives an empty
// string, which decodeEventsDocument refuses, so a missing file shows up as a failed comparison.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Names come in the order readdir gives them, unsorted. The tests compare against lists of one
// name, where order cannot matter; a longer list would need sorting first.
std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    while (dirent* entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    closedir(dir);
    return names;
}

class EventsFileWriting : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the X characters in place, so this must be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/kavlin-events-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        for (const std::string& name : folderEntries(folder)) {
            std::string path = folder + "/" + name;
            // rmdir fails on a regular file, which unlink then removes. The cleanup goes one level
            // deep: a subfolder that still has entries stays, and the rmdir of the outer folder
            // then fails too. A test that fills a subfolder has to empty it itself.
            if (rmdir(path.c_str()) != 0) unlink(path.c_str());
        }
        rmdir(folder.c_str());
    }
    std::string folder;
};

TEST(EventsDocumentForm, IsCompactAndLeavesAbsentFieldsOut) {
    std::string text = *encodeEventsDocument(sampleDocument());
    // These text searches work because no string in the sample contains white space or the letters
    // null; sample strings that did would fail here with a correct encoder.
    EXPECT_EQ(text.find_first_of(" \n\t\r"), std::string::npos) << text;
    EXPECT_EQ(text.find("null"), std::string::npos) << text;

    nlohmann::json json = nlohmann::json::parse(text);
    // Counts the top-level keys durationMs, cursor and events, so an added key fails here even
    // though the reader ignores unknown ones.
    EXPECT_EQ(json.size(), 3u);
    EXPECT_EQ(json["cursor"][0]["kind"], "arrow");
    EXPECT_FALSE(json["cursor"][1].contains("kind"));
    // Tells 1 from 1.0: the parser keeps the second as a floating-point number, so a button
    // written that way would fail.
    EXPECT_TRUE(json["events"][0]["button"].is_number_integer());
    EXPECT_FALSE(json["events"][2].contains("button"));
    EXPECT_EQ(json["events"][0]["kind"], "click");
    EXPECT_EQ(json["events"][0]["type"], "mouseDown");
    EXPECT_EQ(json["events"][1]["kind"], "mouseUp");
}

TEST(EventsDocumentForm, EmptyDocumentKeepsItsArrays) {
    // Compares parsed JSON, not text, so key order is free. What counts is that the empty lists
    // are written as arrays and not left out, since the reader refuses a document without them.
    EXPECT_EQ(nlohmann::json::parse(*encodeEventsDocument(EventsDocument{0, {}, {}})),
              nlohmann::json::parse(R"({"durationMs":0,"cursor":[],"events":[]})"));
}

TEST(EventsDocumentForm, DoublesReadBackBitForBit) {
    // Chosen for the ends of the range and for awkward digits: the neighbour just below 1, the
    // smallest subnormal, the smallest normal and the largest double, and whole numbers above
    // 2^53, where neighbouring doubles are more than 1 apart.
    const double values[] = {0.1,
                             1.0 / 3.0,
                             2.0 / 3.0,
                             16.666666666666668,
                             std::nextafter(1.0, 0.0),
                             std::nextafter(0.0, 1.0),
                             std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::max(),
                             1e21,
                             123456789012345680.0,
                             0.0,
                             1.0};
    EventsDocument document;
    for (double v : values) {
        document.cursor.push_back(CursorSample{v, v, v, std::nullopt});
        document.events.push_back(InputEvent{"click", "mouseDown", v, v, v, 1});
    }
    document.durationMs = values[1];
    std::optional<EventsDocument> back = decodeEventsDocument(*encodeEventsDocument(document));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->cursor.size(), std::size(values));
    for (size_t i = 0; i < std::size(values); ++i) {
        // Compares bytes because == would accept -0.0 for 0.0. The whole-document comparison after
        // the loop covers the fields not checked here.
        EXPECT_EQ(std::memcmp(&back->cursor[i].t, &values[i], sizeof(double)), 0) << values[i];
        EXPECT_EQ(std::memcmp(&back->events[i].y, &values[i], sizeof(double)), 0) << values[i];
    }
    EXPECT_EQ(*back, document);
}

TEST(EventsDocumentForm, NumbersJsonCannotCarryFailTheEncoding) {
    // JSON has no number form for NaN or infinity, so encoding gives no document at all. One bad
    // value sits inside an event and the other in the duration, where the minus sign also brings
    // in negative infinity.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        EventsDocument document = sampleDocument();
        document.events[1].x = bad;
        EXPECT_FALSE(encodeEventsDocument(document));
        // Starts again from a good sample, so the next refusal can come from the duration alone.
        document = sampleDocument();
        document.durationMs = -bad;
        EXPECT_FALSE(encodeEventsDocument(document));
    }
}

TEST(EventsDocumentReading, RoundTripsFieldForField) {
    EXPECT_EQ(decodeEventsDocument(*encodeEventsDocument(sampleDocument())), sampleDocument());
}

TEST(EventsDocumentReading, OptionalKeysMayBeMissingAndUnknownKeysAreIgnored) {
    // A missing kind and a null kind both read as no kind. A button of 2.0 is accepted as 2
    // because it is whole; the refusal test below has 1.5 as its counterpart.
    auto document = decodeEventsDocument(
        R"({"durationMs":5,"extra":[1],"cursor":[{"t":1,"x":0,"y":1,"z":"?"},{"t":2,"x":0,"y":1,"kind":null}],)"
        R"("events":[{"kind":"click","type":"mouseDown","t":3,"x":0.5,"y":0.5},)"
        R"({"kind":"mouseUp","type":"mouseUp","t":4,"x":0.5,"y":0.5,"button":2.0}]})");
    ASSERT_TRUE(document);
    EXPECT_EQ(document->durationMs, 5);
    EXPECT_EQ(document->cursor[0], (CursorSample{1, 0, 1, std::nullopt}));
    EXPECT_EQ(document->cursor[1].kind, std::nullopt);
    EXPECT_EQ(document->events[0].button, std::nullopt);
    EXPECT_EQ(document->events[1].button, 2);
}

TEST(EventsDocumentReading, RefusesMissingKeysAndWrongTypes) {
    const std::string sample = R"({"t":1,"x":0,"y":1})";
    const std::string event = R"({"kind":"click","type":"mouseDown","t":3,"x":0.5,"y":0.5,"button":1})";
    auto wrap = [](const std::string& cursor, const std::string& events) {
        return R"({"durationMs":5,"cursor":[)" + cursor + R"(],"events":[)" + events + "]}";
    };
    // Shows that the wrapper and both entries are valid on their own, so a refusal below comes
    // from the one part that was changed.
    ASSERT_TRUE(decodeEventsDocument(wrap(sample, event)));

    // The damage covers the outer shape, the required keys, the types inside entries and text
    // after the closing brace. The last button, 9223372036854775808, is 2^63, one more than a
    // signed 64-bit integer holds.
    const std::string bad[] = {
        "",
        "[]",
        R"({"durationMs":5,"cursor":[]})",
        R"({"cursor":[],"events":[]})",
        R"({"durationMs":"5","cursor":[],"events":[]})",
        R"({"durationMs":null,"cursor":[],"events":[]})",
        R"({"durationMs":5,"cursor":{},"events":[]})",
        R"({"durationMs":5,"cursor":[],"events":[]} trailing)",
        wrap(R"({"x":0,"y":1})", event),
        wrap(R"({"t":true,"x":0,"y":1})", event),
        wrap(R"({"t":1,"x":"0","y":1})", event),
        wrap(R"({"t":1,"x":0,"y":1,"kind":7})", event),
        wrap(R"([1,0,1])", event),
        wrap(sample, R"({"type":"mouseDown","t":3,"x":0.5,"y":0.5})"),
        wrap(sample, R"({"kind":"click","t":3,"x":0.5,"y":0.5})"),
        wrap(sample, R"({"kind":1,"type":"mouseDown","t":3,"x":0.5,"y":0.5})"),
        wrap(sample, R"({"kind":"click","type":"mouseDown","t":3,"x":0.5})"),
        wrap(sample, R"({"kind":"click","type":"mouseDown","t":3,"x":0.5,"y":0.5,"button":1.5})"),
        wrap(sample, R"({"kind":"click","type":"mouseDown","t":3,"x":0.5,"y":0.5,"button":"1"})"),
        wrap(sample, R"({"kind":"click","type":"mouseDown","t":3,"x":0.5,"y":0.5,"button":false})"),
        wrap(sample, R"({"kind":"click","type":"mouseDown","t":3,"x":0.5,"y":0.5,"button":9223372036854775808})"),
    };
    for (const std::string& text : bad) EXPECT_FALSE(decodeEventsDocument(text)) << text;
}

TEST_F(EventsFileWriting, WritingReplacesAnExistingFileWhole) {
    std::string path = folder + "/events.json";
    // The old content is far longer than the new. Writing over it without truncating would leave a
    // tail of x characters, and the reader refuses trailing text.
    std::ofstream(path) << std::string(100000, 'x');
    ASSERT_EQ(writeEventsFile(path, sampleDocument()), std::nullopt);
    EXPECT_EQ(decodeEventsDocument(readFile(path)), sampleDocument());
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"events.json"});
}

TEST_F(EventsFileWriting, FailedWritesSayWhyAndLeaveNothingBehind) {
    EXPECT_EQ(writeEventsFile(folder + "/missing/events.json", sampleDocument()),
              "cannot create a file in its folder: No such file or directory (errno 2)");

    // A folder in the way is not replaced, and the temporary file goes.
    std::string taken = folder + "/taken";
    ASSERT_EQ(mkdir(taken.c_str(), 0755), 0);
    std::ofstream(taken + "/inside") << "kept";
    EXPECT_EQ(writeEventsFile(taken, sampleDocument()), "cannot rename it into place: Is a directory (errno 21)");
    EXPECT_EQ(readFile(taken + "/inside"), "kept");
    // Empties the subfolder so that TearDown can remove it with rmdir.
    unlink((taken + "/inside").c_str());

    EventsDocument unencodable = sampleDocument();
    unencodable.durationMs = std::nan("");
    EXPECT_EQ(writeEventsFile(folder + "/events.json", unencodable), "a time or position is not a finite number");
    // Checks the failed attempts together: neither events.json nor a temporary file remains, just
    // the folder the test made.
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"taken"});
}

TEST_F(EventsFileWriting, NewFilesGetTheUsualPermissions) {
    std::string path = folder + "/events.json";
    // Fixes the process-wide mask so the result does not depend on who runs the test. The usual
    // creation mode 0666 less 022 gives 0644; a temporary file left at the 0600 that mkstemp gives
    // would fail.
    mode_t previous = umask(022);
    ASSERT_EQ(writeEventsFile(path, sampleDocument()), std::nullopt);
    umask(previous);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

}  // namespace
}  // namespace kavlin
