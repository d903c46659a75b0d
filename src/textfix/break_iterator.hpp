#pragma once
// ICU break iterators kept per thread: opening one loads the rules and dictionaries, setting its
// text is cheap.
#include <unicode/ubrk.h>

namespace orvanta::textfix {

// This thread's iterator of the given kind (UBRK_WORD, UBRK_LINE, ...), opened on first use for
// the root locale; null when ICU cannot open it. Valid until the thread ends.
UBreakIterator* threadBreakIterator(UBreakIteratorType type);

}  // namespace orvanta::textfix
