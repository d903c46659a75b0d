/*
 * Sets SIGPIPE to ignored for the whole process through one sigaction call.
 */
#include "asr/sigpipe.hpp"

#include <csignal>

namespace orvanta::asr {

void ignoreBrokenPipeSignal() {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, nullptr);
}

}  // namespace orvanta::asr
