/*
 * Sends one text to Baidu, DeepL or Youdao by HTTP POST and turns the answer into a trimmed
 * translation or an error. The three Translate methods share a shape: trim the text, normalise
 * both languages, return early on empty text, equal languages or a cache hit, then sign or
 * authorise the request, parse the answer and store a good result. Baidu and Youdao loop to retry
 * one particular error code each, DeepL sends once. Baidu's calls on one instance also share a
 * send time under a mutex, so with pacing on a back-off met by one call delays the others.
 */
#include "translate/classic_translators.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <optional>

#include "core/clock_waits.hpp"
#include "core/json_fields.hpp"
#include "core/json_text.hpp"
#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "net/crypto.hpp"
#include "net/form.hpp"
#include "net/http_client.hpp"
#include "textfix/language.hpp"
#include "translate/chat_completions.hpp"

namespace orvanta::translate {
namespace {

using nlohmann::json;

// The constructors replace a timeout below 1 with the default before they call this, so the value
// that arrives here is positive.
std::unique_ptr<net::HttpClient> makeClient(std::int64_t timeoutMS) {
    net::ClientOptions http;
    http.timeout = std::chrono::milliseconds(timeoutMS);
    return std::make_unique<net::HttpClient>(http);
}

core::Error unsupportedPair(std::string_view source, std::string_view target) {
    return core::Error(fmt::format("unsupported language pair: {} -> {}", core::quote(source), core::quote(target)));
}

// Wall time rather than the steady now() used for pacing, because the value leaves the process as
// part of a salt.
std::int64_t unixNanos(core::Clock& clock) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock.wallNow().time_since_epoch()).count();
}

// A non-2xx answer whose body is not the service's JSON (a proxy's HTML error page) still gets
// the "status=NNN" form, so that callers classify and retry it.
core::Error badBody(std::string_view provider, const net::Response& resp, std::string_view what) {
    // With an HTML page under status 502 the error starts "baidu status=502:" and the parse reason
    // is dropped; the same page under 200 gives "baidu invalid response:" with the reason.
    if (!resp.ok()) return core::Error(fmt::format("{} status={}: {}", provider, resp.status, resp.statusLine));
    return core::Error(fmt::format("{} invalid response: {}", provider, what));
}

// The answer's object; the services' answers are read with keys matched ignoring letter case.
core::Result<json> answerObject(std::string_view provider, const net::Response& resp) {
    // A non-2xx answer that does hold an object is returned as a document, so that the caller can
    // read the service's own code or message from it. The status is therefore still the caller's
    // to check.
    auto doc = core::parseJSONObject(resp.body);
    if (!doc) return core::fail(badBody(provider, resp, doc.error().text()));
    return doc;
}

// The text member of an answer's list entry; empty when it is missing or not a text.
std::string entryText(const json& entry, std::string_view key) {
    // The status of the read is dropped because the callers test the text for emptiness and report
    // that as an error of their own.
    std::string out;
    (void)core::JSONFields(entry, core::KeyMatch::IgnoreASCIICase).read(key, out);
    return out;
}

}  // namespace

// ---- Baidu ----

// The pacing between two requests when the settings ask for it without a value.
constexpr std::chrono::milliseconds kDefaultBaiduMinInterval{200};
// The service's code for requests sent too fast; each retry waits one more step.
constexpr std::string_view kBaiduRateLimitedCode = "54003";
// Retry n waits n steps: 400, 800, 1200, 1600 and 2000 ms before attempts 2 to 6, which is 6 s in
// all before any pacing interval is added.
constexpr std::chrono::milliseconds kBaiduBackOffStep{400};

// The credentials are trimmed once here because they go into the signature as they stand: a
// newline left on the secret would change the MD5. An interval of 0 is kept, since 0 turns pacing
// off, while a timeout of 0 falls back to the default.
BaiduTranslator::BaiduTranslator(std::string_view appID, std::string_view secret, std::string_view endpoint,
                                 std::int64_t timeoutMS, std::int64_t minIntervalMS, ClientOptions options)
    : m_client(makeClient(timeoutMS < 1 ? kDefaultTimeoutMS : timeoutMS)),
      m_appID(core::trim(appID)),
      m_secret(core::trim(secret)),
      m_endpoint(core::trim(endpoint)),
      m_minInterval(minIntervalMS < 0 ? kDefaultBaiduMinInterval : std::chrono::milliseconds(minIntervalMS)),
      m_options(options) {
    if (m_endpoint.empty()) m_endpoint = kDefaultBaiduEndpoint;
    // From here on the clock is never null, so the methods dereference it without a check.
    if (m_options.clock == nullptr) m_options.clock = &core::systemClock();
}

BaiduTranslator::~BaiduTranslator() = default;

// The mutex stays locked during the pause, so parallel calls queue on it and go out one after
// another, at least m_minInterval apart. pushBack takes the same mutex and so records its delay
// only after a pause in progress is over.
core::Status BaiduTranslator::waitTurn(const core::ContextPtr& ctx) {
    if (m_minInterval.count() == 0) return {};
    core::Clock& clock = *m_options.clock;
    std::lock_guard lock(m_rateMu);
    // With the last send at 1000 ms and an interval of 200 ms the next slot is 1200: a call at
    // 1050 pauses for 150 ms, one at 1300 goes on at once.
    auto readyAt = m_lastSentAt + m_minInterval;
    auto now = clock.now();
    if (readyAt > now) {
        // A pause that is cut short returns before the send time is set, so a call that never
        // sends takes no slot from the next one.
        if (auto st = core::pauseFor(clock, ctx, readyAt - now); !st) return st;
    }
    // The clock is read again because the pause has moved it on; storing the earlier reading would
    // let the next call go out too soon.
    m_lastSentAt = clock.now();
    return {};
}

// Puts the last send time into the future, so that the next waitTurn on this instance waits the
// delay plus the interval: 400 ms with an interval of 200 ms means 600 ms from now.
void BaiduTranslator::pushBack(core::Duration delay) {
    if (delay <= core::Duration::zero()) return;
    std::lock_guard lock(m_rateMu);
    auto at = m_options.clock->now() + delay;
    // The time only moves later, so a short back-off from one call cannot cut a longer one set by
    // a parallel call.
    if (at > m_lastSentAt) m_lastSentAt = at;
}

// Makes up to six attempts, and only the rate-limit code leads to another one. A transport
// failure, an unreadable answer or any other code ends the call at once.
core::Result<std::string> BaiduTranslator::Translate(const core::ContextPtr& ctx, std::string_view source,
                                                     std::string_view target, std::string_view text) {
    std::string q(core::trim(text));
    if (q.empty()) return std::string();
    std::string from = textfix::normalizeBaiduLanguage(source);
    std::string to = textfix::normalizeBaiduLanguage(target);
    if (from.empty() || to.empty()) return core::fail(unsupportedPair(source, target));
    // Compared after normalising, so two spellings that map to one code need no request; the
    // caller gets the trimmed text back.
    if (from == to) return q;
    // Built from the normalised codes and the trimmed text, so requests that differ only in outer
    // spaces share one entry.
    std::string cacheKey = TranslationCache::key(from, to, q);
    // A blank cached text counts as a miss and is translated again.
    if (auto hit = m_cache.get(cacheKey); hit && !core::trim(*hit).empty()) return *hit;

    constexpr int kMaxAttempts = 6;
    // The service's last answer when it said that the requests came too fast: a context that ends
    // while the retry waits or goes out ended for that limit, which the error still names (the
    // context's end stays its cause).
    std::optional<std::string> limited;
    // Adds the rate-limit answer only when one was seen and the context is done; a call cancelled
    // on its first attempt gets the plain error.
    auto ended = [&](const core::Error& err) -> std::unexpected<core::Error> {
        if (limited && ctx->done()) return std::unexpected(core::Error::wrapText(*limited, err));
        return std::unexpected(err);
    };
    for (int attempt = 1;; ++attempt) {
        if (auto st = waitTurn(ctx); !st) return ended(st.error());
        // Made after waitTurn and anew for each attempt, so salt and signature belong to the
        // moment of sending and not to the start of the wait.
        std::string salt = std::to_string(unixNanos(*m_options.clock));
        // The order app id, text, salt, secret is part of the signature. The text goes in before
        // form encoding, and the form below must carry the same q and salt, or the signature no
        // longer matches.
        std::string sign = net::md5Hex(m_appID + q + salt + m_secret);
        net::Request req;
        req.method = "POST";
        req.url = m_endpoint;
        req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
        req.body = net::encodeForm({{"q", q}, {"from", from}, {"to", to}, {"appid", m_appID}, {"salt", salt},
                                    {"sign", sign}});
        auto resp = m_client->send(ctx, req);
        if (!resp) return ended(namedRequestFailure(resp.error()));

        auto doc = answerObject("baidu", *resp);
        if (!doc) return std::unexpected(doc.error());
        core::JSONFields answer(*doc, core::KeyMatch::IgnoreASCIICase);
        std::string errorCode, errorMsg;
        // A field that cannot be read fails the answer as malformed. If it were ignored, the code
        // would stay empty and the answer would pass as a success.
        for (auto st : {answer.read("error_code", errorCode), answer.read("error_msg", errorMsg)}) {
            if (!st) return core::fail(badBody("baidu", *resp, st.error().text()));
        }
        errorCode = std::string(core::trim(errorCode));
        // An empty code means success here, whatever the HTTP status; the first entry of the list
        // supplies the text.
        if (errorCode.empty()) {
            std::string dst;
            const json* results = answer.member("trans_result");
            if (results != nullptr && results->is_array() && !results->empty()) dst = entryText((*results)[0], "dst");
            dst = std::string(core::trim(dst));
            // Checked before the store, so that an empty result is never kept in the cache.
            if (dst.empty()) return core::fail("baidu empty output");
            m_cache.store(cacheKey, dst);
            return dst;
        }
        std::string failed = fmt::format("baidu error {}: {}", errorCode, errorMsg);
        // On the sixth attempt this test is false and the rate-limit answer is returned as the
        // error.
        if (errorCode == kBaiduRateLimitedCode && attempt < kMaxAttempts) {
            // Moving is fine because both branches below leave this attempt, so the return at the
            // end of the loop never sees the emptied string.
            limited = std::move(failed);
            auto backOff = kBaiduBackOffStep * attempt;
            if (m_minInterval.count() == 0) {
                // Without pacing the back-off is waited here, so a rate-limited retry never goes at once.
                if (auto st = core::pauseFor(*m_options.clock, ctx, backOff); !st) return ended(st.error());
            } else {
                // With pacing on, the wait itself happens in waitTurn at the top of the loop, and
                // it holds back the other calls on this instance as well.
                pushBack(backOff);
            }
            continue;
        }
        return core::fail(std::move(failed));
    }
}

std::shared_ptr<BaiduTranslator> NewBaiduTranslator(std::string_view appID, std::string_view secret,
                                                    std::string_view endpoint, std::int64_t timeoutMS,
                                                    std::int64_t minIntervalMS, ClientOptions options) {
    return std::make_shared<BaiduTranslator>(appID, secret, endpoint, timeoutMS, minIntervalMS, options);
}

// ---- DeepL ----

DeepLTranslator::DeepLTranslator(std::string_view apiKey, std::string_view endpoint, std::int64_t timeoutMS)
    : m_client(makeClient(timeoutMS < 1 ? kDefaultTimeoutMS : timeoutMS)),
      m_apiKey(core::trim(apiKey)),
      m_endpoint(core::trim(endpoint)) {
    if (m_endpoint.empty()) m_endpoint = kDefaultDeepLEndpoint;
}

DeepLTranslator::~DeepLTranslator() = default;

// Sends a single request; any failure goes straight to the caller, with no retry here.
core::Result<std::string> DeepLTranslator::Translate(const core::ContextPtr& ctx, std::string_view source,
                                                     std::string_view target, std::string_view text) {
    std::string q(core::trim(text));
    if (q.empty()) return std::string();
    std::string from = textfix::normalizeDeepLSourceLanguage(source);
    std::string to = textfix::normalizeDeepLTargetLanguage(target);
    if (from.empty() || to.empty()) return core::fail(unsupportedPair(source, target));
    // The target code may name a script where the source code does not, so comparing for equality
    // alone would send Chinese to Simplified Chinese as a needless request.
    if (from == to || (from == "ZH" && to == "ZH-HANS")) return q;
    std::string cacheKey = TranslationCache::key(from, to, q);
    if (auto hit = m_cache.get(cacheKey); hit && !core::trim(*hit).empty()) return *hit;

    // The text travels as an array of one, which is why only the first entry of "translations" is
    // read back.
    json body = {{"source_lang", from}, {"target_lang", to}, {"text", json::array({q})}};
    net::Request req;
    req.method = "POST";
    req.url = m_endpoint;
    req.headers = {{"Authorization", "DeepL-Auth-Key " + m_apiKey}, {"Content-Type", "application/json"}};
    // By default dump throws on invalid UTF-8; with replace the bad bytes become U+FFFD and the
    // request still goes out.
    req.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    auto resp = m_client->send(ctx, req);
    if (!resp) return std::unexpected(namedRequestFailure(resp.error()));

    auto doc = answerObject("deepl", *resp);
    if (!doc) return std::unexpected(doc.error());
    core::JSONFields answer(*doc, core::KeyMatch::IgnoreASCIICase);
    std::string message, detail;
    // Both texts are read before the status is looked at, because the failure path below needs
    // them.
    for (auto st : {answer.read("message", message), answer.read("detail", detail)}) {
        if (!st) return core::fail(badBody("deepl", *resp, st.error().text()));
    }
    // Success is decided by the HTTP status here, not by an error code in the body as with Baidu.
    if (resp->ok()) {
        std::string out;
        const json* list = answer.member("translations");
        if (list != nullptr && list->is_array() && !list->empty()) out = entryText((*list)[0], "text");
        out = std::string(core::trim(out));
        if (out.empty()) return core::fail("deepl empty output");
        m_cache.store(cacheKey, out);
        return out;
    }
    // Takes the first that is not blank of message, detail and status line: a blank message with
    // the detail "Bad target" under status 400 gives "deepl status=400: Bad target".
    std::string reason(core::trim(message));
    if (reason.empty()) reason = core::trim(detail);
    if (reason.empty()) reason = resp->statusLine;
    return core::fail(fmt::format("deepl status={}: {}", resp->status, reason));
}

std::shared_ptr<DeepLTranslator> NewDeepLTranslator(std::string_view apiKey, std::string_view endpoint,
                                                    std::int64_t timeoutMS) {
    return std::make_shared<DeepLTranslator>(apiKey, endpoint, timeoutMS);
}

// ---- Youdao ----

// The service's code that a retry with a new salt and time may clear; each retry waits one more
// step.
constexpr std::string_view kYoudaoRetryCode = "207";
// Waits 25 ms after the first attempt and 50 ms after the second, so three attempts add at most 75
// ms of planned waiting.
constexpr std::chrono::milliseconds kYoudaoRetryStep{25};

// The length is counted in code points, not bytes, so 25 Chinese characters insert 25 and not 75.
// The letters a to z become "abcdefghij26qrstuvwxyz". Only the signature uses this short form; the
// request carries the full text.
std::string youdaoInput(std::string_view text) {
    std::size_t n = core::utf8::runeCount(text);
    if (n <= 20) return std::string(text);
    return fmt::format("{}{}{}", core::utf8::firstRunes(text, 10), n, core::utf8::lastRunes(text, 10));
}

YoudaoTranslator::YoudaoTranslator(std::string_view appID, std::string_view secret, std::string_view endpoint,
                                   std::int64_t timeoutMS, ClientOptions options)
    : m_client(makeClient(timeoutMS < 1 ? kDefaultTimeoutMS : timeoutMS)),
      m_appID(core::trim(appID)),
      m_secret(core::trim(secret)),
      m_endpoint(core::trim(endpoint)),
      m_options(options) {
    if (m_endpoint.empty()) m_endpoint = kDefaultYoudaoEndpoint;
    if (m_options.clock == nullptr) m_options.clock = &core::systemClock();
}

YoudaoTranslator::~YoudaoTranslator() = default;

// The counter keeps salts apart even when two parallel calls read the same nanosecond or the wall
// clock steps back. fetch_add returns the old value, hence the + 1 that makes the first salt end
// in "-1".
std::string YoudaoTranslator::nextSalt() {
    std::uint64_t seq = m_saltSeq.fetch_add(1) + 1;
    return fmt::format("{}-{}", unixNanos(*m_options.clock), seq);
}

// Makes up to three attempts without any pacing between calls; only code 207 is retried.
core::Result<std::string> YoudaoTranslator::Translate(const core::ContextPtr& ctx, std::string_view source,
                                                      std::string_view target, std::string_view text) {
    std::string q(core::trim(text));
    if (q.empty()) return std::string();
    std::string from = textfix::normalizeYoudaoLanguage(source);
    std::string to = textfix::normalizeYoudaoLanguage(target);
    if (from.empty() || to.empty()) return core::fail(unsupportedPair(source, target));
    if (from == to) return q;
    std::string cacheKey = TranslationCache::key(from, to, q);
    if (auto hit = m_cache.get(cacheKey); hit && !core::trim(*hit).empty()) return *hit;

    constexpr int kMaxAttempts = 3;
    for (int attempt = 1;; ++attempt) {
        std::string salt = nextSalt();
        // Whole seconds, computed once per attempt: the signature and the form must hold the
        // identical string.
        std::string curtime = std::to_string(
            std::chrono::duration_cast<std::chrono::seconds>(m_options.clock->wallNow().time_since_epoch()).count());
        // The order app id, shortened text, salt, time, secret is fixed by the signature, and a
        // retry recomputes it from the new salt and time.
        std::string sign = net::sha256Hex(m_appID + youdaoInput(q) + salt + curtime + m_secret);
        net::Request req;
        req.method = "POST";
        req.url = m_endpoint;
        req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
        req.body = net::encodeForm({{"q", q}, {"from", from}, {"to", to}, {"appKey", m_appID}, {"salt", salt},
                                    {"sign", sign}, {"signType", "v3"}, {"curtime", curtime}});
        auto resp = m_client->send(ctx, req);
        if (!resp) return std::unexpected(namedRequestFailure(resp.error()));

        auto doc = answerObject("youdao", *resp);
        if (!doc) return std::unexpected(doc.error());
        core::JSONFields answer(*doc, core::KeyMatch::IgnoreASCIICase);
        std::string errorCode;
        if (auto st = answer.read("errorCode", errorCode); !st) return core::fail(badBody("youdao", *resp, st.error().text()));
        errorCode = std::string(core::trim(errorCode));
        // Tested after parsing so that the error can carry the service's code next to the status.
        if (!resp->ok()) return core::fail(fmt::format("youdao status={}: {}", resp->status, errorCode));
        // A missing code and "0" both count as success.
        if (errorCode.empty() || errorCode == "0") {
            std::string out;
            const json* list = answer.member("translation");
            // The entries are plain strings here, not objects with a text member, so entryText
            // does not apply; the type check keeps get from throwing.
            if (list != nullptr && list->is_array() && !list->empty() && (*list)[0].is_string()) {
                out = (*list)[0].get<std::string>();
            }
            out = std::string(core::trim(out));
            if (out.empty()) return core::fail("youdao empty output");
            m_cache.store(cacheKey, out);
            return out;
        }
        if (errorCode == kYoudaoRetryCode && attempt < kMaxAttempts) {
            // If the context ends during the wait, its error is returned and no further request is
            // sent.
            if (auto st = core::pauseFor(*m_options.clock, ctx, kYoudaoRetryStep * attempt); !st) {
                return std::unexpected(st.error());
            }
            continue;
        }
        return core::fail(fmt::format("youdao error {}", errorCode));
    }
}

std::shared_ptr<YoudaoTranslator> NewYoudaoTranslator(std::string_view appID, std::string_view secret,
                                                      std::string_view endpoint, std::int64_t timeoutMS,
                                                      ClientOptions options) {
    return std::make_shared<YoudaoTranslator>(appID, secret, endpoint, timeoutMS, options);
}

}  // namespace orvanta::translate
