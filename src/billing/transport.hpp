#pragma once
// The HTTP exchange the account client needs, as a small interface: the real one rides on the
// project's HTTP client, tests may put anything behind it.
#include <chrono>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "net/http_client.hpp"

namespace orvanta::billing {

struct HttpRequest {
    std::string method;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds timeout{8000};
    // A call that changes state on the server goes out once per attempt the client decides on.
    net::Resend resend = net::Resend::onStaleConnection;
};

struct HttpReply {
    int status = 0;
    std::string body;
};

// Whether a failed exchange may have reached a server. Only a request that certainly never got
// there (refused, unresolvable, connect time-out, malformed URL) may be sent again elsewhere
// when it changes state on the server.
enum class Delivery { notDelivered, maybeDelivered };

struct TransportFailure {
    core::Error error;
    Delivery delivery = Delivery::maybeDelivered;
};

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // One whole exchange within request.timeout; ending ctx (null: never) aborts it at once. Safe
    // for concurrent use.
    virtual std::expected<HttpReply, TransportFailure> roundTrip(const HttpRequest& request,
                                                                 const core::ContextPtr& ctx) = 0;
};

}  // namespace orvanta::billing
