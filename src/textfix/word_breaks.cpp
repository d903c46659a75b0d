#include "textfix/word_breaks.hpp"

#include "textfix/break_iterator.hpp"

#include <unicode/ubrk.h>
#include <unicode/utext.h>


namespace orvanta::textfix {

std::vector<std::size_t> wordBoundaries(std::string_view text) {
    std::vector<std::size_t> out;
    UBreakIterator* bi = threadBreakIterator(UBRK_WORD);
    if (!bi || text.empty()) return out;
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_SUCCESS(status)) ubrk_setUText(bi, ut, &status);
    if (U_SUCCESS(status)) {
        // Over UTF-8 text the iterator's positions are byte offsets.
        for (int32_t p = ubrk_next(bi); p != UBRK_DONE; p = ubrk_next(bi)) {
            if (p > 0 && static_cast<std::size_t>(p) < text.size()) out.push_back(static_cast<std::size_t>(p));
        }
    }
    if (ut) utext_close(ut);
    // The iterator keeps no pointer into a text that is gone.
    UErrorCode reset = U_ZERO_ERROR;
    ubrk_setText(bi, u"", 0, &reset);
    return out;
}

}  // namespace orvanta::textfix
