#include "net/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>

#include "core/duration_text.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"

namespace orvanta::net {
namespace {

using SteadyClock = std::chrono::steady_clock;

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// scheme://host/path without user info or query, so that error texts never carry credentials.
std::string urlForErrors(std::string_view url) {
    std::string_view u = url;
    if (auto q = u.find_first_of("?#"); q != std::string_view::npos) u = u.substr(0, q);
    auto scheme = u.find("://");
    if (scheme != std::string_view::npos) {
        auto hostStart = scheme + 3;
        auto at = u.find('@', hostStart);
        auto slash = u.find('/', hostStart);
        if (at != std::string_view::npos && (slash == std::string_view::npos || at < slash)) {
            return std::string(u.substr(0, hostStart)) + std::string(u.substr(at + 1));
        }
    }
    return std::string(u);
}

// A URL resolved against a base (a relative reference such as "/next" or "//host/next" takes
// the base's parts), with its origin: scheme://host:port in lower case with the scheme's default
// port filled in. nullopt when it does not parse or its scheme is neither http nor https.
struct ResolvedURL {
    std::string url;
    std::string origin;
};

std::optional<ResolvedURL> resolveURL(const std::string& url, const std::string& base = {}) {
    CURLU* u = curl_url();
    if (u == nullptr) return std::nullopt;
    std::optional<ResolvedURL> out;
    bool ok = base.empty() || curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK;
    ok = ok && curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    char* full = nullptr;
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (ok && curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        std::string lowerScheme = core::toLower(scheme);
        if (lowerScheme == "http" || lowerScheme == "https")
            out = ResolvedURL{full, core::toLower(fmt::format("{}://{}:{}", scheme, host, port))};
    }
    curl_free(full);
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(u);
    return out;
}

// The statuses that say "the same request, at this other place": the only redirects followed.
bool isFollowedRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string envFirst(const char* a, const char* b) {
    for (const char* name : {a, b}) {
        const char* v = std::getenv(name);
        if (v != nullptr && *v != '\0') return v;
    }
    return {};
}

struct Handle {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    ~Handle() {
        if (easy != nullptr) curl_easy_cleanup(easy);
        if (multi != nullptr) curl_multi_cleanup(multi);
    }
};

// Lets a cancel hook wake the poll of a transfer that may already have ended.
struct Waker {
    std::mutex mu;
    CURLM* multi = nullptr;
    void wake() {
        std::lock_guard lock(mu);
        if (multi != nullptr) curl_multi_wakeup(multi);
    }
    void detach() {
        std::lock_guard lock(mu);
        multi = nullptr;
    }
};

}  // namespace

struct HttpClient::Pool {
    std::mutex mu;
    std::vector<std::unique_ptr<Handle>> idle;
    static constexpr std::size_t kMaxIdle = 8;

    std::unique_ptr<Handle> take() {
        {
            std::lock_guard lock(mu);
            if (!idle.empty()) {
                auto h = std::move(idle.back());
                idle.pop_back();
                return h;
            }
        }
        auto h = std::make_unique<Handle>();
        h->multi = curl_multi_init();
        h->easy = curl_easy_init();
        if (h->multi == nullptr || h->easy == nullptr) return nullptr;
        return h;
    }
    void give(std::unique_ptr<Handle> h) {
        curl_easy_reset(h->easy);
        std::lock_guard lock(mu);
        if (idle.size() < kMaxIdle) idle.push_back(std::move(h));
    }
};

namespace {

// One transfer driven on the caller's thread: curl's multi interface is polled only while the
// caller waits for data, and a cancel hook wakes that poll.
class Transfer final : public StreamResponse {
public:
    Transfer(std::shared_ptr<HttpClient::Pool> pool, std::unique_ptr<Handle> handle, core::ContextPtr ctx,
             const Request& req, const ClientOptions& options)
        : m_pool(std::move(pool)), m_handle(std::move(handle)), m_ctx(std::move(ctx)), m_method(req.method),
          m_urlText(urlForErrors(req.url)), m_url(req.url), m_body(req.body), m_requestHeaders(req.headers),
          m_waker(std::make_shared<Waker>()) {
        if (auto r = resolveURL(req.url)) m_origin = r->origin;
        auto timeout = req.timeout.count() > 0 ? req.timeout : options.timeout;
        if (timeout.count() > 0) {
            m_timeout = timeout;
            m_deadline = SteadyClock::now() + timeout;
        }
        m_maxBody = options.maxBodyBytes;
        m_errbuf[0] = '\0';
        configure(req, options);
    }

    ~Transfer() override { finish(); }

    int status() const override { return m_status; }
    const std::string& statusLine() const override { return m_statusLine; }
    const Headers& headers() const override { return m_headers; }

    core::Status start() {
        if (m_setupError) return core::fail(*m_setupError);
        m_waker->multi = m_handle->multi;
        auto waker = m_waker;
        m_hook = m_ctx->onCancel([waker] { waker->wake(); });
        m_hooked = true;
        if (curl_multi_add_handle(m_handle->multi, m_handle->easy) != CURLM_OK) {
            return core::fail(prefix("transport error: cannot start transfer"));
        }
        m_added = true;
        return {};
    }

    // Drives the transfer until the final status and headers are in.
    core::Status awaitHeaders() {
        auto st = pump([this] { return m_headersDone; }, std::nullopt);
        // A transfer that ended in failure before any answer (a refused or reset connection) is
        // that failure, not an answer without a status.
        if (st && m_done && m_result != CURLE_OK && (m_status == 0 || m_redirectFailure)) return core::fail(*m_doneError);
        return st;
    }

    // Drives the transfer to its end, collecting the whole body.
    core::Status awaitEnd() {
        return pump([] { return false; }, std::nullopt);
    }

    std::string takeBody() {
        std::string out = m_buf.substr(m_off);
        m_buf.clear();
        m_off = 0;
        return out;
    }

    core::Result<std::optional<std::string>> readLine(std::size_t maxLineBytes,
                                                      std::chrono::milliseconds idleLimit) override {
        std::optional<SteadyClock::time_point> idleAt;
        if (idleLimit.count() > 0) idleAt = SteadyClock::now() + idleLimit;
        bool tooLong = false;
        auto haveLine = [&] {
            if (m_buf.find('\n', m_scan) != std::string::npos) return true;
            m_scan = m_buf.size();
            // One byte of slack for the CR that a CRLF line carries.
            if (m_buf.size() - m_off > maxLineBytes + 1) tooLong = true;
            return tooLong;
        };
        auto st = pump(haveLine, idleAt, idleLimit);
        if (!st) return std::unexpected(st.error());
        auto tooLongError = [&] { return core::fail(fmt::format("line too long: exceeds {} bytes", maxLineBytes)); };
        if (tooLong) return tooLongError();
        auto nl = m_buf.find('\n', m_off);
        std::string line;
        if (nl == std::string::npos) {
            if (m_off >= m_buf.size()) return std::optional<std::string>{};  // clean end
            line = m_buf.substr(m_off);
            m_off = m_buf.size();
        } else {
            line = m_buf.substr(m_off, nl - m_off);
            m_off = nl + 1;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > maxLineBytes) return tooLongError();
        compact();
        m_scan = m_off;
        return std::optional<std::string>(std::move(line));
    }

    core::Result<std::string> readUpTo(std::size_t maxBytes) override {
        auto st = pump([&] { return m_buf.size() - m_off >= maxBytes; }, std::nullopt);
        if (!st) return std::unexpected(st.error());
        std::size_t n = std::min(maxBytes, m_buf.size() - m_off);
        std::string out = m_buf.substr(m_off, n);
        m_off += n;
        compact();
        m_scan = m_off;
        return out;
    }

private:
    void configure(const Request& req, const ClientOptions& options) {
        CURL* e = m_handle->easy;
        curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, m_errbuf);
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects are decided here, never by libcurl (see onHeadersEnd): libcurl would follow
        // any 3xx with a Location, to any host, and take the first of several Locations.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        // A proxy's answer to CONNECT is not the server's: only the server's headers come here.
        curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        // libcurl reads its built-in bundle, not OpenSSL's environment: it is passed on here, so
        // that a trust store named the way every OpenSSL program takes it counts here too.
        if (!options.caFile.empty()) {
            curl_easy_setopt(e, CURLOPT_CAINFO, options.caFile.c_str());
        } else {
            if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0')
                curl_easy_setopt(e, CURLOPT_CAINFO, file);
            if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0')
                curl_easy_setopt(e, CURLOPT_CAPATH, dir);
        }
        if (!options.keepAlive) {
            curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
            curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
        }
        // libcurl re-sends a request by itself only when it went out on a reused connection that
        // closed before answering: a request on a connection of its own is sent once. The
        // connection may still serve later requests.
        if (req.resend == Resend::never) curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onWrite);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, this);

        // The environment's proxies, read here so that upper-case names count as well; loopback
        // is always reached directly.
        bool https = core::toLower(req.url.substr(0, 8)) == "https://";
        std::string proxy = https ? envFirst("HTTPS_PROXY", "https_proxy") : envFirst("HTTP_PROXY", "http_proxy");
        curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
        std::string noProxy = envFirst("NO_PROXY", "no_proxy");
        noProxy += noProxy.empty() ? "localhost,127.0.0.1,::1" : ",localhost,127.0.0.1,::1";
        curl_easy_setopt(e, CURLOPT_NOPROXY, noProxy.c_str());

        for (const auto& [name, value] : req.headers) {
            if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
                m_setupError = prefix("invalid header " + core::quote(name));
                return;
            }
        }
        setMethod(core::toUpper(req.method.empty() ? std::string("GET") : req.method), true);
    }

    // The method, its body and the header list; a body dropped (a redirect that turns a POST
    // into a GET) takes its Content-Type along.
    void setMethod(std::string method, bool withBody) {
        CURL* e = m_handle->easy;
        m_method = method;
        if (method == "GET") {
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, nullptr);
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        } else if (method == "HEAD") {
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, nullptr);
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else {
            curl_easy_setopt(e, CURLOPT_POST, 1L);
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, m_body.data());
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_body.size()));
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method == "POST" ? nullptr : m_method.c_str());
        }
        if (m_headerList != nullptr) curl_slist_free_all(m_headerList);
        m_headerList = nullptr;
        for (const auto& [name, value] : m_requestHeaders) {
            if (!withBody && core::toLower(name) == "content-type") continue;
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            m_headerList = curl_slist_append(m_headerList, line.c_str());
        }
        m_headerList = curl_slist_append(m_headerList, "Expect:");
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, m_headerList);
    }

    static size_t onWrite(char* data, size_t size, size_t n, void* self) {
        auto* t = static_cast<Transfer*>(self);
        size_t bytes = size * n;
        t->m_headersDone = true;
        if (t->m_collectAll && t->m_buf.size() + bytes > t->m_maxBody) {
            t->m_tooLarge = true;
            return 0;
        }
        t->m_buf.append(data, bytes);
        return bytes;
    }

    static size_t onHeader(char* data, size_t size, size_t n, void* self) {
        auto* t = static_cast<Transfer*>(self);
        size_t bytes = size * n;
        std::string_view line(data, bytes);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.starts_with("HTTP/")) {
            t->m_headers.clear();
            t->m_status = 0;
            auto sp = line.find(' ');
            if (sp != std::string_view::npos) {
                std::string_view rest = core::trim(line.substr(sp + 1));
                auto sp2 = rest.find(' ');
                std::string_view code = rest.substr(0, sp2);
                int status = 0;
                for (char c : code) status = (c >= '0' && c <= '9') ? status * 10 + (c - '0') : status;
                t->m_status = status;
                std::string_view reason = sp2 == std::string_view::npos ? std::string_view{} : core::trim(rest.substr(sp2 + 1));
                if (reason.empty()) reason = statusText(status);
                t->m_statusLine = reason.empty() ? std::string(code) : fmt::format("{} {}", code, reason);
            }
        } else if (line.empty()) {
            if (t->m_status >= 200 && !t->onHeadersEnd()) return 0;  // ends the transfer here
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            t->m_headers.emplace_back(std::string(core::trim(line.substr(0, colon))),
                                      std::string(core::trim(line.substr(colon + 1))));
        }
        return bytes;
    }

    // The end of an answer's headers. An answer with a Location is a redirect, and every call of
    // this program carries a password, a token or a key (in its body or its headers): a server
    // that sends it on to another host, or from https to plain http, would hand that over. So
    // only a 301, 302, 303, 307 or 308 with exactly one Location within the request's origin is
    // followed (the transfer ends here and the next one starts from pump); any other is refused
    // with its cause, logged and returned, and nothing goes to where it points. The log and the
    // error name the status and the origin pointed at, never the path, query or body. False
    // ends the transfer.
    bool onHeadersEnd() {
        std::vector<std::string> locations;
        for (const auto& h : m_headers) {
            if (core::toLower(h.first) == "location") locations.push_back(h.second);
        }
        if (locations.empty()) {
            m_headersDone = true;
            return true;
        }
        std::optional<ResolvedURL> target;
        if (locations.size() == 1) target = resolveURL(locations[0], m_url);
        const std::string at = target ? " (" + target->origin + ")" : std::string();
        std::string cause;
        if (!isFollowedRedirect(m_status)) {
            cause = fmt::format("{} is not a redirect to follow{}", m_status, at);
        } else if (locations.size() > 1) {
            cause = fmt::format("{} with {} Location headers", m_status, locations.size());
        } else if (!target) {
            cause = fmt::format("{} to an unparsable location", m_status);
        } else if (m_origin.starts_with("https://") && target->origin.starts_with("http://")) {
            cause = fmt::format("{} from https to http{}", m_status, at);
        } else if (target->origin != m_origin) {
            cause = fmt::format("{} to another origin{}", m_status, at);
        } else if (m_redirects < kMaxRedirects) {
            m_followURL = target->url;
            return false;
        }
        m_redirectFailure = cause.empty() ? fmt::format("stopped after {} redirects", kMaxRedirects)
                                          : "redirect refused: " + cause;
        core::logf("http: {} {}: {}", m_method, m_urlText, *m_redirectFailure);
        return false;
    }

    // Sends the request again to the redirect's target, on the same handle. A 303, and a 301 or
    // 302 of a POST, become a GET without the body, as browsers do; a 307 or 308 keeps the method
    // and the body.
    core::Status follow() {
        CURL* e = m_handle->easy;
        curl_multi_remove_handle(m_handle->multi, e);
        m_added = false;
        ++m_redirects;
        m_url = std::move(*m_followURL);
        m_followURL.reset();
        const bool toGet = (m_status == 303 && m_method != "HEAD") ||
                           ((m_status == 301 || m_status == 302) && m_method == "POST");
        if (toGet) setMethod("GET", false);
        curl_easy_setopt(e, CURLOPT_URL, m_url.c_str());
        m_status = 0;
        m_statusLine.clear();
        m_headers.clear();
        m_headersDone = false;
        m_done = false;
        m_tooLarge = false;
        m_result = CURLE_OK;
        m_doneError.reset();
        m_buf.clear();
        m_off = 0;
        m_scan = 0;
        m_errbuf[0] = '\0';
        if (curl_multi_add_handle(m_handle->multi, e) != CURLM_OK) {
            return core::fail(prefix("transport error: cannot start transfer"));
        }
        m_added = true;
        return {};
    }

    // True while no byte of the request has gone out (still resolving, connecting or in the TLS
    // handshake): the server cannot have seen it.
    bool nothingSent() const {
        long sent = 0;
        if (curl_easy_getinfo(m_handle->easy, CURLINFO_REQUEST_SIZE, &sent) != CURLE_OK) return false;
        return sent == 0;
    }

    core::Error prefix(std::string_view reason, core::errc kind = core::errc::none) const {
        return core::Error(fmt::format("{} {}: {}", m_method, m_urlText, reason), kind);
    }

    core::Error transportError(CURLcode code) const {
        std::string detail = m_errbuf[0] != '\0' ? std::string(core::trim(m_errbuf)) : curl_easy_strerror(code);
        std::string lower = core::toLower(detail);
        long osErrno = 0;
        curl_easy_getinfo(m_handle->easy, CURLINFO_OS_ERRNO, &osErrno);
        if (osErrno == ECONNREFUSED) lower += " refused";
        if (osErrno == ECONNRESET) lower += " reset";
        if (osErrno == ETIMEDOUT) lower += " timed out";
        switch (code) {
            case CURLE_COULDNT_CONNECT:
                if (lower.find("refused") != std::string::npos) return prefix("connection refused (" + detail + ")");
                return prefix("dial failed (" + detail + ")");
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_RESOLVE_PROXY:
                return prefix("no such host (" + detail + ")");
            case CURLE_OPERATION_TIMEDOUT:
                return prefix("timeout (" + detail + (nothingSent() ? "; request not sent)" : ")"));
            case CURLE_GOT_NOTHING:
                return prefix("server closed the connection: unexpected EOF (" + detail + ")");
            case CURLE_PARTIAL_FILE:
                return prefix("unexpected EOF (" + detail + ")");
            case CURLE_RECV_ERROR:
            case CURLE_SEND_ERROR:
                if (lower.find("reset") != std::string::npos) return prefix("connection reset (" + detail + ")");
                if (lower.find("timed out") != std::string::npos) return prefix("timeout (" + detail + ")");
                return prefix("unexpected EOF (" + detail + ")");
            case CURLE_SSL_CONNECT_ERROR:
            case CURLE_PEER_FAILED_VERIFICATION:
            case CURLE_SSL_CERTPROBLEM:
            case CURLE_SSL_CIPHER:
            case CURLE_SSL_CACERT_BADFILE:
                return prefix("tls: " + detail);
            case CURLE_UNSUPPORTED_PROTOCOL:
            case CURLE_URL_MALFORMAT:
                return prefix("invalid URL (" + detail + ")");
            default:
                return prefix("transport error (" + detail + ")");
        }
    }

    // Runs the transfer until ready() holds, the transfer ends, or a limit is reached.
    core::Status pump(const std::function<bool()>& ready, std::optional<SteadyClock::time_point> idleAt,
                      std::chrono::milliseconds idleLimit = {}) {
        for (;;) {
            if (ready()) return {};
            if (m_done) {
                if (m_result != CURLE_OK) return core::fail(*m_doneError);
                return {};
            }
            if (auto err = m_ctx->err()) return core::fail(*err);
            auto now = SteadyClock::now();
            if (m_deadline && now >= *m_deadline) {
                return core::fail(prefix(fmt::format("timeout: request exceeded {} (context deadline exceeded{})",
                                                     core::durationText(m_timeout), nothingSent() ? "; request not sent" : ""),
                                         core::errc::deadline_exceeded));
            }
            if (idleAt && now >= *idleAt) {
                return core::fail(fmt::format("stream idle timeout: no data received for {}", core::durationText(idleLimit)));
            }
            int running = 0;
            curl_multi_perform(m_handle->multi, &running);
            int left = 0;
            bool ended = false;
            while (CURLMsg* msg = curl_multi_info_read(m_handle->multi, &left)) {
                if (msg->msg == CURLMSG_DONE) {
                    ended = true;
                    m_result = msg->data.result;
                }
            }
            if (ended && m_followURL) {
                if (auto st = follow(); !st) return st;
                continue;
            }
            if (ended) {
                m_done = true;
                m_headersDone = true;
                if (m_result != CURLE_OK) {
                    if (m_redirectFailure)
                        m_doneError = prefix(*m_redirectFailure);
                    else
                        m_doneError = m_tooLarge ? prefix("response body too large") : transportError(m_result);
                }
            }
            if (m_done || ready()) continue;
            long waitMs = 1000;
            now = SteadyClock::now();
            auto limit = [&](SteadyClock::time_point at) {
                auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at - now).count() + 1;
                waitMs = std::clamp<long>(ms, 0, waitMs);
            };
            if (m_deadline) limit(*m_deadline);
            if (idleAt) limit(*idleAt);
            curl_multi_poll(m_handle->multi, nullptr, 0, static_cast<int>(waitMs), nullptr);
        }
    }

    void compact() {
        if (m_off > 65536 && m_off * 2 > m_buf.size()) {
            m_buf.erase(0, m_off);
            m_scan -= std::min(m_scan, m_off);
            m_off = 0;
        }
    }

    void finish() {
        if (m_hooked) {
            m_ctx->removeHook(m_hook);
            m_hooked = false;
        }
        m_waker->detach();
        if (m_added) {
            curl_multi_remove_handle(m_handle->multi, m_handle->easy);
            m_added = false;
        }
        if (m_headerList != nullptr) {
            curl_slist_free_all(m_headerList);
            m_headerList = nullptr;
        }
        if (m_handle) m_pool->give(std::move(m_handle));
    }

public:
    bool m_collectAll = false;

private:
    std::shared_ptr<HttpClient::Pool> m_pool;
    std::unique_ptr<Handle> m_handle;
    core::ContextPtr m_ctx;
    std::string m_method;
    std::string m_urlText;
    std::string m_url;  // where the current transfer goes (the request's, then a redirect's)
    std::string m_origin;
    std::string m_body;
    Headers m_requestHeaders;
    std::shared_ptr<Waker> m_waker;
    std::uint64_t m_hook = 0;
    bool m_hooked = false;
    bool m_added = false;
    curl_slist* m_headerList = nullptr;
    std::optional<core::Error> m_setupError;
    std::optional<SteadyClock::time_point> m_deadline;
    std::chrono::milliseconds m_timeout{0};
    std::size_t m_maxBody = 0;
    char m_errbuf[CURL_ERROR_SIZE];

    int m_status = 0;
    std::string m_statusLine;
    Headers m_headers;
    bool m_headersDone = false;
    bool m_done = false;
    bool m_tooLarge = false;
    static constexpr int kMaxRedirects = 10;
    int m_redirects = 0;
    std::optional<std::string> m_followURL;
    std::optional<std::string> m_redirectFailure;
    CURLcode m_result = CURLE_OK;
    std::optional<core::Error> m_doneError;

    std::string m_buf;
    std::size_t m_off = 0;
    std::size_t m_scan = 0;
};

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
    std::string want = core::toLower(name);
    for (const auto& [k, v] : headers) {
        if (core::toLower(k) == want) return v;
    }
    return std::nullopt;
}

HttpClient::HttpClient(ClientOptions options) : m_options(options), m_pool(std::make_shared<Pool>()) { globalInit(); }

HttpClient::~HttpClient() = default;

core::Result<Response> HttpClient::send(const core::ContextPtr& ctx, const Request& req) {
    auto handle = m_pool->take();
    if (!handle) return core::fail("transport error: curl initialisation failed");
    Transfer t(m_pool, std::move(handle), ctx ? ctx : core::background(), req, m_options);
    t.m_collectAll = true;
    if (auto st = t.start(); !st) return std::unexpected(st.error());
    if (auto st = t.awaitEnd(); !st) return std::unexpected(st.error());
    Response resp;
    resp.status = t.status();
    resp.statusLine = t.statusLine();
    resp.headers = t.headers();
    resp.body = t.takeBody();
    return resp;
}

core::Result<std::unique_ptr<StreamResponse>> HttpClient::stream(const core::ContextPtr& ctx, const Request& req) {
    auto handle = m_pool->take();
    if (!handle) return core::fail("transport error: curl initialisation failed");
    auto t = std::make_unique<Transfer>(m_pool, std::move(handle), ctx ? ctx : core::background(), req, m_options);
    if (auto st = t->start(); !st) return std::unexpected(st.error());
    if (auto st = t->awaitHeaders(); !st) return std::unexpected(st.error());
    return std::unique_ptr<StreamResponse>(std::move(t));
}

std::optional<std::string> refusedRedirectHost(const core::Error& err) {
    const std::string& t = err.text();
    auto at = t.find(": redirect refused: ");
    if (at == std::string::npos) return std::nullopt;
    // "... (scheme://host:port)" at the end names where it pointed.
    if (t.empty() || t.back() != ')') return std::string();
    auto open = t.rfind(" (");
    auto scheme = t.find("://", open == std::string::npos ? t.size() : open);
    if (open == std::string::npos || open < at || scheme == std::string::npos) return std::string();
    std::string origin = t.substr(scheme + 3, t.size() - 1 - (scheme + 3));
    auto colon = origin.rfind(':');
    if (colon != std::string::npos && origin.find(']', colon) == std::string::npos) origin.resize(colon);
    return origin;
}

std::string_view statusText(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 413: return "Request Entity Too Large";
        case 415: return "Unsupported Media Type";
        case 422: return "Unprocessable Entity";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "";
    }
}

}  // namespace orvanta::net
