/*
 * Declares three final Translator implementations and the functions that hand them out as shared
 * pointers, so that one instance can serve several tasks at once. Credentials, endpoint and
 * timeout are fixed at construction; a caller then only needs Translate, which returns a text or
 * an error. What changes afterwards is the cache of each instance, Baidu's last send time under
 * its mutex and Youdao's atomic salt counter.
 */
#pragma once
// The classic machine-translation clients: Baidu (signed form, pacing and back-off on its
// rate-limit code), DeepL (JSON with a key header) and Youdao (v3 SHA-256 signature, retry on 207).
// Each keeps a small cache of finished translations and is shared by parallel target tasks.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "translate/client_options.hpp"
#include "translate/translation_cache.hpp"
#include "translate/translator.hpp"

namespace orvanta::net {
// Named only, so that includers do not need the HTTP client. unique_ptr must see the full type to
// delete it, which is why each destructor is defined in the .cpp file.
class HttpClient;
}

namespace orvanta::translate {

// The default endpoints apply when the endpoint given to a constructor is blank after trimming.
inline constexpr std::string_view kDefaultBaiduEndpoint = "https://fanyi-api.baidu.com/api/trans/vip/translate";
inline constexpr std::string_view kDefaultDeepLEndpoint = "https://api.deepl.com/v2/translate";
inline constexpr std::string_view kDefaultYoudaoEndpoint = "https://openapi.youdao.com/api";

// Pacing works per instance: two instances with the same app id do not wait for each other, so
// callers who want one shared limit must share one object.
class BaiduTranslator final : public Translator {
public:
    // minIntervalMS: 0 no pacing, negative 200 ms.
    BaiduTranslator(std::string_view appID, std::string_view secret, std::string_view endpoint, std::int64_t timeoutMS,
                    std::int64_t minIntervalMS, ClientOptions options = {});
    ~BaiduTranslator() override;
    std::string Name() const override { return "baidu-translate"; }
    core::Result<std::string> Translate(const core::ContextPtr& ctx, std::string_view source, std::string_view target,
                                        std::string_view text) override;

    const std::string& endpoint() const { return m_endpoint; }
    std::int64_t cacheSize() const { return m_cache.size(); }

private:
    // Waits until this call may send and books the moment as the last send time; fails when the
    // pause fails.
    core::Status waitTurn(const core::ContextPtr& ctx);
    // Delays the next sends of this instance; zero or a negative delay does nothing.
    void pushBack(core::Duration delay);

    std::unique_ptr<net::HttpClient> m_client;
    std::string m_appID;
    std::string m_secret;
    std::string m_endpoint;
    // When this is zero waitTurn returns at once, and Translate waits out each back-off itself.
    std::chrono::milliseconds m_minInterval{0};
    // Guards m_lastSentAt and nothing else.
    std::mutex m_rateMu;
    // Steady time, so a change of the wall clock does not disturb the spacing. After pushBack it
    // can lie in the future.
    std::chrono::steady_clock::time_point m_lastSentAt{};
    TranslationCache m_cache;
    ClientOptions m_options;
};

// Takes no ClientOptions, because it neither waits nor puts a time into its requests.
class DeepLTranslator final : public Translator {
public:
    DeepLTranslator(std::string_view apiKey, std::string_view endpoint, std::int64_t timeoutMS);
    ~DeepLTranslator() override;
    std::string Name() const override { return "deepl-api-pro"; }
    core::Result<std::string> Translate(const core::ContextPtr& ctx, std::string_view source, std::string_view target,
                                        std::string_view text) override;

    const std::string& endpoint() const { return m_endpoint; }
    std::int64_t cacheSize() const { return m_cache.size(); }

private:
    std::unique_ptr<net::HttpClient> m_client;
    // Sent in the Authorization header behind the "DeepL-Auth-Key " prefix.
    std::string m_apiKey;
    std::string m_endpoint;
    TranslationCache m_cache;
};

// Each request is signed with a salt and a time of its own, so the object needs a clock even
// though it does not pace its calls.
class YoudaoTranslator final : public Translator {
public:
    YoudaoTranslator(std::string_view appID, std::string_view secret, std::string_view endpoint, std::int64_t timeoutMS,
                     ClientOptions options = {});
    ~YoudaoTranslator() override;
    std::string Name() const override { return "youdao-text-translate"; }
    core::Result<std::string> Translate(const core::ContextPtr& ctx, std::string_view source, std::string_view target,
                                        std::string_view text) override;

    const std::string& endpoint() const { return m_endpoint; }
    // Unix nanoseconds "-" the next counter value.
    std::string nextSalt();

private:
    std::unique_ptr<net::HttpClient> m_client;
    std::string m_appID;
    std::string m_secret;
    std::string m_endpoint;
    TranslationCache m_cache;
    // Atomic, so that parallel calls can draw salts without a lock.
    std::atomic<std::uint64_t> m_saltSeq{0};
    ClientOptions m_options;
};

std::shared_ptr<BaiduTranslator> NewBaiduTranslator(std::string_view appID, std::string_view secret,
                                                    std::string_view endpoint, std::int64_t timeoutMS,
                                                    std::int64_t minIntervalMS, ClientOptions options = {});
std::shared_ptr<DeepLTranslator> NewDeepLTranslator(std::string_view apiKey, std::string_view endpoint,
                                                    std::int64_t timeoutMS);
std::shared_ptr<YoudaoTranslator> NewYoudaoTranslator(std::string_view appID, std::string_view secret,
                                                      std::string_view endpoint, std::int64_t timeoutMS,
                                                      ClientOptions options = {});

// Up to 20 code points unchanged; longer: first 10, the length, last 10.
std::string youdaoInput(std::string_view text);

}  // namespace orvanta::translate
