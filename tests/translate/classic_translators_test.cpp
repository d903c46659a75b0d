/*
 * Checks the Baidu, DeepL and Youdao clients against local stub servers: the signed or keyed
 * requests they send, the language codes they choose, and how they turn failures into error text.
 * Baidu and Youdao get a hand-moved clock, and their retries go out only when a test advances it.
 * Such calls run on a second thread, while calls made directly must finish without a retry. The
 * last test puts all three behind the common Translator interface and has each meet a redirect to
 * another host.
 */
#include "support/eventually.hpp"
#include "translate/classic_translators.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/baidu_stub_server.hpp"
#include "support/deepl_stub_server.hpp"
#include "support/manual_clock.hpp"
#include "support/scripted_http_server.hpp"
#include "support/youdao_stub_server.hpp"

namespace orvanta::translate {
namespace {

using namespace orvanta::testing;

using orvanta::testing::eventually;

// The stub is set up with the bare app id and secret and counts requests that do not fit them, so
// badRequests() also checks the signature made by the client.
class BaiduTest : public ::testing::Test {
protected:
    // The credentials are passed with blanks around them, and the stub accepts the requests only
    // if these are trimmed before signing. An interval of 0 turns pacing off, so retries wait for
    // their back-off alone.
    std::shared_ptr<BaiduTranslator> make(std::int64_t minIntervalMS) {
        ClientOptions options;
        options.clock = &m_clock;
        return NewBaiduTranslator(" app-1 ", " secret-1 ", m_server.endpoint(), 10000, minIntervalMS, options);
    }
    // Checks that retry number `attempt` waits exactly `gap` on the clock before it is sent.
    void expectGapBeforeRequest(std::size_t already, std::chrono::milliseconds gap) {
        // The request has to arrive and the timer has to be armed before the clock moves,
        // otherwise the step would be lost on a timer created later. With already = 1 and gap =
        // 400 ms, the clock moves 399 ms, the count must still be 1, and one more millisecond must
        // bring request 2.
        ASSERT_TRUE(m_server.http().waitForRequests(already));
        ASSERT_TRUE(eventually([&] { return m_clock.pendingTimers() == 1; }));
        m_clock.advance(gap - std::chrono::milliseconds(1));
        EXPECT_EQ(m_server.http().requestCount(), already) << "retry sent before " << gap.count() << " ms";
        m_clock.advance(std::chrono::milliseconds(1));
        ASSERT_TRUE(m_server.http().waitForRequests(already + 1));
    }
    BaiduStubServer m_server{"app-1", "secret-1"};
    ManualClock m_clock;
};

TEST_F(BaiduTest, SignedRequestAndCache) {
    m_server.script({BaiduReply{200, "", "", " Hello & welcome "}});
    auto t = make(0);
    EXPECT_EQ(t->Name(), "baidu-translate");
    EXPECT_EQ(t->Translate(core::background(), "中文", "日语", " 你好 & 欢迎 ").value(), "Hello & welcome");
    EXPECT_EQ(m_server.badRequests(), 0);
    const std::string body = m_server.http().requests().at(0).body;
    // The fields are in sorted order. The source is trimmed and form-encoded, with blanks as "+"
    // and the ampersand as %26; left bare, it would start a new field and cut the text short.
    EXPECT_NE(body.find("&from=zh&q=%E4%BD%A0%E5%A5%BD+%26+%E6%AC%A2%E8%BF%8E&salt="), std::string::npos) << body;
    EXPECT_NE(body.find("&to=jp"), std::string::npos);
    // The same text and pair again comes from the cache.
    EXPECT_EQ(t->Translate(core::background(), "zh", "ja", "你好 & 欢迎").value(), "Hello & welcome");
    // The first call used "中文" and "日语" with blanks around the text, the second "zh" and "ja"
    // without. The cache hit shows that entries are found by resolved languages and trimmed text.
    EXPECT_EQ(m_server.http().requestCount(), 1u);
    // Cantonese and Chinese are one Baidu code: no request.
    EXPECT_EQ(t->Translate(core::background(), "粤语", "中文", "早晨").value(), "早晨");
    EXPECT_EQ(t->Translate(core::background(), "中文", "英语", "  ").value(), "");
    EXPECT_EQ(t->Translate(core::background(), "中文", "klingon", "x").error().text(),
              "unsupported language pair: \"中文\" -> \"klingon\"");
    // The count is still 1 after four more calls, so the cache hit, the equal codes, the blank
    // text and the unknown language all end before the network.
    EXPECT_EQ(m_server.http().requestCount(), 1u);
}

// Without pacing a rate-limited request still waits its back-off before the retry.
TEST_F(BaiduTest, RateLimitBacksOffWithoutPacing) {
    m_server.script({BaiduReply{200, "54003", "Invalid Access Limit"}});
    auto t = make(0);
    auto call = std::async(std::launch::async, [&] { return t->Translate(core::background(), "zh", "en", "你好"); });
    // The back-off grows by 400 ms with each retry: 400, 800, 1200, 1600 and 2000 ms. Together
    // with the first request this makes six.
    for (std::size_t attempt = 1; attempt <= 5; ++attempt) {
        expectGapBeforeRequest(attempt, std::chrono::milliseconds(400) * static_cast<int>(attempt));
    }
    // The sixth refusal is final. No wait follows it, so the result comes without another clock
    // step.
    auto result = call.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "baidu error 54003: Invalid Access Limit");
    EXPECT_EQ(m_server.http().requestCount(), 6u);
    EXPECT_EQ(m_server.badRequests(), 0) << "each retry is signed with its own salt";
}

// With pacing, the interval is added to the back-off: 400 + 200 = 600 ms before the first retry
// and 800 + 200 = 1000 ms before the second. The very first request goes out at once, since the
// clock has not been moved when it arrives.
TEST_F(BaiduTest, RateLimitWithPacingWaitsBackOffPlusInterval) {
    m_server.script({BaiduReply{200, "54003", "limit"}, BaiduReply{200, "54003", "limit"}, BaiduReply{200, "", "", "ok"}});
    auto t = make(200);
    auto call = std::async(std::launch::async, [&] { return t->Translate(core::background(), "zh", "en", "一"); });
    expectGapBeforeRequest(1, std::chrono::milliseconds(600));
    expectGapBeforeRequest(2, std::chrono::milliseconds(1000));
    EXPECT_EQ(call.get().value(), "ok");
}

// A request that ends while a rate-limited retry waits its turn (paced) or its back-off (unpaced):
// the error names the limit that took the time, and the end stays its cause.
TEST_F(BaiduTest, CancelDuringPacingWait) {
    for (int interval : {200, 0}) {
        SCOPED_TRACE(interval);
        // Both rounds share one server, so the counts are compared with the value at the start of
        // the round. Each round builds a new translator with its own interval.
        const std::size_t before = m_server.http().requestCount();
        m_server.script({BaiduReply{200, "54003", "limit"}});
        auto t = make(interval);
        auto [ctx, cancel] = core::withCancel(core::background());
        auto call = std::async(std::launch::async, [&, c = ctx] { return t->Translate(c, "zh", "en", "二"); });
        ASSERT_TRUE(m_server.http().waitForRequests(before + 1));
        ASSERT_TRUE(eventually([&] { return m_clock.pendingTimers() == 1; }));
        cancel();
        auto result = call.get();
        ASSERT_FALSE(result);
        // The text still reports the rate limit, while is() finds the cancel in the same error.
        // Callers that must tell a cancelled request from a failed one have to ask is() and not
        // read the text.
        EXPECT_EQ(result.error().text(), "baidu error 54003: limit");
        EXPECT_TRUE(result.error().is(core::errc::cancelled));
        EXPECT_EQ(m_server.http().requestCount(), before + 1);
    }
}

// A 500 is not reported by its status here, but as an answer without a translation. The 502
// carries HTML and is reported by its status and phrase. Unreadable text under status 200 gives an
// error with no status in it, and an error code in the answer is reported with its message. None
// of these is retried.
TEST_F(BaiduTest, BodiesAndStatuses) {
    auto t = make(0);
    m_server.script({BaiduReply{500, "", "", ""}});
    EXPECT_EQ(t->Translate(core::background(), "zh", "en", "a").error().text(), "baidu empty output");
    m_server.script({BaiduReply{502, "", "", "", "<html><body>Bad Gateway</body></html>"}});
    auto html = t->Translate(core::background(), "zh", "en", "b");
    ASSERT_FALSE(html);
    EXPECT_EQ(html.error().text(), "baidu status=502: 502 Bad Gateway");
    m_server.script({BaiduReply{200, "", "", "", "not json"}});
    auto garbage = t->Translate(core::background(), "zh", "en", "c");
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().text().find("status="), std::string::npos) << garbage.error().text();
    m_server.script({BaiduReply{200, "52003", "UNAUTHORIZED USER"}});
    EXPECT_EQ(t->Translate(core::background(), "zh", "en", "d").error().text(), "baidu error 52003: UNAUTHORIZED USER");
    EXPECT_EQ(t->cacheSize(), 0) << "failures never write the cache";
}

// The cache does not drop single entries. It takes x0 to x511, and x512 then empties it and
// remains as the only entry. Asking for x0 again needs a new request, so the total is 512 + 1 + 1
// = 514.
TEST_F(BaiduTest, CacheEmptiesWholeAfter512) {
    m_server.script({BaiduReply{200, "", "", "t"}});
    auto t = make(0);
    for (int i = 0; i < 512; ++i) ASSERT_TRUE(t->Translate(core::background(), "zh", "en", "x" + std::to_string(i)));
    EXPECT_EQ(t->cacheSize(), 512);
    ASSERT_TRUE(t->Translate(core::background(), "zh", "en", "x512"));
    EXPECT_EQ(t->cacheSize(), 1);
    ASSERT_TRUE(t->Translate(core::background(), "zh", "en", "x0"));
    EXPECT_EQ(m_server.http().requestCount(), 514u) << "the emptied entries are fetched again";
}

TEST(DeepL, RequestsAndErrors) {
    DeepLStubServer server("dk-1");
    auto t = NewDeepLTranslator(" dk-1 ", server.endpoint(), 10000);
    EXPECT_EQ(t->Name(), "deepl-api-pro");
    // The stub puts the target code it received into its answer, so the result itself shows that
    // Chinese as a target is sent as ZH-HANS and English as EN.
    EXPECT_EQ(t->Translate(core::background(), "英语", "中文", "hello").value(), "hello (ZH-HANS)");
    EXPECT_EQ(t->Translate(core::background(), "pt", "en", "olá").value(), "olá (EN)");
    EXPECT_EQ(t->Translate(core::background(), "中文", "中文", "你好").value(), "你好");
    EXPECT_EQ(t->Translate(core::background(), "粤语", "zh", "早晨").value(), "早晨");
    EXPECT_EQ(t->Translate(core::background(), "hi", "en", "x").error().text(),
              "unsupported language pair: \"hi\" -> \"en\"");
    // Only the first two calls reached the server. Equal languages, Cantonese to Chinese and the
    // unsupported Hindi are settled beforehand.
    EXPECT_EQ(server.http().requestCount(), 2u);
    const std::string raw = server.http().requests().at(0).body;
    EXPECT_EQ(raw, R"({"source_lang":"EN","target_lang":"ZH-HANS","text":["hello"]})");

    auto wrongKey = NewDeepLTranslator("nope", server.endpoint(), 10000);
    EXPECT_EQ(wrongKey->Translate(core::background(), "en", "de", "a").error().text(), "deepl status=403: Wrong key");

    // The four replies are used up by the next four calls in order. This works only because each
    // call sends a single request: a retry after the 429 or 502 would take the reply meant for the
    // next call.
    server.script({DeepLReply{456, "{}"}, DeepLReply{429, R"({"detail":" Too many requests "})"},
                   DeepLReply{502, "<html>Bad Gateway</html>", "text/html"}, DeepLReply{200, R"({"translations":[]})"}});
    auto quota = t->Translate(core::background(), "en", "de", "b");
    ASSERT_FALSE(quota);
    // An empty JSON object offers no message, so the text falls back to the status. 456 is not a
    // standard HTTP status, so only the start of the text is fixed here.
    EXPECT_TRUE(quota.error().text().starts_with("deepl status=456: 456")) << quota.error().text();
    EXPECT_EQ(t->Translate(core::background(), "en", "de", "c").error().text(), "deepl status=429: Too many requests");
    EXPECT_EQ(t->Translate(core::background(), "en", "de", "d").error().text(), "deepl status=502: 502 Bad Gateway");
    EXPECT_EQ(t->Translate(core::background(), "en", "de", "e").error().text(), "deepl empty output");
}

class YoudaoTest : public ::testing::Test {
protected:
    std::shared_ptr<YoudaoTranslator> make() {
        ClientOptions options;
        options.clock = &m_clock;
        return NewYoudaoTranslator("yd-app", "yd-secret", m_server.endpoint(), 10000, options);
    }
    YoudaoStubServer m_server{"yd-app", "yd-secret"};
    ManualClock m_clock;
};

// The signature covers a shortened form of a long text: the first ten code points, the total count
// and the last ten. The count is in code points: this text has 20 ideographs and 5 letters, which
// gives 25, while its UTF-8 form has 65 bytes. The short text of three code points stays whole.
TEST_F(YoudaoTest, SignsLongTextsByTheTwentyCodePointRule) {
    const std::string text = "一二三四五六七八九十abcde甲乙丙丁戊己庚辛壬癸";  // 25 code points
    ASSERT_EQ(youdaoInput(text), "一二三四五六七八九十25甲乙丙丁戊己庚辛壬癸");
    EXPECT_EQ(youdaoInput("短文本"), "短文本");
    m_server.script({YoudaoReply{200, "0", " translated "}});
    auto t = make();
    EXPECT_EQ(t->Name(), "youdao-text-translate");
    EXPECT_EQ(t->Translate(core::background(), "中文", "韩语", text).value(), "translated");
    EXPECT_EQ(m_server.texts().at(0), text) << "the form carries the whole text";
    // The salt ends in the number of the attempt, so the first request carries "-1". The retry
    // test finds "-3" on its third.
    EXPECT_TRUE(m_server.salts().at(0).ends_with("-1"));
    const std::string body = m_server.http().requests().at(0).body;
    EXPECT_TRUE(body.starts_with("appKey=yd-app&curtime=")) << body;
    EXPECT_NE(body.find("&from=zh-CHS&q="), std::string::npos);
    EXPECT_NE(body.find("&signType=v3&to=ko"), std::string::npos);
}

TEST_F(YoudaoTest, RetriesCode207ThenGivesUp) {
    // One scripted reply answers all three attempts, so the client meets code 207 each time and
    // has to give up by its own count.
    m_server.script({YoudaoReply{200, "207", ""}});
    auto t = make();
    auto call = std::async(std::launch::async, [&] { return t->Translate(core::background(), "en", "zh", "again"); });
    // The waits are 25 ms and 50 ms, each tested one millisecond short of its end. The step to the
    // next count is checked by waitForRequests at the top of the next round, and for the last one
    // by the three salts below.
    for (auto [already, gap] : {std::pair{1u, 25}, std::pair{2u, 50}}) {
        ASSERT_TRUE(m_server.http().waitForRequests(already));
        ASSERT_TRUE(eventually([&] { return m_clock.pendingTimers() == 1; }));
        m_clock.advance(std::chrono::milliseconds(gap - 1));
        EXPECT_EQ(m_server.http().requestCount(), already);
        m_clock.advance(std::chrono::milliseconds(1));
    }
    auto result = call.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "youdao error 207");
    auto salts = m_server.salts();
    ASSERT_EQ(salts.size(), 3u);
    // Every attempt is signed anew with its own salt; none repeats the request before it.
    EXPECT_NE(salts[0], salts[1]);
    EXPECT_TRUE(salts[2].ends_with("-3"));
}

TEST_F(YoudaoTest, StatusesAndCodes) {
    auto t = make();
    // The three replies go to the calls "a", "b" and "c" in order. With status 500 the status
    // leads the text and the service's code follows it. HTML gives way to the standard phrase, and
    // under status 200 the code alone makes the error.
    m_server.script({YoudaoReply{500, "50", ""}, YoudaoReply{502, "", "", "<html>oops</html>"},
                     YoudaoReply{200, "108", ""}});
    EXPECT_EQ(t->Translate(core::background(), "en", "zh", "a").error().text(), "youdao status=500: 50");
    EXPECT_EQ(t->Translate(core::background(), "en", "zh", "b").error().text(), "youdao status=502: 502 Bad Gateway");
    EXPECT_EQ(t->Translate(core::background(), "en", "zh", "c").error().text(), "youdao error 108");
    // Cantonese and Chinese share one code here too, so the text comes back as it is and not as
    // the error the last scripted reply would give.
    EXPECT_EQ(t->Translate(core::background(), "粤语", "中文", "d").value(), "d");
}

// A service that redirects to another host, which the HTTP client refuses: each client says where
// the redirect pointed, in the console's words (the refusal stays the cause), and the other host
// sees nothing.
TEST(ClassicTranslators, ARefusedRedirectNamesWhereItPointed) {
    // This server is declared before the one whose handler refers to it. Locals are destroyed in
    // reverse order, so the handler never outlives its target.
    ScriptedHttpServer elsewhere([](const ScriptedHttpServer::Request&) {
        return ScriptedHttpServer::Action::Answer(200, "{}");
    }, "127.0.0.2");
    ScriptedHttpServer service([&](const ScriptedHttpServer::Request&) {
        return ScriptedHttpServer::Action::Redirect(307, {elsewhere.url("/translate")});
    });
    const std::string endpoint = service.url("/translate");
    // The credentials can be anything, because the service answers each request with the redirect
    // and checks none of them. Pacing is off for Baidu so that its request goes out at once.
    const std::vector<std::pair<std::string, std::shared_ptr<Translator>>> clients{
        {"baidu", NewBaiduTranslator("app", "secret", endpoint, 10000, 0)},
        {"deepl", NewDeepLTranslator("key", endpoint, 10000)},
        {"youdao", NewYoudaoTranslator("app", "secret", endpoint, 10000)},
    };
    for (const auto& [name, client] : clients) {
        SCOPED_TRACE(name);
        auto result = client->Translate(core::background(), "zh", "en", "你好");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), "拒绝重定向至 127.0.0.2");
        // The console text hides the technical reason, which is kept as the cause. The check for
        // null must end the test, because the next line reads the cause's text.
        ASSERT_NE(result.error().cause(), nullptr);
        EXPECT_NE(result.error().cause()->text().find("redirect refused: 307 to another origin"), std::string::npos)
            << result.error().cause()->text();
    }
    EXPECT_EQ(elsewhere.connections(), 0);
}

}  // namespace
}  // namespace orvanta::translate
