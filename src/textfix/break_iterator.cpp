/*
 * Hands out ICU break iterators that each thread opens once per kind, keeps, and closes when it
 * ends.
 */
#include "textfix/break_iterator.hpp"

#include <map>
#include <memory>

namespace orvanta::textfix {
namespace {

struct BreakIteratorCloser {
    void operator()(UBreakIterator* b) const noexcept {
        if (b) ubrk_close(b);
    }
};

}  // namespace

UBreakIterator* threadBreakIterator(UBreakIteratorType type) {
    // Callers on one thread share the iterator, so setting a new text replaces the one an earlier
    // caller was walking.
    thread_local std::map<UBreakIteratorType, std::unique_ptr<UBreakIterator, BreakIteratorCloser>> kept;
    auto found = kept.find(type);
    if (found == kept.end()) {
        UErrorCode status = U_ZERO_ERROR;
        UBreakIterator* b = ubrk_open(type, "", nullptr, 0, &status);
        if (U_FAILURE(status)) b = nullptr;
        // A failed open is stored as null too, so later calls for that kind do not retry.
        found = kept.emplace(type, std::unique_ptr<UBreakIterator, BreakIteratorCloser>(b)).first;
    }
    return found->second.get();
}

}  // namespace orvanta::textfix
