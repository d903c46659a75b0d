#include "billing/net_transport.hpp"

#include "billing/client.hpp"
#include "core/context.hpp"
#include "core/strings.hpp"
#include "net/http_client.hpp"

namespace orvanta::billing {

namespace {

class NetTransport final : public HttpTransport {
public:
    explicit NetTransport(std::chrono::milliseconds timeout) : m_http(net::ClientOptions{.timeout = timeout}) {}

    std::expected<HttpReply, TransportFailure> roundTrip(const HttpRequest& request,
                                                         const core::ContextPtr& ctx) override {
        net::Request req;
        req.method = request.method;
        req.url = request.url;
        req.headers = request.headers;
        req.body = request.body;
        req.timeout = request.timeout;
        req.resend = request.resend;
        auto resp = m_http.send(ctx ? ctx : core::background(), req);
        if (!resp) return std::unexpected(TransportFailure{resp.error(), deliveryOfError(resp.error())});
        return HttpReply{resp->status, std::move(resp->body)};
    }

private:
    net::HttpClient m_http;
};

}  // namespace

Delivery deliveryOfError(const core::Error& err) {
    // Only failures before any byte of the request could leave: refused, unresolvable, no route,
    // a broken URL, a failed TLS handshake, a time-out while still connecting. A time-out once the
    // request was on its way may have struck after the server took it, so it counts as delivered.
    std::string text = core::toLower(err.text());
    for (std::string_view marker :
         {"connection refused", "no such host", "dial failed", "invalid url", "tls:", "request not sent"}) {
        if (text.find(marker) != std::string::npos) return Delivery::notDelivered;
    }
    return Delivery::maybeDelivered;
}

std::shared_ptr<HttpTransport> makeNetTransport(std::chrono::milliseconds defaultTimeout) {
    return std::make_shared<NetTransport>(defaultTimeout);
}

std::shared_ptr<Client> NewClientWithFailover(const std::vector<std::string>& baseURLs) {
    return NewClientWithFailover(baseURLs, makeNetTransport(kRequestTimeout), kRequestTimeout);
}

}  // namespace orvanta::billing
