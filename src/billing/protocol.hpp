#pragma once
// Records of the account server's JSON interface under "/api/v1/", and the errors of its calls.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace orvanta::billing {

// A refusal: any answer whose HTTP status is not 2xx.
struct APIError {
    int StatusCode = 0;
    std::string Code;
    std::int64_t RetryAfterSeconds = 0;

    // "billing server error (%d): %s"
    std::string message() const;
    // Two refusals are the same error when their codes are equal.
    bool Is(const APIError& other) const { return Code == other.Code; }
};

// The error of a server call: a refusal carries its APIError, a transport failure does not.
class CallError {
public:
    CallError() = default;
    explicit CallError(core::Error error) : m_error(std::move(error)) {}
    explicit CallError(APIError api) : m_error(api.message()), m_api(std::move(api)) {}

    const core::Error& error() const noexcept { return m_error; }
    const std::string& text() const noexcept { return m_error.text(); }
    const APIError* api() const noexcept { return m_api ? &*m_api : nullptr; }
    // True for a refusal with this code.
    bool hasCode(std::string_view code) const noexcept { return m_api && m_api->Code == code; }

private:
    core::Error m_error;
    std::optional<APIError> m_api;
};

template <class T>
using CallResult = std::expected<T, CallError>;
using CallStatus = std::expected<void, CallError>;

// Server codes the client reacts to.
namespace codes {
inline constexpr std::string_view kInsufficientBalance = "insufficient_balance";
inline constexpr std::string_view kDeviceBanned = "device_banned";
inline constexpr std::string_view kSessionInvalid = "session_invalid";
inline constexpr std::string_view kAccountDisabled = "account_disabled";
inline constexpr std::string_view kMissingToken = "missing_token";
inline constexpr std::string_view kAbuseDetected = "abuse_detected";
inline constexpr std::string_view kInvalidCredentials = "invalid_credentials";
inline constexpr std::string_view kInvalidOldPassword = "invalid_old_password";
}  // namespace codes

struct LoginResult {
    std::string token;
    std::int64_t user_id = 0;
    std::string username;
    std::string tier;
    int max_target_languages = 0;
    std::int64_t balance_credits = 0;
    std::string expires_at;
};

struct SessionInfo {
    std::int64_t user_id = 0;
    std::string username;
    std::string tier;
    int max_target_languages = 0;
    std::int64_t balance_credits = 0;
};

struct ConsumeResult {
    std::int64_t charged_millicredits = 0;
    std::int64_t balance_millicredits = 0;
    std::int64_t balance_credits = 0;
    bool low_balance_warning = false;
};

struct UsageSessionRow {
    std::string started_at;
    std::string ended_at;
    std::string end_reason;
    int language_count = 0;
    std::int64_t total_charged_credits = 0;
    std::int64_t balance_before_credits = 0;
    std::int64_t balance_after_credits = 0;
};

struct LatestVersionInfo {
    std::string version;
    std::string notes;
    std::string download_url;
    std::vector<std::string> recent_versions;
};

struct APIProviderConfig {
    std::string kind;
    std::string provider;
    std::string label;
    std::string region;
    std::string endpoint;
    std::string api_key;
    std::string model;
    std::int64_t timeout_ms = 0;
    std::string extra;
    std::int64_t sort_order = 0;
};

// Decoding of an answer's JSON value into a record: an absent member reads as empty, 0 or false;
// a member of the wrong type is an error (the answer counts as undecodable). Members not listed
// are ignored.
core::Result<LoginResult> decodeLoginResult(const nlohmann::json& j);
core::Result<SessionInfo> decodeSessionInfo(const nlohmann::json& j);
core::Result<ConsumeResult> decodeConsumeResult(const nlohmann::json& j);
core::Result<UsageSessionRow> decodeUsageSessionRow(const nlohmann::json& j);
core::Result<LatestVersionInfo> decodeLatestVersionInfo(const nlohmann::json& j);
core::Result<APIProviderConfig> decodeAPIProviderConfig(const nlohmann::json& j);

}  // namespace orvanta::billing
