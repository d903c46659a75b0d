#pragma once
// The test driver of a running program: with ORVANTA_TEST_DRIVER naming a socket path, App::Run
// serves a Unix-domain stream socket there (mode 0600, peers of the same user only). A test of the
// real program lists the windows, finds widgets by text or test id, reads their texts, and taps,
// types and presses keys through each window's own input path. One JSON request per line, one
// JSON answer per line; test_driver.cpp lists the requests and tests/support/kit_driver.hpp is
// the client. Test tooling, not a feature: without the variable nothing is served.
#include <memory>

namespace orvanta::kit::detail {

class AppCore;

class TestDriver {
public:
    // Null when the variable is unset or empty, or when the socket cannot be served (logged).
    static std::unique_ptr<TestDriver> startFromEnvironment(AppCore& app);
    virtual ~TestDriver() = default;
    // Closes the socket and every connection and waits for the driver's threads.
    virtual void stop() = 0;
};

}  // namespace orvanta::kit::detail
