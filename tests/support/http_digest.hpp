/*
 * Hashes a byte string in one OpenSSL call and spells the digest in lowercase hex; the MD5 and
 * SHA-256 helpers differ only in the algorithm they pass.
 */
#pragma once
// Digests computed independently of the client code, for stand-ins that verify signatures.
#include <openssl/evp.h>

#include <string>
#include <string_view>

namespace orvanta::testing {

inline std::string digestHex(const EVP_MD* md, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
    std::string hex;
    static const char* digits = "0123456789abcdef";
    for (unsigned int i = 0; i < len; ++i) {
        // High nibble first, two digits a byte, so 0x0a gives "0a" and keeps its leading zero.
        hex += digits[out[i] >> 4];
        hex += digits[out[i] & 15];
    }
    return hex;
}
inline std::string md5HexOf(std::string_view s) { return digestHex(EVP_md5(), s); }
inline std::string sha256HexOf(std::string_view s) { return digestHex(EVP_sha256(), s); }

}  // namespace orvanta::testing
