#pragma once
// The account server client: base URLs with failover, the bearer token, and every call of the
// server's interface under "/api/v1/".
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "billing/protocol.hpp"
#include "billing/transport.hpp"
#include "core/error.hpp"

namespace orvanta::billing {

inline constexpr std::chrono::milliseconds kRequestTimeout{8000};

// Names of the base-URL sources.
inline constexpr const char* kBillingURLEnv = "ORVANTA_BILLING_URL";
inline constexpr const char* kBillingBackupURLEnv = "ORVANTA_BILLING_BACKUP_URL";
inline constexpr std::string_view kBillingConfigFile = "billing_config.json";
inline constexpr std::string_view kEmbeddedBillingConfig = "billing.json";

// The base URLs from the environment, else billing_config.json of the settings folder, else the
// embedded billing.json. Only a broken embedded document is an error.
core::Result<std::vector<std::string>> LoadServerBaseURLs();

// Who the bearer token of one call is.
struct Bearer {
    enum class Kind { none, current, given };
    Kind kind = Kind::none;
    std::string token;

    static Bearer None() { return {}; }
    static Bearer Current() { return {Kind::current, {}}; }
    static Bearer Given(std::string token) { return {Kind::given, std::move(token)}; }
};

// How far one call goes on to the next base URL after a plain error (a refusal never does).
enum class Failover {
    // Every plain error moves on: no connection, a time-out, an answer that cannot be read.
    onPlainError,
    // Only a failure before the request could reach a server moves on: the call changes state on
    // the server, and a second delivery would apply it twice (a usage report charged twice).
    onlyUndelivered,
};

class Client {
public:
    Client(std::vector<std::string> baseURLs, std::shared_ptr<HttpTransport> transport,
           std::chrono::milliseconds timeout = kRequestTimeout);

    CallResult<LoginResult> Login(std::string_view username, std::string_view password,
                                  std::string_view deviceFingerprint);
    CallResult<std::int64_t> RequestRegistrationCode(std::string_view username, std::string_view email,
                                                     std::string_view password, std::string_view deviceFingerprint);
    CallResult<LoginResult> VerifyRegistrationCode(std::string_view email, std::string_view code);
    // ctx (null: none) can abort the call at once, as when its owner goes.
    CallResult<SessionInfo> ValidateSession(const Bearer& bearer = Bearer::Current(),
                                            const core::ContextPtr& ctx = nullptr);

    struct ConsumeOutcome {
        ConsumeResult result;  // all zero after a refusal
        std::optional<CallError> error;
    };
    // Delivered at most once: never failed over once it may have reached a server.
    ConsumeOutcome Consume(std::int64_t activeMs, int languageCount, std::string_view sessionEvent,
                           std::string_view endReason, const Bearer& bearer = Bearer::Current(),
                           const core::ContextPtr& ctx = nullptr);

    // Takes the token out of the client before the call goes out, so that the call can never carry
    // (nor a late answer clear) the token of a login that comes after it.
    CallStatus Logout();
    // The same with a token taken earlier by TakeToken (a logout sent from a background task).
    CallStatus LogoutWith(std::string token);

    CallResult<std::vector<UsageSessionRow>> GetUsageHistory(int limit, int offset);
    // Delivered at most once like a usage report: a second delivery of a change that took effect
    // would be refused for the old password and report the change as failed.
    CallStatus ChangePassword(std::string_view oldPassword, std::string_view newPassword);
    CallResult<std::vector<APIProviderConfig>> GetAPIConfig();
    CallResult<LatestVersionInfo> GetLatestVersion();

    void SetToken(std::string token);
    std::string Token() const;
    // Returns the token and leaves the client without one.
    std::string TakeToken();
    // Clears the token only while it is still the given one (a revoked login's token).
    void ClearTokenIf(std::string_view token);

    // The active base URL followed by "/download".
    std::string DownloadPageURL() const;
    std::size_t ActiveIndex() const;
    const std::vector<std::string>& BaseURLs() const { return m_baseURLs; }

    // One call with failover. request and answer may be null. Returns the HTTP status. Every
    // attempt goes out once: the transport never repeats a call other than a GET by itself.
    CallResult<int> doJSON(std::string_view method, std::string_view path, const nlohmann::json* request,
                           nlohmann::json* answer, const Bearer& bearer, Failover failover = Failover::onPlainError,
                           const core::ContextPtr& ctx = nullptr);

private:
    struct Attempt;
    Attempt doJSONOnce(const std::string& baseURL, std::string_view method, std::string_view path,
                       const std::string* body, nlohmann::json* answer, const std::string* token,
                       const core::ContextPtr& ctx);

    const std::vector<std::string> m_baseURLs;
    const std::shared_ptr<HttpTransport> m_transport;
    const std::chrono::milliseconds m_timeout;
    mutable std::mutex m_mu;  // guards m_activeIdx and m_token
    std::size_t m_activeIdx = 0;
    std::string m_token;
};

// A client over the given URLs: blank entries dropped, order kept, the first active.
std::shared_ptr<Client> NewClientWithFailover(const std::vector<std::string>& baseURLs,
                                              std::shared_ptr<HttpTransport> transport,
                                              std::chrono::milliseconds timeout = kRequestTimeout);
// The same over the project's HTTP client.
std::shared_ptr<Client> NewClientWithFailover(const std::vector<std::string>& baseURLs);

}  // namespace orvanta::billing
