#pragma once
// Digests used by request signatures, as lower-case hexadecimal (OpenSSL libcrypto).
#include <string>
#include <string_view>

namespace orvanta::net {

std::string md5Hex(std::string_view data);
std::string sha256Hex(std::string_view data);

}  // namespace orvanta::net
