#pragma once
// What runs around the start-up routine: the console code-page switch.
#include "platform/console_code_page.hpp"

namespace orvanta::console {

// Switches each console code page that is neither 0 (no console) nor UTF-8 to UTF-8; failures
// leave the page as it was, silently.
void ensureConsoleEncoding(platform::ConsoleCodePages& console);

}  // namespace orvanta::console
