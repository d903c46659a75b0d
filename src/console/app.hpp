#pragma once
// The start-up routine: builds every long-lived object in its fixed order and runs the event loop.
#include "core/error.hpp"

namespace orvanta::console {

// Returns when the event loop has ended, or at once with the error that stops the start-up.
core::Status Run();

}  // namespace orvanta::console
