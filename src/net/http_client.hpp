#pragma once
// HTTP client over libcurl shared by every subsystem.
//
// - Every call takes a core::Context: cancelling it aborts the transfer at once (the transfer's
//   poll is woken by a cancel hook), and its deadline bounds the call.
// - A per-request time-out (or the client's default) bounds the whole request.
// - Proxies come from the process environment (HTTPS_PROXY/https_proxy, HTTP_PROXY/http_proxy,
//   NO_PROXY/no_proxy); loopback addresses never go through a proxy.
// - TLS peer certificates and host names are always checked, against the system's trust store,
//   or the file named by SSL_CERT_FILE (and the folder SSL_CERT_DIR) when set, OpenSSL's own
//   convention, or ClientOptions::caFile.
// - Redirects are decided here, never by libcurl: every call carries a password, a token or a
//   key. Only a 301, 302, 303, 307 or 308 with exactly one Location within the request's origin
//   (scheme, host and port) is followed, up to 10 times ("stopped after 10 redirects"); a 303,
//   and a 301 or 302 of a POST, go on as a GET without the body. Any other answer with a Location
//   fails, is logged ("http: <method> <url>: <error>") and sends nothing to where it points:
//   "redirect refused: <status> is not a redirect to follow (<origin>)", "... <status> with <n>
//   Location headers", "... <status> to an unparsable location", "... <status> from https to
//   http (<origin>)" or "... <status> to another origin (<origin>)". Texts and logs name only
//   the origin pointed at (scheme://host:port), never its path, query or the body.
// - Error texts carry the markers callers classify by, since curl's own messages do not:
//   "context canceled", "context deadline exceeded", "timeout", "connection refused",
//   "connection reset", "unexpected EOF", "server closed", "no such host", "tls"; a time-out
//   before any byte of the request went out also says "request not sent". HTTP statuses are not
//   errors here; callers put "status=NNN" into their own texts.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"

namespace orvanta::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Whether the transport may send a request a second time on its own. When a kept-alive connection
// turns out to be closed before any answer arrives, the request goes out again on a new connection;
// that is harmless for a query and wrong for a call that changes state on the server, which may
// have applied the first copy before it dropped the connection.
enum class Resend {
    // Re-sent once on a new connection when a reused one closes without an answer.
    onStaleConnection,
    // Sent exactly once: it never rides on a reused connection, so a dropped connection is an
    // error returned to the caller, who alone decides on another attempt.
    never,
};

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    // 0: the client's default time-out.
    std::chrono::milliseconds timeout{0};
    Resend resend = Resend::onStaleConnection;
};

struct Response {
    int status = 0;
    // The status code and reason phrase, e.g. "503 Service Unavailable" (the standard phrase when
    // the server sends none, as HTTP/2 does).
    std::string statusLine;
    Headers headers;  // names as the server sent them
    std::string body;

    // The first header of that name (case-insensitive), or nullopt.
    std::optional<std::string> header(std::string_view name) const;
    bool ok() const { return status >= 200 && status <= 299; }
};

struct ClientOptions {
    // The time-out of a whole request when the request sets none; 0 or less means none.
    std::chrono::milliseconds timeout{30000};
    // Bodies read by send() longer than this fail with "response body too large".
    std::size_t maxBodyBytes = 32u << 20;
    // When false every request opens a new connection (probes measuring a full connect).
    bool keepAlive = true;
    // Trust anchors (PEM) in place of the system's; empty: SSL_CERT_FILE when set, else the system's.
    std::string caFile;
};

// What a refused redirect pointed at ("127.0.0.2"): its host, or "" when the refusal named none
// (several Locations, one that does not parse). nullopt when err is no refused redirect.
std::optional<std::string> refusedRedirectHost(const core::Error& err);

// A response whose body is read while it arrives. Destroying it aborts the transfer.
class StreamResponse {
public:
    virtual ~StreamResponse() = default;
    virtual int status() const = 0;
    virtual const std::string& statusLine() const = 0;
    virtual const Headers& headers() const = 0;

    // The next line of the body: a line ends at LF, and a CR before the LF is dropped; a last line
    // without LF is returned too. nullopt at the clean end of the body. Fails with
    // "line too long" (a line above maxLineBytes), "stream idle timeout: no data received for %s"
    // (no complete line within idleLimit; 0 or less means no idle limit), the context's error, or
    // a transport error.
    virtual core::Result<std::optional<std::string>> readLine(std::size_t maxLineBytes,
                                                              std::chrono::milliseconds idleLimit) = 0;
    // Up to maxBytes more bytes of the body (fewer only at its end).
    virtual core::Result<std::string> readUpTo(std::size_t maxBytes) = 0;
};

class HttpClient {
public:
    explicit HttpClient(ClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    const ClientOptions& options() const { return m_options; }

    // Sends the request and reads the whole body. Safe for parallel use.
    core::Result<Response> send(const core::ContextPtr& ctx, const Request& req);
    // Sends the request and returns once the status line and headers have arrived.
    core::Result<std::unique_ptr<StreamResponse>> stream(const core::ContextPtr& ctx, const Request& req);

    struct Pool;

private:
    ClientOptions m_options;
    std::shared_ptr<Pool> m_pool;
};

// The standard reason phrase of a status code ("Service Unavailable"), empty when unknown.
std::string_view statusText(int status);

}  // namespace orvanta::net
