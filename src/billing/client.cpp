/*
 * Talks JSON over HTTP to a billing service that may be reachable at several base URLs. Each
 * public call builds a request and hands it to doJSON, which walks the servers from the last one
 * that answered and lets doJSONOnce make each single attempt; the call then decodes the answer
 * into its record. Success and refusal both end the walk, while a failed attempt may move it on.
 * The mutex guards the session token and the active index, and it is released before a request
 * goes out, so other calls can change either one meanwhile.
 */
#include "billing/client.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "configs/settings_files.hpp"
#include "core/files.hpp"
#include "core/json_fields.hpp"
#include "core/json_text.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"

namespace orvanta::billing {

using nlohmann::json;

namespace {

constexpr std::string_view kNoServerURL = "billing: no server URL configured";
constexpr std::string_view kUserAgent = "Orvanta/1.1.3";

// Trims twice because removing slashes can expose new blanks: "host /" becomes "host " and then
// "host".
std::string stripTrailingSlashes(std::string_view s) {
    s = core::trim(s);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(core::trim(s));
}

// The base-URL record of billing.json and billing_config.json.
struct ServerConfig {
    std::string serverBaseURL;
    std::string serverBackupURL;
};

core::Result<ServerConfig> parseServerConfig(std::string_view bytes) {
    auto parsed = core::parseJSONObject(bytes);
    if (!parsed) return core::fail(parsed.error());
    core::JSONFields fields(*parsed, core::KeyMatch::Exact);
    ServerConfig out;
    // Both members are read before the loop starts; the first failure in list order is the one
    // reported.
    for (auto st : {fields.read("server_base_url", out.serverBaseURL), fields.read("server_backup_url", out.serverBackupURL)}) {
        if (!st) return core::fail(st.error());
    }
    return out;
}

// The main URL comes first, so it is the first one tried by a new client. It is added even when
// blank, which NewClientWithFailover filters out; a blank backup is left out here.
std::vector<std::string> urlsOf(const ServerConfig& c) {
    std::vector<std::string> urls{stripTrailingSlashes(c.serverBaseURL)};
    std::string backup = stripTrailingSlashes(c.serverBackupURL);
    if (!backup.empty()) urls.push_back(std::move(backup));
    return urls;
}

// Reads the first JSON value of a body; whatever follows it is not looked at. The error names
// the place and kind of the fault, never the body's text.
core::Result<json> decodeFirstValue(const std::string& body) {
    auto j = core::parseFirstJSONValue(body);
    if (!j) return core::fail("billing: decode answer: " + j.error().text());
    return std::move(*j);
}

// An answer that does not read as its record: its cause is logged (never what the server sent).
CallError answerFault(std::string_view path, core::Error err) {
    core::logf("billing: the answer to {} does not read: {}", path, err.text());
    return CallError(std::move(err));
}

// Refusal codes after which the token that was sent is dropped. Other refusals leave it in place,
// so a call can be refused without ending the session.
bool revokesToken(std::string_view code) {
    return code == codes::kSessionInvalid || code == codes::kAccountDisabled || code == codes::kAbuseDetected;
}

}  // namespace

// Sources are tried in the order environment, settings file, embedded document, and the first with
// a main URL supplies the whole list. Sources are not mixed: a backup from the environment counts
// only together with a main URL from the environment.
core::Result<std::vector<std::string>> LoadServerBaseURLs() {
    if (const char* env = std::getenv(kBillingURLEnv)) {
        std::string main = stripTrailingSlashes(env);
        if (!main.empty()) {
            std::vector<std::string> urls{std::move(main)};
            if (const char* backupEnv = std::getenv(kBillingBackupURLEnv)) {
                std::string backup = stripTrailingSlashes(backupEnv);
                if (!backup.empty()) urls.push_back(std::move(backup));
            }
            return urls;
        }
    }
    // A file that is missing, damaged or names no main URL is passed over for the embedded
    // addresses; a damaged one is worth a line in the log (its fault, never its content).
    const auto configPath = core::settingsFile(kBillingConfigFile);
    // Ignores its argument because there is only one embedded document; the same lambda serves the
    // loader and the last resort below.
    auto embeddedConfig = [](std::string_view) { return configs::ReadEmbedded(kEmbeddedBillingConfig); };
    auto decode = [](const configs::ConfigDocument& doc) { return parseServerConfig(doc.text); };
    auto cfg = configs::loadSettingsFile<ServerConfig>(configPath, "billing:", decode, embeddedConfig);
    if (cfg && !core::trim(cfg->serverBaseURL).empty()) return urlsOf(*cfg);
    // A missing file is an ordinary case and stays out of the log.
    if (!cfg && !cfg.error().is(core::errc::not_found))
        core::logf("billing: {} passed over: {}", configPath.string(), cfg.error().text());
    auto embedded = embeddedConfig({});
    if (!embedded) return std::unexpected(embedded.error());
    auto builtIn = parseServerConfig(*embedded);
    // Nothing is left to fall back on here, so the fault goes to the caller with the document's
    // name in front.
    if (!builtIn)
        return core::fail("billing: embedded " + std::string(kEmbeddedBillingConfig) + ": " + builtIn.error().text());
    return urlsOf(*builtIn);
}

// The result of one request to one server. "refused" means the server answered with a status
// outside 200 to 299, "failed" that no usable answer came. The defaults are the cautious ones: a
// failed attempt that may have reached the server.
struct Client::Attempt {
    enum class Outcome { ok, refused, failed };
    Outcome outcome = Outcome::failed;
    int status = 0;
    CallError error;
    Delivery delivery = Delivery::maybeDelivered;
};

Client::Client(std::vector<std::string> baseURLs, std::shared_ptr<HttpTransport> transport,
               std::chrono::milliseconds timeout)
    : m_baseURLs(std::move(baseURLs)), m_transport(std::move(transport)), m_timeout(timeout) {}

std::shared_ptr<Client> NewClientWithFailover(const std::vector<std::string>& baseURLs,
                                              std::shared_ptr<HttpTransport> transport,
                                              std::chrono::milliseconds timeout) {
    // Dropping blank entries here keeps them from using up an attempt in the failover walk. The
    // order of the rest is kept, and an empty result is allowed: doJSON then reports that no URL
    // is configured.
    std::vector<std::string> kept;
    for (const auto& u : baseURLs) {
        if (!core::trim(u).empty()) kept.push_back(u);
    }
    return std::make_shared<Client>(std::move(kept), std::move(transport), timeout);
}

void Client::SetToken(std::string token) {
    std::lock_guard lock(m_mu);
    m_token = std::move(token);
}

std::string Client::Token() const {
    std::lock_guard lock(m_mu);
    return m_token;
}

// Reads and empties the token under one lock, so two callers cannot both take the same one.
std::string Client::TakeToken() {
    std::lock_guard lock(m_mu);
    return std::exchange(m_token, std::string());
}

// The comparison protects a newer token: if a login stored another one while the refused call was
// under way, that one stays. An empty argument changes nothing.
void Client::ClearTokenIf(std::string_view token) {
    std::lock_guard lock(m_mu);
    if (!token.empty() && m_token == token) m_token.clear();
}

std::size_t Client::ActiveIndex() const {
    std::lock_guard lock(m_mu);
    return m_activeIdx;
}

std::string Client::DownloadPageURL() const {
    std::size_t idx;
    {
        std::lock_guard lock(m_mu);
        idx = m_activeIdx;
    }
    // With no server configured only the bare path is left, without a host.
    if (m_baseURLs.empty()) return "/download";
    if (idx >= m_baseURLs.size()) idx = 0;
    return m_baseURLs[idx] + "/download";
}

// Makes one request and sorts its result into an Attempt, without choosing servers or touching the
// stored token. A null body, answer or token means that there is nothing to send, that the reply
// is not wanted, or that no Authorization header is set.
Client::Attempt Client::doJSONOnce(const std::string& baseURL, std::string_view method, std::string_view path,
                                   const std::string* body, json* answer, const std::string* token,
                                   const core::ContextPtr& ctx) {
    HttpRequest req;
    req.method = std::string(method);
    req.url = baseURL + std::string(path);
    // The timeout is set for each attempt, not for the whole call, so a walk over two servers can
    // take up to two of them.
    req.timeout = m_timeout;
    // Only a query may be repeated by the transport behind the client's back.
    req.resend = method == "GET" ? net::Resend::onStaleConnection : net::Resend::never;
    req.headers.emplace_back("Content-Type", "application/json");
    req.headers.emplace_back("User-Agent", std::string(kUserAgent));
    // A token that is present but empty still produces the header; only a null pointer leaves it
    // out.
    if (token != nullptr) req.headers.emplace_back("Authorization", "Bearer " + *token);
    if (body != nullptr) req.body = *body;

    Attempt a;
    if (!m_transport) {
        a.error = CallError(core::Error("billing: no HTTP transport"));
        // Nothing was sent, so even a call that must not be repeated may go on to the next server.
        a.delivery = Delivery::notDelivered;
        return a;
    }
    auto reply = m_transport->roundTrip(req, ctx);
    // The cause of a failure is logged, never what was sent or answered: the operator's prompt
    // only says that the server could not be reached.
    if (!reply) {
        core::logf("billing: {} {} at {} failed: {}", method, path, baseURL, reply.error().error.text());
        a.error = CallError(reply.error().error);
        a.delivery = reply.error().delivery;
        return a;
    }
    a.status = reply->status;
    a.delivery = Delivery::maybeDelivered;
    if (reply->status >= 200 && reply->status <= 299) {
        // Without an answer to fill, the body of a success is not parsed, so its content cannot
        // make the call fail.
        if (answer != nullptr) {
            auto decoded = decodeFirstValue(reply->body);
            if (!decoded) {
                core::logf("billing: {} {} at {}: the answer (status {}, {} bytes) is not readable JSON", method, path,
                           baseURL, reply->status, reply->body.size());
                // The outcome stays "failed" although the server reported success. doJSON may then
                // ask another server, unless the call is limited to undelivered requests, since
                // this one is marked as possibly delivered.
                a.error = CallError(decoded.error());
                return a;
            }
            *answer = std::move(*decoded);
        }
        a.outcome = Attempt::Outcome::ok;
        return a;
    }
    APIError api;
    api.StatusCode = reply->status;
    // A refusal's body is read as far as it can be; anything else in it is ignored.
    json errBody = core::parseJSON(reply->body).value_or(json());
    // Only members that have the expected type are copied, so a refusal hands the caller an object
    // with at most these two fields, whatever else the server sent. A body that is not JSON gives
    // an empty object.
    json copied = json::object();
    if (errBody.is_object()) {
        if (auto it = errBody.find("error"); it != errBody.end() && it->is_string()) {
            api.Code = it->get<std::string>();
            copied["error"] = *it;
        }
        if (auto it = errBody.find("retry_after_seconds"); it != errBody.end() && it->is_number_integer()) {
            api.RetryAfterSeconds = it->get<std::int64_t>();
            copied["retry_after_seconds"] = *it;
        }
    }
    if (answer != nullptr) *answer = std::move(copied);
    core::logf("billing: {} {} at {} refused: status {} code {}", method, path, baseURL, reply->status, core::quote(api.Code));
    a.outcome = Attempt::Outcome::refused;
    a.error = CallError(std::move(api));
    return a;
}

// Runs a call against the servers in turn until one answers. It returns the HTTP status on
// success, the server's refusal as an API error, or the error of the last failed attempt when no
// server gave a usable answer.
CallResult<int> Client::doJSON(std::string_view method, std::string_view path, const json* request, json* answer,
                               const Bearer& bearer, Failover failover, const core::ContextPtr& ctx) {
    if (m_baseURLs.empty()) {
        core::logf("billing: {} {} failed: {}", method, path, kNoServerURL);
        return std::unexpected(CallError(core::Error(std::string(kNoServerURL))));
    }

    std::optional<std::string> body;
    // The replace handler substitutes invalid UTF-8 in the request's strings; the default handler
    // would throw.
    if (request != nullptr) body = request->dump(-1, ' ', false, json::error_handler_t::replace);

    std::optional<std::string> token;
    std::size_t start;
    {
        std::lock_guard lock(m_mu);
        // Index and current token are copied under one lock and used for the whole walk, so each
        // server sees the same token even if a login happens meanwhile.
        start = m_activeIdx < m_baseURLs.size() ? m_activeIdx : 0;
        if (bearer.kind == Bearer::Kind::current) token = m_token;
    }
    if (bearer.kind == Bearer::Kind::given) token = bearer.token;

    const std::size_t n = m_baseURLs.size();
    CallError last;
    for (std::size_t i = 0; i < n; ++i) {
        // Wraps around so that each server gets at most one attempt: with 2 servers and a start of
        // 1 the order is 1, then 0. The early return above guarantees that n is not zero.
        std::size_t idx = (start + i) % n;
        Attempt a = doJSONOnce(m_baseURLs[idx], method, path, body ? &*body : nullptr, answer,
                               token ? &*token : nullptr, ctx);
        // A refusal counts as an answer: another server is not asked to overrule it, and the one
        // that refused becomes the starting point of later calls.
        if (a.outcome != Attempt::Outcome::failed) {
            {
                std::lock_guard lock(m_mu);
                m_activeIdx = idx;
            }
            if (a.outcome == Attempt::Outcome::ok) return a.status;
            // Clears by the token that was sent, not by whatever is stored now. Calls without a
            // token cannot end the session.
            if (token && a.error.api() != nullptr && revokesToken(a.error.api()->Code)) ClearTokenIf(*token);
            return std::unexpected(std::move(a.error));
        }
        last = std::move(a.error);
        // A call that must not be applied twice stays with a server it may have reached.
        if (failover == Failover::onlyUndelivered && a.delivery == Delivery::maybeDelivered) break;
        // A call given up by its owner goes nowhere else.
        if (ctx && ctx->done()) break;
    }
    return std::unexpected(std::move(last));
}

// Sent without a token, since this call obtains one. The new token is stored only after the whole
// answer has been decoded, so a refused or unreadable login leaves the previous token in place.
CallResult<LoginResult> Client::Login(std::string_view username, std::string_view password,
                                      std::string_view deviceFingerprint) {
    json req = {{"username", username}, {"password", password}, {"device_fingerprint", deviceFingerprint}};
    json answer;
    if (auto r = doJSON("POST", "/api/v1/login", &req, &answer, Bearer::None()); !r) return std::unexpected(r.error());
    auto res = decodeLoginResult(answer);
    if (!res) return std::unexpected(answerFault("/api/v1/login", res.error()));
    SetToken(res->token);
    return std::move(*res);
}

CallResult<std::int64_t> Client::RequestRegistrationCode(std::string_view username, std::string_view email,
                                                         std::string_view password,
                                                         std::string_view deviceFingerprint) {
    json req = {
        {"username", username}, {"email", email}, {"password", password}, {"device_fingerprint", deviceFingerprint}};
    json answer;
    if (auto r = doJSON("POST", "/api/v1/register/request-code", &req, &answer, Bearer::None()); !r)
        return std::unexpected(r.error());
    // Zero stands for an expiry that the server did not give: a null answer, a missing member and
    // a null member all end here. A member of another type is an error, and so is a fractional
    // number.
    std::int64_t expires = 0;
    if (answer.is_object()) {
        if (auto it = answer.find("expires_in_seconds"); it != answer.end() && !it->is_null()) {
            if (!it->is_number_integer())
                return std::unexpected(
                    answerFault("/api/v1/register/request-code", core::Error("billing: decode answer: expires_in_seconds is not an integer")));
            expires = it->get<std::int64_t>();
        }
    } else if (!answer.is_null()) {
        return std::unexpected(answerFault("/api/v1/register/request-code", core::Error("billing: decode answer: not an object")));
    }
    return expires;
}

// Finishes a registration the way Login does: a decoded answer stores its token, so no separate
// login is needed afterwards.
CallResult<LoginResult> Client::VerifyRegistrationCode(std::string_view email, std::string_view code) {
    json req = {{"email", email}, {"code", code}};
    json answer;
    if (auto r = doJSON("POST", "/api/v1/register/verify-code", &req, &answer, Bearer::None()); !r)
        return std::unexpected(r.error());
    auto res = decodeLoginResult(answer);
    if (!res) return std::unexpected(answerFault("/api/v1/register/verify-code", res.error()));
    SetToken(res->token);
    return std::move(*res);
}

// A query changes nothing on the server, so a failed attempt may be repeated at the next one even
// if the first was reached. The context lets the owner stop that walk.
CallResult<SessionInfo> Client::ValidateSession(const Bearer& bearer, const core::ContextPtr& ctx) {
    json answer;
    if (auto r = doJSON("GET", "/api/v1/session", nullptr, &answer, bearer, Failover::onPlainError, ctx); !r)
        return std::unexpected(r.error());
    auto res = decodeSessionInfo(answer);
    if (!res) return std::unexpected(answerFault("/api/v1/session", res.error()));
    return std::move(*res);
}

// Reports usage, which must not be counted twice. The call therefore moves to another server only
// while the request is known not to have been delivered; after a lost reply the caller gets the
// error and has to decide what to do with the unconfirmed amount.
Client::ConsumeOutcome Client::Consume(std::int64_t activeMs, int languageCount, std::string_view sessionEvent,
                                       std::string_view endReason, const Bearer& bearer,
                                       const core::ContextPtr& ctx) {
    json req = {{"active_ms", activeMs},
                {"end_reason", endReason},
                {"language_count", languageCount},
                {"session_event", sessionEvent}};
    json answer;
    ConsumeOutcome out;
    auto r = doJSON("POST", "/api/v1/consume", &req, &answer, bearer, Failover::onlyUndelivered, ctx);
    if (!r) {
        // A refusal's body holds only the error members, so the record stays all zero.
        out.error = r.error();
        return out;
    }
    if (auto decoded = decodeConsumeResult(answer)) {
        out.result = *decoded;
    } else {
        // The server answered with success here, so this error means that the result is unknown,
        // not that the report was turned down.
        out.error = answerFault("/api/v1/consume", decoded.error());
    }
    return out;
}

// The token is taken out before the request is sent, so this client is logged out locally even
// when the server cannot be reached.
CallStatus Client::Logout() {
    return LogoutWith(TakeToken());
}

// Works on the token passed in and leaves the stored one alone, unless the server answers with a
// revoking code and both are equal.
CallStatus Client::LogoutWith(std::string token) {
    auto r = doJSON("POST", "/api/v1/logout", nullptr, nullptr, Bearer::Given(std::move(token)));
    if (!r) return std::unexpected(r.error());
    return {};
}

CallResult<std::vector<UsageSessionRow>> Client::GetUsageHistory(int limit, int offset) {
    // The query string is part of the path, so limit and offset also appear in the log lines for
    // this call.
    std::string path = fmt::format("/api/v1/usage-history?limit={}&offset={}", limit, offset);
    json answer;
    if (auto r = doJSON("GET", path, nullptr, &answer, Bearer::Current()); !r) return std::unexpected(r.error());
    std::vector<UsageSessionRow> rows;
    // A null answer and an absent or null list both mean no rows. A wrong type is an error, so
    // callers can tell an empty history from an unreadable one.
    if (answer.is_null()) return rows;
    if (!answer.is_object()) return std::unexpected(answerFault(path, core::Error("billing: decode answer: not an object")));
    auto it = answer.find("sessions");
    if (it == answer.end() || it->is_null()) return rows;
    if (!it->is_array())
        return std::unexpected(answerFault(path, core::Error("billing: decode answer: sessions is not a list")));
    for (const auto& e : *it) {
        auto row = decodeUsageSessionRow(e);
        // One unreadable row fails the whole call; a partial list is not returned.
        if (!row) return std::unexpected(answerFault(path, row.error()));
        rows.push_back(std::move(*row));
    }
    return rows;
}

// Kept from a second server once the first may have applied it, because a repeat would then
// present a password that is no longer the current one. An error after delivery thus leaves open
// which password is valid.
CallStatus Client::ChangePassword(std::string_view oldPassword, std::string_view newPassword) {
    json req = {{"new_password", newPassword}, {"old_password", oldPassword}};
    auto r = doJSON("POST", "/api/v1/change-password", &req, nullptr, Bearer::Current(), Failover::onlyUndelivered);
    if (!r) return std::unexpected(r.error());
    return {};
}

// Follows the same rules as GetUsageHistory: no list gives no rows, and one bad entry gives an
// error in place of the list.
CallResult<std::vector<APIProviderConfig>> Client::GetAPIConfig() {
    json answer;
    if (auto r = doJSON("GET", "/api/v1/api-config", nullptr, &answer, Bearer::Current()); !r)
        return std::unexpected(r.error());
    std::vector<APIProviderConfig> rows;
    if (answer.is_null()) return rows;
    if (!answer.is_object()) return std::unexpected(answerFault("/api/v1/api-config", core::Error("billing: decode answer: not an object")));
    auto it = answer.find("providers");
    if (it == answer.end() || it->is_null()) return rows;
    if (!it->is_array())
        return std::unexpected(answerFault("/api/v1/api-config", core::Error("billing: decode answer: providers is not a list")));
    for (const auto& e : *it) {
        auto row = decodeAPIProviderConfig(e);
        if (!row) return std::unexpected(answerFault("/api/v1/api-config", row.error()));
        rows.push_back(std::move(*row));
    }
    return rows;
}

// Sent without a token, so it works before login and a refusal cannot clear the session.
CallResult<LatestVersionInfo> Client::GetLatestVersion() {
    json answer;
    if (auto r = doJSON("GET", "/api/v1/latest-version", nullptr, &answer, Bearer::None()); !r)
        return std::unexpected(r.error());
    auto res = decodeLatestVersionInfo(answer);
    if (!res) return std::unexpected(answerFault("/api/v1/latest-version", res.error()));
    return std::move(*res);
}

}  // namespace orvanta::billing
