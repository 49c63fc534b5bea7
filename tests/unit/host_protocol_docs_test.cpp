// docs/protocol.md against the programs' protocol files: every event type,
// exit code and status the programs use is a row of its table and every row
// one they use, and every fixed text that ends a program is in a row of its
// exit code, so that neither can drift from the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "accessibility/host_protocol.h"
#include "recorder/host_protocol.h"
#include "screenrec/host_protocol.h"

namespace kavlin::testing {
namespace {

using Row = std::vector<std::string>;

// Only spaces are cut; a tab stays. Text of nothing but spaces must return early, since substr
// would throw with `begin` at npos.
std::string trimmed(const std::string& text) {
    size_t begin = text.find_first_not_of(' ');
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

// The cells of one table line; "\|" is a bar inside a cell.
Row cells(const std::string& line) {
    Row row;
    std::string cell;
    // Starts at 1 to step over the bar that opens the line. A cell is stored only when its closing
    // bar is met, so text after the last bar is dropped: `| 6 | a \| b |` gives "6" and "a | b".
    for (size_t i = 1; i < line.size(); ++i) {
        // This test must come before the one for a plain bar, and the extra ++i steps over the
        // escaped bar; otherwise the bar would end the cell.
        if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
            cell += '|';
            ++i;
        } else if (line[i] == '|') {
            row.push_back(trimmed(cell));
            cell.clear();
        } else {
            cell += line[i];
        }
    }
    return row;
}

// Each table's rows, by the first cell of its header.
std::map<std::string, std::vector<Row>> tables(const std::string& markdown) {
    std::map<std::string, std::vector<Row>> found;
    // Points into `found`, which is sound because a std::map does not move its values when other
    // tables are added.
    std::vector<Row>* current = nullptr;
    size_t lineInTable = 0;
    size_t start = 0;
    while (start < markdown.size()) {
        size_t end = markdown.find('\n', start);
        // A last line without a newline still counts; `start` then passes the end and the loop
        // stops.
        if (end == std::string::npos) end = markdown.size();
        std::string line = markdown.substr(start, end - start);
        start = end + 1;
        // Any line that does not begin with a bar ends the table, so the next line with a bar is
        // taken as a new header.
        if (line.empty() || line[0] != '|') {
            current = nullptr;
            continue;
        }
        Row row = cells(line);
        if (!current) {
            // Two tables whose headers begin with the same cell share one entry, and the rows of
            // the later one follow those of the earlier.
            current = &found[row.empty() ? "" : row[0]];
            // The header sets the count to 0, the dashes under it make it 1 and are skipped, and
            // from 2 on the lines are kept as rows.
            lineInTable = 0;
        } else if (++lineInTable > 1) {
            current->push_back(row);
        }
    }
    return found;
}

// The texts in backticks of a cell.
std::vector<std::string> quoted(const std::string& cell) {
    std::vector<std::string> texts;
    size_t open = cell.find('`');
    while (open != std::string::npos) {
        size_t close = cell.find('`', open + 1);
        // A backtick without a partner ends the search; the texts found before it are kept.
        if (close == std::string::npos) break;
        texts.push_back(cell.substr(open + 1, close - open - 1));
        open = cell.find('`', close + 1);
    }
    return texts;
}

// A name in backticks that is the whole cell.
std::optional<std::string> quotedName(const std::string& cell) {
    std::vector<std::string> texts = quoted(cell);
    // Putting the backticks back and comparing shows whether anything else is in the cell: "`ok`"
    // passes, while "`ok` or so" gives nothing.
    if (texts.size() != 1 || "`" + texts[0] + "`" != cell) return std::nullopt;
    return texts[0];
}

std::optional<int> number(const std::string& cell) {
    // Checked first because std::stoi throws on text without a number and would accept "6 or 7" as
    // 6.
    if (cell.empty() || cell.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoi(cell);
}

// Takes both a Row and a set, as long as each value converts to std::string; used to show a faulty
// row in a message.
template <typename Set>
std::string listed(const Set& values) {
    std::string text;
    for (const auto& value : values) text += (text.empty() ? "" : ", ") + std::string(value);
    return text;
}

// A table whose rows begin with a name in backticks, against the names the
// program uses.
void compareNames(const std::string& table, const std::vector<Row>& rows, const std::set<std::string>& used,
                  std::vector<std::string>& problems) {
    std::set<std::string> documented;
    for (const Row& row : rows) {
        std::optional<std::string> name = row.empty() ? std::nullopt : quotedName(row[0]);
        if (!name) {
            problems.push_back(table + ": a row does not begin with a name in backticks: " + listed(row));
            continue;
        }
        // A name listed twice is reported but still counts as documented, so it is not reported as
        // missing as well.
        if (!documented.insert(*name).second) problems.push_back(table + ": `" + *name + "` is listed twice");
        if (!used.count(*name)) problems.push_back(table + ": `" + *name + "` is not one the program uses");
    }
    for (const std::string& name : used)
        if (!documented.count(name)) problems.push_back(table + ": `" + name + "` is missing");
}

// The common form into which exitTexts brings the text tables of both programs, so that one
// comparison serves them.
struct ExitText {
    int code;
    std::string text;
};

// In the table, a text that a description follows ends with "…".
std::string asDocumented(const std::string& text) { return text.ends_with(' ') ? text + "…" : text; }

// A table whose rows begin with an exit code, against the codes the program
// uses, both ways; and each of the program's fixed texts in backticks in a
// row of its code, and in no row of another code only.
void compareExitCodes(const std::string& table, const std::vector<Row>& rows, const std::set<int>& used,
                      const std::vector<ExitText>& texts, std::vector<std::string>& problems) {
    // Unlike names, a code may begin several rows, for instance one for each group of messages, so
    // a repeated code is no problem here.
    std::set<int> documented;
    // The code is part of the entry because the same text may stand under more than one code.
    std::set<std::pair<int, std::string>> documentedTexts;
    for (const Row& row : rows) {
        std::optional<int> code = row.empty() ? std::nullopt : number(row[0]);
        if (!code) {
            problems.push_back(table + ": a row does not begin with a number: " + listed(row));
            continue;
        }
        documented.insert(*code);
        if (!used.count(*code))
            problems.push_back(table + ": " + std::to_string(*code) + " is not a code the program uses");
        // Starts after the code's own cell and takes backticked texts from every other column,
        // whichever one holds the messages.
        for (size_t cell = 1; cell < row.size(); ++cell)
            for (const std::string& text : quoted(row[cell])) documentedTexts.insert({*code, text});
    }
    for (int code : used)
        if (!documented.count(code)) problems.push_back(table + ": " + std::to_string(code) + " is missing");
    // One text may end a program with different codes; it must then be documented under each of
    // them.
    std::map<std::string, std::set<int>> codesOfText;
    for (const ExitText& text : texts) codesOfText[asDocumented(text.text)].insert(text.code);
    for (const auto& [text, codes] : codesOfText) {
        for (int code : codes)
            if (!documentedTexts.count({code, text}))
                problems.push_back(table + ": `" + text + "` is missing from the rows of " + std::to_string(code));
    }
    // Backticked texts that are no fixed text of the program, such as an option named in a
    // description, are let through. A known text is reported under every code it is not used with:
    // one that ends with 7 but stands in a row of 6 gives a problem for 6.
    for (const auto& [code, text] : documentedTexts) {
        auto known = codesOfText.find(text);
        if (known != codesOfText.end() && !known->second.count(code))
            problems.push_back(table + ": `" + text + "` is under " + std::to_string(code) +
                               ", but the program ends with it otherwise");
    }
}

// Turns a program's array of codes into plain ints, so that they compare with the numbers read
// from the document.
template <typename Code, size_t N>
std::set<int> codes(const std::array<Code, N>& all) {
    std::set<int> numbers;
    for (Code code : all) numbers.insert(static_cast<int>(code));
    return numbers;
}

// `Text` may be either program's own type; it needs only a `code` that casts to int and a `text`
// that converts to a string.
template <typename Text, size_t N>
std::vector<ExitText> exitTexts(const std::array<Text, N>& all) {
    std::vector<ExitText> texts;
    for (const Text& text : all) texts.push_back({static_cast<int>(text.code), text.text});
    return texts;
}

// Copies into std::string so that the set compares the characters; a set of const char* would
// compare addresses.
template <size_t N>
std::set<std::string> names(const std::array<const char*, N>& all) {
    return std::set<std::string>(all.begin(), all.end());
}

std::vector<std::string> protocolMismatches(const std::string& markdown) {
    // Must outlive the comparisons below, since `table` hands out pointers into it.
    std::map<std::string, std::vector<Row>> found = tables(markdown);
    std::vector<std::string> problems;
    auto table = [&](const std::string& header) -> const std::vector<Row>* {
        // Uses find, not operator[], so that an absent table gives one problem of its own instead
        // of an empty table with every name missing.
        auto it = found.find(header);
        if (it != found.end()) return &it->second;
        problems.push_back("no table whose header begins with \"" + header + "\"");
        return nullptr;
    };
    if (auto* rows = table("event type")) compareNames("event type", *rows, names(event::kAll), problems);
    if (auto* rows = table("kavlin-accessibility status"))
        compareNames("kavlin-accessibility status", *rows, names(inspector_status::kAll), problems);
    if (auto* rows = table("kavlin-recorder exit code"))
        compareExitCodes("kavlin-recorder exit code", *rows, codes(kRecorderExitCodes), exitTexts(failure::kExitTexts),
                         problems);
    if (auto* rows = table("kavlin-screenrec exit code"))
        compareExitCodes("kavlin-screenrec exit code", *rows, codes(screenrec::kExitCodes),
                         exitTexts(screenrec::failure::kExitTexts), problems);
    return problems;
}

// Throws when the file cannot be opened, so that the tests fail with its path and not with a list
// of missing tables.
std::string protocolDocument() {
    std::ifstream in(KAVLIN_PROTOCOL_DOCUMENT);
    if (!in) throw std::runtime_error(std::string("cannot read ") + KAVLIN_PROTOCOL_DOCUMENT);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each mismatch is a failure of its own, so one run shows them all.
TEST(HostProtocolDocument, ItsTablesHoldExactlyWhatTheProgramsUse) {
    for (const std::string& problem : protocolMismatches(protocolDocument())) ADD_FAILURE() << problem;
}

// A changed row of the document, each found by the check.
struct Change {
    // Shown when the check does not notice the change.
    const char* name;
    // The line that holds `from` is dropped when `to` is nothing.
    const char* from;
    // An empty string differs from nothing: it removes only `from` and leaves the rest of the line
    // in place.
    std::optional<const char*> to;
};

// Works on its own copy and changes only the first place where `from` occurs. A `from` the
// document no longer holds throws, which tells a stale entry in the list apart from a change the
// check missed.
std::string changed(std::string document, const Change& change) {
    size_t at = document.find(change.from);
    if (at == std::string::npos) throw std::runtime_error(std::string("the document has no ") + change.from);
    if (change.to) return document.replace(at, std::string(change.from).size(), *change.to);
    // Looks back for the newline before the match; without one the match is on the first line,
    // which begins at 0.
    size_t begin = document.rfind('\n', at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    size_t end = document.find('\n', at);
    // The + 1 takes the line's own newline along. A blank line left behind would split the table,
    // and the rows after it would be read as a new one.
    return document.erase(begin, end == std::string::npos ? std::string::npos : end - begin + 1);
}

// Counts on the unchanged document having no mismatch, as the test above checks; otherwise every
// change would seem to be found.
TEST(HostProtocolDocument, AnyChangedRowIsFound) {
    // The texts are matched against the raw Markdown, before cells() reads it, hence the escaped
    // bar in the [mic:1\|0] entry. Some changes cause two problems: `missing` turned into `ok`
    // leaves `ok` listed twice and `missing` absent.
    const Change changes[] = {
        {"an event type renamed", "| `recordingPaused` |", "| `recordingPause` |"},
        {"an event type left out", "| `systemAudioStarted` |", std::nullopt},
        {"an event type the recorder never emits", "| `camera` |", "| `cameraStarted` |"},
        {"a recorder exit code renumbered", "| 6 | the screen capture did not start",
         "| 8 | the screen capture did not start"},
        {"a recorder exit code left out", "| 5 | the movie refuses", std::nullopt},
        {"a recorder message reworded", "`Cannot create microphone track`", "`Cannot create audio track`"},
        {"a recorder message under another code", "| 7 | the movie did not complete",
         "| 6 | the movie did not complete"},
        {"a prefix shown as a whole message", "`ScreenCaptureKit: …`", "`ScreenCaptureKit: `"},
        {"a recorder message left out", "`AVAssetWriter failed` when it gives none, ", ""},
        {"a status renamed", "| `no-label` |", "| `unlabelled` |"},
        {"a status left out", "| `unavailable` |", std::nullopt},
        {"a status twice", "| `missing` |", "| `ok` |"},
        {"a screenrec exit code left out", "| 4 | the screen capture does not start", std::nullopt},
        {"a screenrec message reworded", "[mic:1\\|0]", "[mic:1]"},
        {"a table renamed", "| kavlin-screenrec exit code |", "| exit code |"},
    };
    // Read once; each change starts again from this text, so the changes do not add up.
    const std::string document = protocolDocument();
    for (const Change& change : changes)
        EXPECT_FALSE(protocolMismatches(changed(document, change)).empty()) << change.name;
}

}  // namespace
}  // namespace kavlin::testing
