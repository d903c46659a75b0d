/*
 * Sets SIGPIPE to ignored process-wide, a disposition that exec also passes on to child programs.
 */
#include "core/signals.hpp"

#include <csignal>

namespace orvanta::core {

void ignoreBrokenPipeSignal() {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, nullptr);
}

}  // namespace orvanta::core
