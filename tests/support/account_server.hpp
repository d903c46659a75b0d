/*
 * Answers HTTP calls from a thread of its own and works out each reply from state that tests set
 * up and inspect on their thread. A request goes through handle(), which either sends a queued
 * reply or lets routeLocked() act on the ledger, records the request, and then waits out a delay
 * or hold for that path. A bearer token leads to a session, the session to a username, and the
 * username to the account with its balance and usage rows. One mutex guards that state; the
 * methods ending in Locked expect the caller to hold it. Amounts are kept in thousandths of a
 * credit and cut down to whole credits when sent.
 */
#pragma once
// A stand-in account server on 127.0.0.1: every "/api/v1/" endpoint over a small in-memory
// ledger (accounts, sessions bound to devices, balances charged per target language and minute,
// device bans, usage rows, published versions, provider rows). It checks what the client sends
// (content type, bearer header, exact JSON bodies with sorted keys) and records every request.
// What the service answers follows from the ledger (set up below); what a test adds to it is
// named under "fault injection": injected replies, delays and held answers.
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/eventually.hpp"

namespace orvanta::testing {

class AccountServer {
public:
    struct Request {
        std::string method;
        std::string path;  // with the query
        // Left without a value when the header is missing, which keeps that case apart from a
        // header sent empty.
        std::optional<std::string> authorization;
        std::string contentType;
        std::string body;
        int status = 0;  // what the server answered
    };

    // One entry for each consume call whose body has the right members and types, including those
    // refused with 400 or 402. A body that fails that first check leaves only a Request.
    struct ConsumeEvent {
        std::string username;
        std::string token;
        std::string event;
        std::string reason;
        std::int64_t activeMs = 0;
        int languageCount = 0;
        // The price worked out from time and languages, before it is limited to the balance, so it
        // can be more than what was really taken.
        std::int64_t chargedMillicredits = 0;
        int status = 0;
    };

    AccountServer() {
        // Binding happens before the thread starts, so the port is already known when a test asks
        // for baseURL().
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_server.set_keep_alive_max_count(100);
        // Both methods lead to the same handler, which tells them apart by name. A path outside
        // this prefix never reaches it and is not recorded.
        m_server.Get(R"(/api/v1/.*)", [this](const httplib::Request& q, httplib::Response& r) { handle(q, r); });
        m_server.Post(R"(/api/v1/.*)", [this](const httplib::Request& q, httplib::Response& r) { handle(q, r); });
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // Waits up to 500 times 5 ms, 2.5 seconds in all, so that a test does not send its first
        // request before the server is listening.
        for (int i = 0; i < 500 && !m_server.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // Handlers may still be waiting in a delay or a hold. They have to be released first, because
    // joining the thread would otherwise wait for answers that never leave.
    ~AccountServer() {
        {
            std::lock_guard lock(m_mu);
            // Set under the mutex, so a handler that has just tested the flag cannot miss the
            // notification that follows.
            m_stopping = true;
        }
        m_cv.notify_all();
        m_server.stop();
        if (m_thread.joinable()) m_thread.join();
    }

    // The thread and the handlers keep a pointer to this object, so it must stay where it was
    // built.
    AccountServer(const AccountServer&) = delete;
    AccountServer& operator=(const AccountServer&) = delete;

    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    int port() const { return m_port; }

    // A base URL on which nothing listens (connections are refused).
    static std::string deadBaseURL() {
        // Port 0 lets the system choose a free port, getsockname reads which one it was, and the
        // socket is closed without ever listening.
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        int port = ntohs(addr.sin_port);
        ::close(fd);
        return "http://127.0.0.1:" + std::to_string(port);
    }

    // ---- ledger set-up ----

    void addAccount(const std::string& username, const std::string& password, std::int64_t balanceCredits,
                    const std::string& tier = "normal", int maxTargets = -1, const std::string& email = {}) {
        // An existing account with the same username is replaced as a whole and gets a new id.
        std::lock_guard lock(m_mu);
        Account a;
        a.id = m_nextUserId++;
        a.username = username;
        a.password = password;
        a.email = email.empty() ? username + "@example.test" : email;
        a.tier = tier;
        a.maxTargets = maxTargets;
        // A balance of 5 credits is stored as 5000, which leaves room for charges smaller than one
        // credit.
        a.balanceMillicredits = balanceCredits * 1000;
        m_accounts[username] = a;
    }
    // The account must have been added before: at() throws for an unknown username. The other
    // calls that look up an account in this way share that rule.
    void setBalance(const std::string& username, std::int64_t credits) {
        std::lock_guard lock(m_mu);
        m_accounts.at(username).balanceMillicredits = credits * 1000;
    }
    std::int64_t balanceMillicredits(const std::string& username) const {
        std::lock_guard lock(m_mu);
        return m_accounts.at(username).balanceMillicredits;
    }
    void setProfile(const std::string& username, const std::string& tier, int maxTargets) {
        std::lock_guard lock(m_mu);
        auto& a = m_accounts.at(username);
        a.tier = tier;
        a.maxTargets = maxTargets;
    }
    // Open sessions stay in the map, but authLocked refuses their requests with 403, as login
    // does.
    void disableAccount(const std::string& username) {
        std::lock_guard lock(m_mu);
        m_accounts.at(username).disabled = true;
    }
    // Every session of the user becomes invalid (an administrator's kick).
    void revokeSessions(const std::string& username) {
        std::lock_guard lock(m_mu);
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            if (it->second.username == username) {
                // The usage row is reached through the session, so it has to be closed before the
                // session is erased.
                closeUsageLocked(it->second, "kicked");
                it = m_sessions.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Takes effect on login, on requests for a registration code and on sessions already opened
    // from that device.
    void banDevice(const std::string& fingerprint) {
        std::lock_guard lock(m_mu);
        m_bannedDevices.insert(fingerprint);
    }
    void setProviders(const std::string& username, nlohmann::json rows) {
        std::lock_guard lock(m_mu);
        m_accounts.at(username).providers = std::move(rows);
    }
    void setLatestVersion(nlohmann::json info) {
        std::lock_guard lock(m_mu);
        m_latestVersion = std::move(info);
    }
    // Applies to accounts created through verify-code after this call; those from addAccount bring
    // a balance of their own.
    void setNewAccountBalance(std::int64_t credits) {
        std::lock_guard lock(m_mu);
        m_newAccountMillicredits = credits * 1000;
    }

    // ---- fault injection ----

    // The next `times` requests to path (without query) get this reply instead of the ledger's,
    // with these headers (a name given twice is sent twice); the ledger does not see them.
    void injectReply(const std::string& path, int status, std::string body, int times = 1,
                     std::vector<std::pair<std::string, std::string>> headers = {}) {
        std::lock_guard lock(m_mu);
        // Queued behind replies already waiting for this path and used up in that order. With
        // times at 0 nothing is added.
        for (int i = 0; i < times; ++i) m_injected[path].push_back({status, body, headers});
    }
    // Requests to path are handled by the ledger and then held back this long before the answer.
    void setReplyDelay(const std::string& path, std::chrono::milliseconds delay) {
        std::lock_guard lock(m_mu);
        m_delays[path] = delay;
    }
    // Requests to path are handled by the ledger (and recorded), then answered only once
    // releaseReplies is called or the server ends: a server that hangs after taking a call.
    void holdReplies(const std::string& path) {
        std::lock_guard lock(m_mu);
        m_held.insert(path);
    }
    void releaseReplies() {
        {
            std::lock_guard lock(m_mu);
            // Lifts the hold from every path at once; later requests to them are no longer held
            // either.
            m_held.clear();
        }
        m_cv.notify_all();
    }
    // Requests answered so far (a held one counts once its answer leaves).
    std::size_t answered(const std::string& path) const {
        std::lock_guard lock(m_mu);
        auto it = m_answered.find(path);
        return it == m_answered.end() ? 0 : it->second;
    }

    // ---- observation ----

    std::vector<Request> requests() const {
        std::lock_guard lock(m_mu);
        return m_requests;
    }
    // Compares paths without the query. A request counts from the moment it is recorded, so a
    // delayed or held one is included here before answered() counts it.
    std::size_t count(const std::string& path) const {
        std::lock_guard lock(m_mu);
        std::size_t n = 0;
        for (const auto& r : m_requests) n += pathOnly(r.path) == path ? 1 : 0;
        return n;
    }
    std::vector<ConsumeEvent> consumeEvents() const {
        std::lock_guard lock(m_mu);
        return m_consumes;
    }
    // Gives a test the code that a user would otherwise be sent, or an empty string when no
    // registration is waiting for that address.
    std::string registrationCode(const std::string& email) const {
        std::lock_guard lock(m_mu);
        auto it = m_pending.find(email);
        return it == m_pending.end() ? std::string() : it->second.code;
    }
    // Tells only whether the session exists; a banned device or a disabled account is not looked
    // at here.
    bool sessionValid(const std::string& token) const {
        std::lock_guard lock(m_mu);
        return m_sessions.count(token) > 0;
    }
    // Polls until path has been requested n times (answered), or the deadline passes (by default a
    // state that must come: only the program's own time-out).
    bool waitForCount(const std::string& path, std::size_t n,
                      std::chrono::milliseconds deadline = untilTestTimeout()) const {
        auto until = std::chrono::steady_clock::now() + deadline;
        // The mutex is taken anew inside each count() and is free during the pauses, so the
        // handlers can go on recording.
        while (std::chrono::steady_clock::now() < until) {
            if (count(path) >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // A last look after the deadline catches a request that arrived during the final pause,
        // and gives a deadline of zero one check.
        return count(path) >= n;
    }

private:
    using json = nlohmann::json;

    struct Account {
        std::int64_t id = 0;
        std::string username, password, email, tier;
        int maxTargets = -1;
        std::int64_t balanceMillicredits = 0;
        bool disabled = false;
        json providers = json::array();
        // Handlers only append here, so an index kept in a session goes on pointing at the same
        // row.
        std::vector<json> usageRows;
    };
    struct Session {
        std::string username;
        std::string fingerprint;
        std::optional<std::size_t> openRow;  // index into the account's usage rows
    };
    // What a registration needs to become an account, stored under its email address until the
    // code is confirmed.
    struct Pending {
        std::string username, password, fingerprint, code;
    };
    struct Canned {
        int status;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
    };

    static std::string pathOnly(const std::string& p) { return p.substr(0, p.find('?')); }

    static json errorBody(const std::string& code) { return json{{"error", code}, {"retry_after_seconds", 0}}; }

    void reply(httplib::Response& r, int status, const json& body) {
        r.status = status;
        r.set_content(body.dump(), "application/json");
    }

    // A body must be exactly the compact, key-sorted JSON object of the named members.
    static std::optional<json> exactBody(const std::string& raw, const std::set<std::string>& keys) {
        // Broken JSON comes back as a discarded value instead of an exception, and the caller
        // turns the missing result into a 400.
        json j = json::parse(raw, nullptr, false);
        // dump() writes the members sorted and without blanks, so comparing it with the raw text
        // checks the form as well. A body {"b":1,"a":2} is dumped as {"a":2,"b":1} and therefore
        // refused, as is one with a space after a colon.
        if (j.is_discarded() || !j.is_object() || j.dump() != raw) return std::nullopt;
        std::set<std::string> have;
        for (auto it = j.begin(); it != j.end(); ++it) have.insert(it.key());
        // The sets must be equal, so an additional member is refused just like a missing one.
        if (have != keys) return std::nullopt;
        return j;
    }

    // Has to pass before members are read as strings, since converting a number to a string would
    // throw.
    static bool allText(const json& j) {
        for (const auto& v : j) {
            if (!v.is_string()) return false;
        }
        return true;
    }

    // The counter keeps tokens of this server apart, and the port keeps them apart from those of
    // another server running at the same time.
    std::string newTokenLocked() { return "tok-" + std::to_string(m_nextToken++) + "-" + std::to_string(m_port); }

    // The minute runs from 10 to 59 and then starts over: tick 0 gives 10, tick 49 gives 59, tick
    // 50 gives 10 again. It always has two digits, so the text keeps its length.
    std::string stampLocked() { return "2024-05-01 10:" + std::to_string(10 + (m_clockTick++ % 50)) + ":00"; }

    // Does nothing when no row is open, so callers need not ask first.
    void closeUsageLocked(Session& s, const std::string& reason) {
        if (!s.openRow) return;
        auto& row = m_accounts.at(s.username).usageRows.at(*s.openRow);
        row["ended_at"] = stampLocked();
        row["end_reason"] = reason;
        row["balance_after_credits"] = m_accounts.at(s.username).balanceMillicredits / 1000;
        // Forgetting the index keeps later charges of this session out of the closed row.
        s.openRow.reset();
    }

    json loginAnswerLocked(const Account& a, const std::string& token) {
        // Whole credits are rounded down, so 1999 thousandths are reported as 1.
        return json{{"token", token},
                    {"user_id", a.id},
                    {"username", a.username},
                    {"tier", a.tier},
                    {"max_target_languages", a.maxTargets},
                    {"balance_credits", a.balanceMillicredits / 1000},
                    {"expires_at", "2099-01-01T00:00:00Z"}};
    }

    std::string openSessionLocked(const std::string& username, const std::string& fingerprint) {
        // One session per account: a new login replaces the previous one.
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            if (it->second.username == username) {
                // Closed before the erase for the same reason as in revokeSessions; the reason
                // text tells the two cases apart in the usage history.
                closeUsageLocked(it->second, "replaced_by_login");
                it = m_sessions.erase(it);
            } else {
                ++it;
            }
        }
        std::string token = newTokenLocked();
        m_sessions[token] = Session{username, fingerprint, std::nullopt};
        return token;
    }

    // The session of the bearer header, or the refusal to send.
    std::optional<std::pair<int, std::string>> authLocked(const Request& rec, std::string& token) {
        // Searching backwards from position 0 can only match at the start, so this tests for the
        // prefix. A missing header and another scheme get the same answer.
        if (!rec.authorization || rec.authorization->rfind("Bearer ", 0) != 0) return {{401, "missing_token"}};
        token = rec.authorization->substr(7);
        if (token.empty()) return {{401, "missing_token"}};
        auto it = m_sessions.find(token);
        // A session that was kicked, replaced or logged out is no longer in the map, so these
        // cases all look alike to the client.
        if (it == m_sessions.end()) return {{401, "session_invalid"}};
        // The ban is tested before the disabled account, so a client to which both apply is told
        // about its device.
        if (m_bannedDevices.count(it->second.fingerprint)) return {{403, "device_banned"}};
        if (m_accounts.at(it->second.username).disabled) return {{403, "account_disabled"}};
        return std::nullopt;
    }

    // Several requests can be in here at once on the server's worker threads, so nothing shared is
    // touched before the mutex is taken.
    void handle(const httplib::Request& q, httplib::Response& r) {
        Request rec;
        rec.method = q.method;
        rec.path = q.path;
        if (!q.params.empty()) {
            std::string query;
            // httplib splits the query; rebuild it in the order the client sent.
            auto pos = q.target.find('?');
            // The raw target still has the parameters in their original order, for example
            // limit=20&offset=0, and usage-history compares that text.
            if (pos != std::string::npos) query = q.target.substr(pos + 1);
            rec.path += "?" + query;
        }
        if (q.has_header("Authorization")) rec.authorization = q.get_header_value("Authorization");
        rec.contentType = q.get_header_value("Content-Type");
        rec.body = q.body;

        std::chrono::milliseconds delay{0};
        {
            std::lock_guard lock(m_mu);
            auto& canned = m_injected[q.path];
            if (!canned.empty()) {
                // Copied out before the erase, which would destroy the queued entry.
                Canned c = canned.front();
                canned.erase(canned.begin());
                rec.status = c.status;
                m_requests.push_back(rec);
                // An injected reply counts as answered right away, because it returns below
                // without any delay or hold.
                ++m_answered[q.path];
                r.status = c.status;
                for (const auto& [name, value] : c.headers) r.headers.emplace(name, value);
                r.set_content(c.body, "application/json");
                return;
            }
            // Working out the answer and recording the request happen under one lock, so the
            // recorded order is the order in which the ledger changed.
            auto [status, body] = routeLocked(rec, q);
            rec.status = status;
            m_requests.push_back(rec);
            // Only fills in the response. It leaves for the client when the handler returns, which
            // is why waiting below holds it back.
            reply(r, status, body);
            if (auto it = m_delays.find(q.path); it != m_delays.end()) delay = it->second;
        }
        std::unique_lock lock(m_mu);
        // The waits give up the mutex, so other requests are served meanwhile. Only stopping ends
        // the delay early; a call to releaseReplies wakes it but does not cut it short.
        if (delay.count() > 0) m_cv.wait_for(lock, delay, [this] { return m_stopping; });
        // Passes at once when the path is not held, or when the hold was lifted while the delay
        // ran.
        m_cv.wait(lock, [&] { return m_stopping || m_held.count(q.path) == 0; });
        ++m_answered[q.path];
    }

    std::pair<int, json> routeLocked(const Request& rec, const httplib::Request& q) {
        // Applies to GET as well, so the client has to send this header even without a body. It
        // comes before all other checks.
        if (rec.contentType != "application/json") return {415, errorBody("bad_content_type")};
        const std::string path = q.path;
        const bool post = rec.method == "POST";

        if (post && path == "/api/v1/login") {
            auto b = exactBody(rec.body, {"device_fingerprint", "password", "username"});
            if (!b || !allText(*b)) return {400, errorBody("bad_request")};
            // Tested before the password, so a banned device gets the same answer whether or not
            // its credentials are right.
            if (m_bannedDevices.count((*b)["device_fingerprint"])) return {403, errorBody("device_banned")};
            auto it = m_accounts.find((*b)["username"]);
            // An unknown username and a wrong password give the same error.
            if (it == m_accounts.end() || it->second.password != (*b)["password"])
                return {401, errorBody("invalid_credentials")};
            if (it->second.disabled) return {403, errorBody("account_disabled")};
            std::string token = openSessionLocked(it->first, (*b)["device_fingerprint"]);
            return {200, loginAnswerLocked(it->second, token)};
        }
        if (post && path == "/api/v1/register/request-code") {
            auto b = exactBody(rec.body, {"device_fingerprint", "email", "password", "username"});
            if (!b || !allText(*b)) return {400, errorBody("bad_request")};
            if (m_bannedDevices.count((*b)["device_fingerprint"])) return {403, errorBody("device_banned")};
            std::string email = (*b)["email"];
            if (email.find('@') == std::string::npos) return {400, errorBody("invalid_email")};
            // Looks at existing accounts only and stops at the first one that shares the email or
            // the username.
            for (const auto& [name, a] : m_accounts) {
                if (a.email == email) return {409, errorBody("email_taken")};
                if (name == (*b)["username"]) return {409, errorBody("username_taken")};
            }
            // A second request for the same address replaces the first along with its code. Codes
            // have six digits: a counter at 1 gives 100001.
            m_pending[email] = Pending{(*b)["username"], (*b)["password"], (*b)["device_fingerprint"],
                                       std::to_string(100000 + m_nextToken++)};
            return {200, json{{"expires_in_seconds", 600}}};
        }
        if (post && path == "/api/v1/register/verify-code") {
            auto b = exactBody(rec.body, {"code", "email"});
            if (!b || !allText(*b)) return {400, errorBody("bad_request")};
            auto it = m_pending.find((*b)["email"]);
            if (it == m_pending.end() || it->second.code != (*b)["code"]) return {400, errorBody("invalid_code")};
            // Copied because the erase invalidates the entry. Removing it also means that a code
            // works only once.
            Pending p = it->second;
            m_pending.erase(it);
            Account a;
            a.id = m_nextUserId++;
            a.username = p.username;
            a.password = p.password;
            a.email = (*b)["email"];
            a.tier = "normal";
            // Registered accounts start with one target language, unlike those from addAccount,
            // whose default is -1.
            a.maxTargets = 1;
            a.balanceMillicredits = m_newAccountMillicredits;
            m_accounts[a.username] = a;
            // The session belongs to the device that asked for the code, since the verify request
            // does not name one.
            std::string token = openSessionLocked(a.username, p.fingerprint);
            return {200, loginAnswerLocked(m_accounts.at(a.username), token)};
        }
        // Answered before the session check, so a client can ask for it without being logged in.
        if (!post && path == "/api/v1/latest-version") {
            if (!rec.body.empty()) return {400, errorBody("bad_request")};
            return {200, m_latestVersion};
        }

        // Everything below needs a session.
        std::string token;
        if (auto refused = authLocked(rec, token)) return {refused->first, errorBody(refused->second)};
        // Neither lookup can fail once authLocked has accepted the token. The references stay
        // valid while other entries of the maps change, but s ends with its own entry.
        Session& s = m_sessions.at(token);
        Account& a = m_accounts.at(s.username);

        if (!post && path == "/api/v1/session") {
            if (!rec.body.empty()) return {400, errorBody("bad_request")};
            return {200, json{{"user_id", a.id},
                              {"username", a.username},
                              {"tier", a.tier},
                              {"max_target_languages", a.maxTargets},
                              {"balance_credits", a.balanceMillicredits / 1000}}};
        }
        if (post && path == "/api/v1/consume") return consumeLocked(rec, token, s, a);
        if (post && path == "/api/v1/logout") {
            if (!rec.body.empty()) return {400, errorBody("bad_request")};
            // The row is closed while s still exists; after the erase on the next line the
            // reference must not be used.
            closeUsageLocked(s, "user_stopped");
            m_sessions.erase(token);
            return {200, json::object()};
        }
        if (!post && path == "/api/v1/usage-history") {
            // Rebuilding the expected text demands limit first, then offset, and nothing else, for
            // example ?limit=20&offset=40.
            if (rec.path !=
                "/api/v1/usage-history?limit=" + q.get_param_value("limit") + "&offset=" + q.get_param_value("offset"))
                return {400, errorBody("bad_request")};
            std::size_t limit = std::stoul(q.get_param_value("limit"));
            std::size_t offset = std::stoul(q.get_param_value("offset"));
            json rows = json::array();
            // Pages through the rows from the oldest on. With 5 rows, a limit of 2 and an offset
            // of 4 one row is returned, and an offset past the end gives an empty list.
            for (std::size_t i = offset; i < a.usageRows.size() && rows.size() < limit; ++i) {
                json row = a.usageRows[i];
                // The running total in thousandths is for internal use, so it is removed from the
                // copy and stays in the stored row.
                row.erase("_charged_mc");
                rows.push_back(std::move(row));
            }
            return {200, json{{"sessions", rows}}};
        }
        if (post && path == "/api/v1/change-password") {
            auto b = exactBody(rec.body, {"new_password", "old_password"});
            if (!b || !allText(*b)) return {400, errorBody("bad_request")};
            if ((*b)["old_password"] != a.password) return {400, errorBody("invalid_old_password")};
            // Takes effect at the next login; sessions already open go on working.
            a.password = (*b)["new_password"];
            return {200, json::object()};
        }
        if (!post && path == "/api/v1/api-config") {
            if (!rec.body.empty()) return {400, errorBody("bad_request")};
            return {200, json{{"providers", a.providers}}};
        }
        // A known path called with the wrong method ends here too, but a caller without a valid
        // session was already refused above.
        return {404, errorBody("not_found")};
    }

    std::pair<int, json> consumeLocked(const Request& rec, const std::string& token, Session& s, Account& a) {
        auto b = exactBody(rec.body, {"active_ms", "end_reason", "language_count", "session_event"});
        // A number such as 1.0 is not an integer for this test and is refused.
        if (!b || !(*b)["active_ms"].is_number_integer() || !(*b)["language_count"].is_number_integer() ||
            !(*b)["end_reason"].is_string() || !(*b)["session_event"].is_string())
            return {400, errorBody("bad_request")};
        ConsumeEvent ev;
        ev.username = a.username;
        ev.token = token;
        ev.event = (*b)["session_event"];
        ev.reason = (*b)["end_reason"];
        ev.activeMs = (*b)["active_ms"];
        ev.languageCount = (*b)["language_count"];
        // Only an end names a reason, and it must be one of these two; for the other events the
        // text has to be empty.
        bool validReason =
            ev.event == "end" ? (ev.reason == "user_stopped" || ev.reason == "app_closed") : ev.reason.empty();
        // A start reports no time yet, so any value but 0 is an error, as is a negative one in any
        // event.
        if ((ev.event != "start" && ev.event != "continue" && ev.event != "end") || !validReason || ev.activeMs < 0 ||
            (ev.event == "start" && ev.activeMs != 0)) {
            ev.status = 400;
            m_consumes.push_back(ev);
            return {400, errorBody("bad_request")};
        }
        // One credit (1000 millicredits) per target language and minute.
        ev.chargedMillicredits = ev.activeMs * ev.languageCount / 60;
        // By the formula above, 60000 ms with 2 languages cost 2000 thousandths, or 2 credits, and
        // fractions are dropped. A start always has 0 ms, so it costs nothing but still needs a
        // balance above zero.
        if (ev.event == "start") {
            if (a.balanceMillicredits <= 0) {
                ev.status = 402;
                m_consumes.push_back(ev);
                return {402, errorBody("insufficient_balance")};
            }
            // A start while a row is still open means that the earlier run never reported its end,
            // so that row is closed before the new one is added.
            closeUsageLocked(s, "disconnected");
            a.usageRows.push_back(json{{"started_at", stampLocked()},
                                       {"ended_at", ""},
                                       {"end_reason", ""},
                                       {"language_count", ev.languageCount},
                                       {"total_charged_credits", 0},
                                       {"balance_before_credits", a.balanceMillicredits / 1000},
                                       {"balance_after_credits", a.balanceMillicredits / 1000}});
            s.openRow = a.usageRows.size() - 1;
        }
        // Only a charge above the balance counts as exhausted. With 1500 left and 2000 due, 1500
        // are taken and the answer is 402; with exactly 2000 left the call succeeds and the next
        // start is refused.
        bool exhausted = ev.chargedMillicredits > a.balanceMillicredits;
        std::int64_t charged = exhausted ? a.balanceMillicredits : ev.chargedMillicredits;
        a.balanceMillicredits -= charged;
        // Without an open row, as for a continue that no start preceded, the balance is charged
        // all the same and only the history has no record of it.
        if (s.openRow) {
            auto& row = a.usageRows.at(*s.openRow);
            // Summing in thousandths keeps the fractions: two charges of 600 make 1200 and show as
            // 1 credit, where rounding each one would show 0.
            std::int64_t total = row.value("_charged_mc", std::int64_t{0}) + charged;
            row["_charged_mc"] = total;
            row["total_charged_credits"] = total / 1000;
            row["balance_after_credits"] = a.balanceMillicredits / 1000;
        }
        if (exhausted) {
            // Comes after the charge, so the closed row shows the balance that is really left.
            closeUsageLocked(s, "insufficient_balance");
            ev.status = 402;
            m_consumes.push_back(ev);
            return {402, errorBody("insufficient_balance")};
        }
        if (ev.event == "end") closeUsageLocked(s, ev.reason);
        ev.status = 200;
        m_consumes.push_back(ev);
        std::int64_t credits = a.balanceMillicredits / 1000;
        // Warns below 10 whole credits for each language: 25 credits for 3 languages give about
        // 8.3 and a warning, 30 give exactly 10 and none. The first test avoids a division by
        // zero.
        bool low = ev.languageCount > 0 && static_cast<double>(credits) / ev.languageCount < 10;
        return {200, json{{"charged_millicredits", charged},
                          {"balance_millicredits", a.balanceMillicredits},
                          {"balance_credits", credits},
                          {"low_balance_warning", low}}};
    }

    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;

    // Mutable so that the const methods which only read can lock it too.
    mutable std::mutex m_mu;
    // Shared by delays, holds and shutdown, so notify_all is used and each waiter tests its own
    // condition again.
    std::condition_variable m_cv;
    bool m_stopping = false;
    std::map<std::string, Account> m_accounts;
    // Stored under the token, so finding a user's sessions means walking through the whole map.
    std::map<std::string, Session> m_sessions;
    std::map<std::string, Pending> m_pending;
    std::set<std::string> m_bannedDevices;
    json m_latestVersion =
        json{{"version", "1.1.3"}, {"notes", ""}, {"download_url", ""}, {"recent_versions", json::array()}};
    std::map<std::string, std::vector<Canned>> m_injected;
    std::map<std::string, std::chrono::milliseconds> m_delays;
    std::set<std::string> m_held;
    std::map<std::string, std::size_t> m_answered;
    std::vector<Request> m_requests;
    std::vector<ConsumeEvent> m_consumes;
    std::int64_t m_nextUserId = 1;
    // Also supplies the registration codes, so the numbers in successive tokens can have gaps.
    std::int64_t m_nextToken = 1;
    std::int64_t m_newAccountMillicredits = 0;
    int m_clockTick = 0;
};

}  // namespace orvanta::testing
