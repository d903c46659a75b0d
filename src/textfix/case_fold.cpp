/*
 * Folds letter case by converting UTF-8 to UTF-16, folding there with ICU and converting back. The
 * substring test folds both sides the same way and then compares plain bytes.
 */
#include "textfix/case_fold.hpp"

#include <unicode/ustring.h>
#include <unicode/uchar.h>
#include <unicode/utypes.h>

#include <vector>

namespace orvanta::textfix {
namespace {

// UTF-8 -> UTF-16 -> fold -> UTF-8 through ICU, growing each buffer once when ICU asks for more.
std::u16string toUTF16(std::string_view text) {
    // UTF-16 never needs more units than UTF-8 has bytes, so this size fits the text plus a
    // terminator.
    std::u16string out(text.size() + 1, u'\0');
    for (int round = 0; round < 2; ++round) {
        UErrorCode err = U_ZERO_ERROR;
        int32_t length = 0;
        u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                             static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &err);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(length) + 1, u'\0');
            continue;
        }
        if (U_FAILURE(err)) return {};
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return {};
}

std::u16string fold(const std::u16string& in) {
    // Folding can lengthen text, as "ß" becomes "ss". Eight spare units absorb a few such cases;
    // beyond that ICU reports the needed length and the second round uses it.
    std::u16string out(in.size() + 8, u'\0');
    for (int round = 0; round < 2; ++round) {
        UErrorCode err = U_ZERO_ERROR;
        int32_t length = u_strFoldCase(out.data(), static_cast<int32_t>(out.size()), in.data(),
                                       static_cast<int32_t>(in.size()), U_FOLD_CASE_DEFAULT, &err);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(length) + 1, u'\0');
            continue;
        }
        // On any other ICU error the text stays unfolded instead of being lost.
        if (U_FAILURE(err)) return in;
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return in;
}

std::string toUTF8(const std::u16string& in) {
    // One UTF-16 unit yields at most three UTF-8 bytes, and a surrogate pair four for its two
    // units, so no retry is needed.
    std::string out(in.size() * 3 + 1, '\0');
    UErrorCode err = U_ZERO_ERROR;
    int32_t length = 0;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, in.data(),
                       static_cast<int32_t>(in.size()), 0xFFFD, nullptr, &err);
    if (U_FAILURE(err)) return {};
    out.resize(static_cast<std::size_t>(length));
    return out;
}

}  // namespace

std::string caseFold(std::string_view text) {
    if (text.empty()) return {};
    return toUTF8(fold(toUTF16(text)));
}

bool containsCaseFolded(std::string_view text, std::string_view needle) {
    if (needle.empty()) return true;
    // Folding both sides lets "STRASSE" be found in "Straße", since both become "strasse".
    return caseFold(text).find(caseFold(needle)) != std::string::npos;
}

}  // namespace orvanta::textfix
