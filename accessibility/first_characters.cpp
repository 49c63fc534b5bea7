#include "accessibility/first_characters.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace kavlin {

std::string firstCharacters(std::string_view text, std::size_t count) {
    const icu::UnicodeString whole =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::string result;
    // A cluster holds at least one code point: text with no more code
    // points than `count` is short enough without segmenting it.
    if (static_cast<std::size_t>(whole.countChar32()) <= count) {
        return whole.toUTF8String(result);
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> clusters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
        return result;
    }
    clusters->setText(whole);
    int32_t end = clusters->first();
    for (std::size_t n = 0; n < count; ++n) {
        const int32_t next = clusters->next();
        if (next == icu::BreakIterator::DONE) {
            break;
        }
        end = next;
    }
    return whole.tempSubStringBetween(0, end).toUTF8String(result);
}

}  // namespace kavlin
