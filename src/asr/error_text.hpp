#pragma once
// What a recognition failure is called on the console. The engines' errors keep the technical
// words of the engine, the websocket and the system (the log shows them as they are); the
// operator reads what happened in the console's language, cause included.
#include <string>

#include "core/error.hpp"

namespace orvanta::asr {

// The error's text with every technical part the console knows in its words; a part it does not
// know (a service's own message, a system text without a known meaning) stays as it is.
std::string operatorText(const core::Error& err);

}  // namespace orvanta::asr
