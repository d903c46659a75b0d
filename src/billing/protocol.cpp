/*
 * Turns parsed JSON values into the protocol records. Each decode function wraps the value in a
 * Reader, names the members one after another with the record's fields as targets, and lets finish
 * return either the filled record or the first error met. A null member leaves its field at the
 * default, and a null in place of the whole object gives a record of defaults, while an array,
 * string or number there is an error.
 */
#include "billing/protocol.hpp"

#include <fmt/format.h>

#include <limits>

#include <nlohmann/json.hpp>

namespace orvanta::billing {

// Status 402 with code insufficient_balance reads "billing server error (402):
// insufficient_balance". CallError keeps this text as its general error, next to the record
// itself.
std::string APIError::message() const {
    return fmt::format("billing server error ({}): {}", StatusCode, Code);
}

namespace {

using nlohmann::json;

// Reads the members of one JSON object into a record; the first type mismatch is remembered.
class Reader {
public:
    explicit Reader(const json& j) : m_j(j) {
        if (!j.is_null() && !j.is_object()) m_err = fmt::format("cannot decode {} into a record", j.type_name());
    }

    void text(const char* name, std::string& out) {
        const json* v = member(name);
        if (v == nullptr) return;
        if (!v->is_string()) return mismatch(name, *v);
        out = v->get<std::string>();
    }
    template <class Int>
    void integer(const char* name, Int& out) {
        // Only whole JSON numbers pass: 3.0 is held as floating point and counts as a mismatch.
        const json* v = member(name);
        if (v == nullptr) return;
        if (!v->is_number_integer()) return mismatch(name, *v);
        // The parser holds non-negative numbers as unsigned, so they are checked in 64 unsigned
        // bits before narrowing. For an int field 2147483647 fits and 2147483648 is a mismatch
        // instead of wrapping to a negative value.
        if (v->is_number_unsigned()) {
            auto u = v->get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return mismatch(name, *v);
            out = static_cast<Int>(u);
            return;
        }
        // Parsed negative numbers such as -5 come here, and the lower bound matters for them.
        auto s = v->get<std::int64_t>();
        if (s < std::numeric_limits<Int>::min() || s > std::numeric_limits<Int>::max()) return mismatch(name, *v);
        out = static_cast<Int>(s);
    }
    void flag(const char* name, bool& out) {
        const json* v = member(name);
        if (v == nullptr) return;
        if (!v->is_boolean()) return mismatch(name, *v);
        out = v->get<bool>();
    }
    void texts(const char* name, std::vector<std::string>& out) {
        const json* v = member(name);
        if (v == nullptr) return;
        if (!v->is_array()) return mismatch(name, *v);
        // Collected aside, so a bad element leaves the target list as it was.
        std::vector<std::string> list;
        for (const auto& e : *v) {
            // A null element becomes an empty string, which keeps the positions of the others.
            if (e.is_null()) {
                list.emplace_back();
                continue;
            }
            if (!e.is_string()) return mismatch(name, e);
            list.push_back(e.get<std::string>());
        }
        out = std::move(list);
    }

    // The record is handed over only if no read failed; after an error the partly filled value is
    // dropped.
    template <class T>
    core::Result<T> finish(T value) {
        if (!m_err.empty()) return core::fail(m_err);
        return value;
    }

private:
    // Finds nothing once an error is recorded, so later reads do nothing and the decode functions
    // need no check between them.
    const json* member(const char* name) {
        if (!m_err.empty() || !m_j.is_object()) return nullptr;
        auto it = m_j.find(name);
        if (it == m_j.end() || it->is_null()) return nullptr;
        return &*it;
    }
    // A string under "user_id" gives: cannot decode string into member "user_id".
    void mismatch(const char* name, const json& v) {
        if (m_err.empty()) m_err = fmt::format("cannot decode {} into member \"{}\"", v.type_name(), name);
    }

    // A reference, not a copy: the JSON value must outlive the reader, so a Reader stays local to
    // one decode call.
    const json& m_j;
    std::string m_err;
};

}  // namespace

core::Result<LoginResult> decodeLoginResult(const json& j) {
    Reader r(j);
    LoginResult out;
    r.text("token", out.token);
    r.integer("user_id", out.user_id);
    r.text("username", out.username);
    r.text("tier", out.tier);
    r.integer("max_target_languages", out.max_target_languages);
    r.integer("balance_credits", out.balance_credits);
    r.text("expires_at", out.expires_at);
    return r.finish(std::move(out));
}

core::Result<SessionInfo> decodeSessionInfo(const json& j) {
    Reader r(j);
    SessionInfo out;
    r.integer("user_id", out.user_id);
    r.text("username", out.username);
    r.text("tier", out.tier);
    r.integer("max_target_languages", out.max_target_languages);
    r.integer("balance_credits", out.balance_credits);
    return r.finish(std::move(out));
}

core::Result<ConsumeResult> decodeConsumeResult(const json& j) {
    Reader r(j);
    ConsumeResult out;
    r.integer("charged_millicredits", out.charged_millicredits);
    r.integer("balance_millicredits", out.balance_millicredits);
    r.integer("balance_credits", out.balance_credits);
    r.flag("low_balance_warning", out.low_balance_warning);
    return r.finish(out);
}

// Decodes a single row, not the list; both times stay as the text received, with no check of their
// format.
core::Result<UsageSessionRow> decodeUsageSessionRow(const json& j) {
    Reader r(j);
    UsageSessionRow out;
    r.text("started_at", out.started_at);
    r.text("ended_at", out.ended_at);
    r.text("end_reason", out.end_reason);
    r.integer("language_count", out.language_count);
    r.integer("total_charged_credits", out.total_charged_credits);
    r.integer("balance_before_credits", out.balance_before_credits);
    r.integer("balance_after_credits", out.balance_after_credits);
    return r.finish(std::move(out));
}

core::Result<LatestVersionInfo> decodeLatestVersionInfo(const json& j) {
    Reader r(j);
    LatestVersionInfo out;
    r.text("version", out.version);
    r.text("notes", out.notes);
    r.text("download_url", out.download_url);
    r.texts("recent_versions", out.recent_versions);
    return r.finish(std::move(out));
}

// The member "extra" must be a JSON string; an object there is a mismatch and is not turned into
// text.
core::Result<APIProviderConfig> decodeAPIProviderConfig(const json& j) {
    Reader r(j);
    APIProviderConfig out;
    r.text("kind", out.kind);
    r.text("provider", out.provider);
    r.text("label", out.label);
    r.text("region", out.region);
    r.text("endpoint", out.endpoint);
    r.text("api_key", out.api_key);
    r.text("model", out.model);
    r.integer("timeout_ms", out.timeout_ms);
    r.text("extra", out.extra);
    r.integer("sort_order", out.sort_order);
    return r.finish(std::move(out));
}

}  // namespace orvanta::billing
