/*
 * Turns key-value fields into a form body and back. Keys and values are escaped separately, so a
 * literal & or = inside one can't be taken for a separator. Encoding sorts by key, so a round trip
 * keeps the pairs but not their original order.
 */
#include "net/form.hpp"

#include <algorithm>

namespace orvanta::net {

std::string queryEscape(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size() * 3);
    // Unsigned, so that byte 0xE9 shifts to index 14 and gives %E9; a negative char would index
    // before the table.
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string queryUnescape(std::string_view s) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < s.size() + 0 && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
            i += 2;
        } else {
            // A % without two hex digits after it, as in "5%" or "%zz", is kept as it stands.
            out.push_back(c);
        }
    }
    return out;
}

std::string encodeForm(FormFields fields) {
    // Compares keys before escaping; stability keeps repeated keys in the caller's order.
    std::stable_sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (const auto& [k, v] : fields) {
        if (!out.empty()) out.push_back('&');
        out += queryEscape(k);
        out.push_back('=');
        out += queryEscape(v);
    }
    return out;
}

FormFields decodeForm(std::string_view body) {
    FormFields out;
    while (!body.empty()) {
        auto amp = body.find('&');
        std::string_view part = body.substr(0, amp);
        body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
        if (part.empty()) continue;
        // The first = splits: "a=b=c" gives "a" and "b=c", while a bare "a" gets an empty value.
        auto eq = part.find('=');
        out.emplace_back(queryUnescape(part.substr(0, eq)),
                         eq == std::string_view::npos ? std::string() : queryUnescape(part.substr(eq + 1)));
    }
    return out;
}

}  // namespace orvanta::net
