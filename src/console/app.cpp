#include "console/app.hpp"

namespace orvanta::console {

core::Status Run() { return {}; }

}  // namespace orvanta::console
