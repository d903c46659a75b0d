// The console's entry: UTF-8 console, then the start-up routine until the event loop ends.
#include "console/app.hpp"
#include "console/entry.hpp"
#include "core/log.hpp"
#include "core/signals.hpp"
#include "platform/console_code_page.hpp"

int main() {
    using namespace orvanta;
    // A peer that closes a socket or pipe must give a write error, not end the process.
    core::ignoreBrokenPipeSignal();
    console::ensureConsoleEncoding(platform::systemConsoleCodePages());
    core::Status status = console::Run();
    if (!status) core::fatal(status.error().text());
    // Long-lived objects and detached tasks are never destroyed: the process ends here.
    core::exitProcess(0);
}
