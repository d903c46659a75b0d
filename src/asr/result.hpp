#pragma once
// What both DashScope engines deliver, the authentication-failure sentinel and the log shortener.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace orvanta::asr {

struct QwenRealtimeResult {
    std::string Text;
    std::string Stash;
    std::string Language;
    std::string Emotion;
    bool IsFinal = false;
    std::int64_t SentenceID = 0;
};

// "qwen asr 鉴权失败"; errors that wrap it keep the kind auth_failed.
core::Error ErrAuthFailed();
bool isAuthFailed(const core::Error& err);

// Line feeds as "\n", trimmed; longer than limit runes (0 or less: 80) keeps the first limit/2 and
// the last limit-limit/2 runes around " … ".
std::string abbreviateLogText(std::string_view text, int limitRunes);

// How much of a refused handshake's answer goes into the log, and into the error text that the
// console's status line shows (which has less room).
inline constexpr int kLoggedAnswerRunes = 400;
inline constexpr int kShownAnswerRunes = 300;

// The sample rate of the captured chunks, which every engine is told unless its settings say
// otherwise.
inline constexpr int kCaptureSampleRate = 16000;

// The repair of mis-decoded text that the language tables apply first; the console wires the
// text pipeline's repair in. Empty: the text is taken as it is.
using TextRepair = std::function<std::string(std::string_view)>;

// Standard base64 with padding.
std::string base64Encode(std::string_view bytes);

}  // namespace orvanta::asr
