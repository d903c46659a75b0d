/*
 * Makes and recognises the authentication-failure error by its kind, shortens text for the log,
 * and encodes bytes through OpenSSL.
 */
#include "asr/result.hpp"

#include <openssl/evp.h>

#include "core/strings.hpp"
#include "core/utf8.hpp"

namespace orvanta::asr {

core::Error ErrAuthFailed() { return core::Error("qwen asr 鉴权失败", core::errc::auth_failed); }

bool isAuthFailed(const core::Error& err) { return err.is(core::errc::auth_failed); }

std::string abbreviateLogText(std::string_view text, int limit) {
    // Replaced before trimming, so line feeds at the ends stay visible as "\n".
    std::string s(core::trim(core::replaceAll(text, "\n", "\\n")));
    if (limit <= 0) limit = 80;
    std::size_t n = core::utf8::runeCount(s);
    if (n <= static_cast<std::size_t>(limit)) return s;
    std::size_t head = static_cast<std::size_t>(limit / 2);
    // The tail takes the odd rune: limit 5 keeps 2 and 3.
    std::size_t tail = static_cast<std::size_t>(limit) - head;
    std::string out(core::utf8::firstRunes(s, head));
    out += " … ";
    out += core::utf8::lastRunes(s, tail);
    return out;
}

std::string base64Encode(std::string_view bytes) {
    // Four characters per started group of three: 4 bytes give 8. EVP_EncodeBlock's closing NUL
    // falls on the string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace orvanta::asr
