#pragma once
// Repair of text that went through a wrong code page (UTF-8 bytes read as Latin-1, Windows-1252
// or GB18030): the reverse conversions are tried and the least garbled candidate is kept.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::textfix {

enum class CodePage { Windows1252, GB18030 };

// The repaired text, or the text unchanged. Cheap enough for every piece of text.
std::string FixMojibake(std::string_view text);

// The candidate re-decodings (Latin-1, Windows-1252, GB18030; at most 3), each valid UTF-8.
std::vector<std::string> mojibakeCandidates(std::string_view text);
// The text encoded into a legacy code page; nullopt when a character has no code there.
std::optional<std::string> encodeLegacy(std::string_view text, CodePage page);
// How garbled a text looks (higher is worse).
int mojibakeScore(std::string_view text);
// How much readable content a text has (higher is better).
int readableScore(std::string_view text);

// The text with invalid UTF-8 sequences removed.
std::string dropInvalidUTF8(std::string_view text);

}  // namespace orvanta::textfix
