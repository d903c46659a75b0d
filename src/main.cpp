// The console's entry: UTF-8 console, then the start-up routine until the event loop ends.
#include "console/app.hpp"
#include "console/entry.hpp"
#include "core/log.hpp"
#include "platform/console_code_page.hpp"

int main() {
    using namespace orvanta;
    console::ensureConsoleEncoding(platform::systemConsoleCodePages());
    core::Status status = console::Run();
    if (!status) core::fatal(status.error().text());
    // Long-lived objects and detached tasks are never destroyed: the process ends here.
    core::exitProcess(0);
}
