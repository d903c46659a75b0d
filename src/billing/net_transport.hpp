#pragma once
// The account client's transport over the project's HTTP client.
#include <chrono>
#include <memory>

#include "billing/transport.hpp"

namespace orvanta::billing {

std::shared_ptr<HttpTransport> makeNetTransport(
    std::chrono::milliseconds defaultTimeout = std::chrono::milliseconds(8000));

// Whether a failure text of the HTTP client says the request never left for a server.
Delivery deliveryOfError(const core::Error& err);

}  // namespace orvanta::billing
