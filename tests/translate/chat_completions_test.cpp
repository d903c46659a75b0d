/*
 * Runs the streaming chat translator against a local server that plays scripted answers, and
 * checks both what it returns and what it sends. The fixture's make() ties each translator to that
 * server and to a hand-moved clock. Retry back-offs wait on this clock, while idle limits and
 * attempt deadlines pass in real time without it being moved. A test that expects a retry
 * therefore runs the call on a second thread and advances the clock from its own. A test that
 * calls Translate directly would hang if the failure were retried, so its return already shows a
 * single attempt. Setting a new script replaces the old one, and the last reply of a script
 * repeats for further requests.
 */
#include "support/eventually.hpp"
#include "translate/chat_completions.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>
#include <thread>

#include "support/chat_stub_server.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"
#include "support/scripted_http_server.hpp"
#include "support/temp_home.hpp"
#include "support/tls_front.hpp"

namespace orvanta::translate {
namespace {

using testing::ChatReply;
using testing::ChatStubServer;
using testing::chatDelta;

// Polls until cond holds, with a generous deadline for a loaded machine.
using orvanta::testing::eventually;

// The server and clock live in the fixture, so each test gets its own request count and a clock
// with no timers left over. Translators hold a pointer to m_clock and must not be used after the
// test ends.
class ChatTest : public ::testing::Test {
protected:
    // The key goes in with blanks around it, so the requests also exercise its trimming. The two
    // limits can be set per test: a test of one needs the other far away, or the wrong one may end
    // the stream first.
    std::shared_ptr<ChatCompletionsTranslator> make(std::string model = "gpt-4o-mini", std::int64_t timeoutMS = 20000,
                                                    std::chrono::milliseconds idle = std::chrono::seconds(8)) {
        ClientOptions options;
        options.clock = &m_clock;
        options.idleLimit = idle;
        return NewChatCompletionsTranslator(" sk-test ", m_server.endpoint(), model, timeoutMS, options);
    }
    ChatStubServer m_server;
    orvanta::testing::ManualClock m_clock;
};

// The first event is cut inside the JSON string, between "Hel" and "lo", so a delta may be parsed
// only once its whole line has arrived. The script also mixes CRLF and LF line ends, a comment
// line and an event with no choices. None of these may end the stream or add text.
TEST_F(ChatTest, StreamsPiecesSplitAcrossReads) {
    m_server.script({ChatReply::sse({"data: {\"choices\":[{\"delta\":{\"content\":\"Hel", "lo\"}}]}\r\n\r\n",
                                     ": keep-alive comment\r\n", chatDelta(" world", "\r\n"),
                                     "data: {\"choices\":[]}\n\n", "data: [DONE]\r\n\r\n", chatDelta("ignored")})});
    auto t = make();
    EXPECT_EQ(t->Name(), "chat-completions-gpt-4o-mini");
    // The callback gets the text accumulated so far and not the single piece. Two content events
    // give "Hello" and then "Hello world". The comment and the empty choices cause no call, and
    // the delta after [DONE] is never read into the answer.
    std::vector<std::string> deltas;
    auto result = t->TranslateStream(core::background(), "中文", "英语", "  你好世界 ",
                                     [&](const std::string& acc) { deltas.push_back(acc); });
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(*result, "Hello world");
    EXPECT_EQ(deltas, (std::vector<std::string>{"Hello", "Hello world"}));
    ASSERT_TRUE(m_server.problems().empty()) << m_server.problems().front();

    auto body = m_server.bodies().at(0);
    EXPECT_EQ(body["model"], "gpt-4o-mini");
    EXPECT_EQ(body["stream"], true);
    EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), 0.1);
    // The field must be absent here, not merely false. The Qwen model in a later test gets it set
    // to false.
    EXPECT_FALSE(body.contains("enable_thinking"));
    const std::string system = body["messages"][0]["content"];
    EXPECT_TRUE(system.starts_with("你是一个实时语音同声传译引擎，尤其擅长人工智能（AI）、软件与科技领域。将口语 "
                                   "Chinese (Simplified) 翻译为 English。\n\n规则（严格执行）：\n1. "));
    EXPECT_NE(system.find("\n11. 输出语言约束："), std::string::npos);
    EXPECT_NE(system.find("\n12. 人名规则（最高优先级）："), std::string::npos);
    EXPECT_EQ(body["messages"][1]["content"], "你好世界");
    // Keys are written in sorted order.
    const std::string raw = m_server.http().requests().at(0).body;
    EXPECT_LT(raw.find("\"messages\""), raw.find("\"model\""));
    EXPECT_LT(raw.find("\"stream\""), raw.find("\"temperature\""));
}

// Three inputs are settled before any request. "中文" and "zh" resolve to one language, so the
// trimmed source is returned. Blank text gives an empty success, and an unknown language gives an
// error that quotes the name with its newline escaped. The count of zero at the end covers all
// three calls.
TEST_F(ChatTest, NoRequestCases) {
    auto t = make();
    EXPECT_EQ(t->Translate(core::background(), "中文", "zh", " 原文 ").value(), "原文");
    EXPECT_EQ(t->Translate(core::background(), "中文", "英语", "   ").value(), "");
    auto bad = t->Translate(core::background(), "中文", "Klingon\n", "x");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "unsupported language pair: \"中文\" -> \"Klingon\\n\"");
    EXPECT_EQ(m_server.http().requestCount(), 0u);
}

TEST_F(ChatTest, StreamEndsWithoutDoneAndMalformedLines) {
    // The connection closes after one delta with no [DONE]. Text already received then counts as a
    // complete answer and not as a failure.
    m_server.script({ChatReply::sse({chatDelta("partial")})});
    auto t = make("Qwen3.5-Flash");
    EXPECT_EQ(t->Translate(core::background(), "粤语", "中文", "今日").value(), "partial");
    auto body = m_server.bodies().at(0);
    EXPECT_EQ(body["enable_thinking"], false);
    EXPECT_EQ(std::string(body["messages"][0]["content"]).find("12. 人名规则"), std::string::npos)
        << "the personal-name rule is only for a Chinese (Simplified) source";

    // Nothing in this stream leaves text. The first line has no blank after "data:" and is passed
    // over, for otherwise "x" would be in the result. The broken JSON is skipped, and the lone
    // replacement character between blanks is cleaned away. What remains is empty, which is an
    // error and is not retried.
    m_server.script({ChatReply::sse({"data:{\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n\n", "data: {broken\n\n",
                                     chatDelta(" \xEF\xBF\xBD "), "data: [DONE]\n\n"})});
    auto empty = t->Translate(core::background(), "中文", "英语", "再来");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().text(), "stream translation empty output");
}

// The wait before a retry doubles: 180 ms after the 429 and 360 ms after the 503. Each wait is
// probed one millisecond short of its end and then completed, so both a shorter and a longer
// back-off would fail.
TEST_F(ChatTest, RetriesTransientStatusesAfterBackOff) {
    m_server.script({ChatReply::plain(429, "slow down"), ChatReply::plain(503, ""),
                     ChatReply::sse({chatDelta("done"), "data: [DONE]\n\n"})});
    auto t = make();
    // The call must run on another thread, because it blocks in its back-off until this thread
    // moves the clock.
    auto call = std::async(std::launch::async, [&] { return t->Translate(core::background(), "en", "zh", "hi"); });
    ASSERT_TRUE(m_server.http().waitForRequests(1));
    // A request is counted before its answer has been handled, so the back-off timer may not exist
    // yet. Advancing too early would be lost on it, and the retry would then wait for time that
    // never comes.
    ASSERT_TRUE(eventually([&] { return m_clock.pendingTimers() == 1; }));
    m_clock.advance(std::chrono::milliseconds(179));
    EXPECT_EQ(m_server.http().requestCount(), 1u) << "no retry before 180 ms";
    m_clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(m_server.http().waitForRequests(2));
    ASSERT_TRUE(eventually([&] { return m_clock.pendingTimers() == 1; }));
    m_clock.advance(std::chrono::milliseconds(359));
    EXPECT_EQ(m_server.http().requestCount(), 2u) << "no retry before 360 ms";
    m_clock.advance(std::chrono::milliseconds(1));
    auto result = call.get();
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(*result, "done");
    EXPECT_EQ(m_server.http().requestCount(), 3u);
}

TEST_F(ChatTest, StatusErrors) {
    auto t = make();
    // The body goes into the error text with its outer blanks removed. A 401 ends the call at once
    // even without a delta callback, where retries would be possible.
    m_server.script({ChatReply::plain(401, " {\"error\":\"invalid key\"} ")});
    auto unauthorized = t->Translate(core::background(), "en", "zh", "hi");
    ASSERT_FALSE(unauthorized);
    EXPECT_EQ(unauthorized.error().text(), "chat completions status=401: {\"error\":\"invalid key\"}");
    EXPECT_EQ(m_server.http().requestCount(), 1u) << "401 is not retried";

    // An HTML error page longer than 2048 bytes is cut, and still classified by its status.
    std::string page = "<html>" + std::string(5000, 'x') + "</html>";
    // The page has 6 + 5000 + 7 = 5013 bytes. The error keeps the first 2048, which are "<html>"
    // and 2042 of the x's.
    m_server.script({ChatReply::plain(502, page, "text/html")});
    auto gateway = t->TranslateStream(core::background(), "en", "zh", "hi", [](const std::string&) {});
    ASSERT_FALSE(gateway);
    EXPECT_EQ(gateway.error().text(), "chat completions status=502: " + page.substr(0, 2048));
    // The error still classes as retryable although no retry took place. The single attempt comes
    // from the delta callback and not from the kind of error.
    EXPECT_TRUE(isRetryableTranslateErr(gateway.error()));
    EXPECT_EQ(m_server.http().requestCount(), 2u) << "with a delta callback there is one attempt only";

    // With an empty body there is nothing to quote, so the error falls back to the status code and
    // its standard phrase.
    m_server.script({ChatReply::plain(503, "")});
    auto unavailable = t->TranslateStream(core::background(), "en", "zh", "hi", [](const std::string&) {});
    ASSERT_FALSE(unavailable);
    EXPECT_EQ(unavailable.error().text(), "chat completions status=503: 503 Service Unavailable");
}

TEST_F(ChatTest, IdleStallIsAnErrorAndRetried) {
    // The second argument of sse keeps the connection open after the last piece. The stream then
    // neither ends nor brings data, and only the idle limit can finish it. The single reply serves
    // all four requests of this test.
    m_server.script({ChatReply::sse({chatDelta("half")}, true)});
    auto t = make("gpt-4o-mini", 20000, std::chrono::milliseconds(200));
    // The 200 ms pass in real time with the clock untouched. The "half" already received is not
    // returned as an answer: a stall is a failure, unlike a stream that closes without [DONE].
    auto once = t->TranslateStream(core::background(), "en", "zh", "hi", [](const std::string&) {});
    ASSERT_FALSE(once);
    EXPECT_EQ(once.error().text(), "stream idle timeout: no data received for 200ms");
    EXPECT_TRUE(isRetryableTranslateErr(once.error()));
    EXPECT_EQ(m_server.http().requestCount(), 1u);

    core::ContextPtr ctx = core::background();
    auto call = std::async(std::launch::async, [&] { return t->Translate(ctx, "en", "zh", "hi"); });
    // Three attempts: each idles out, with back-offs of 180 ms and 360 ms between them.
    ASSERT_TRUE(m_server.http().waitForRequests(2));
    // The timer appears only after the attempt has stalled for its real 200 ms, so this wait must
    // outlast the idle limit. The one pending timer is the back-off.
    ASSERT_TRUE(eventually([&] { return m_clock.pendingTimers() == 1; }));
    m_clock.advance(std::chrono::milliseconds(180));
    ASSERT_TRUE(m_server.http().waitForRequests(3));
    ASSERT_TRUE(eventually([&] { return m_clock.pendingTimers() == 1; }));
    m_clock.advance(std::chrono::milliseconds(360));
    ASSERT_TRUE(m_server.http().waitForRequests(4));
    // The third attempt also idles out in real time, and no back-off follows it, so the call
    // returns without another clock step.
    auto thrice = call.get();
    ASSERT_FALSE(thrice);
    EXPECT_EQ(thrice.error().text(), "stream idle timeout: no data received for 200ms");
    // One request came from the call with a callback and three from the call without, so the total
    // is 4.
    EXPECT_EQ(m_server.http().requestCount(), 4u);
}

// A cancel must break a read that is waiting for data. The idle limit here is the default 8
// seconds and the timeout 20, so neither is needed to end the call.
TEST_F(ChatTest, CancelMidStreamReturnsWhileServerStalls) {
    m_server.script({ChatReply::sse({chatDelta("first")}, true)});
    auto t = make();
    auto [ctx, cancel] = core::withCancel(core::background());
    // The first piece has arrived and the server now holds the stream open without data.
    auto result = t->TranslateStream(ctx, "en", "zh", "hi", [&, c = cancel](const std::string&) {
        // Waiting for the stall before cancelling makes sure that the client has no more data to
        // read. A failed ASSERT leaves only this callback, so the cancel would be skipped and the
        // stream would run on to its idle limit.
        ASSERT_TRUE(m_server.http().waitForStalling(1));
        c();
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "context canceled");
    EXPECT_TRUE(result.error().is(core::errc::cancelled));
    // Returned on the cancel, not on the server ending its answer.
    EXPECT_EQ(m_server.http().stallingHandlers(), 1);
}

// Cancelling must wake the back-off itself, since the clock is never moved here. The error is then
// the cancel and no longer the status 500 that caused the wait, and no second request goes out.
TEST_F(ChatTest, CancelDuringBackOff) {
    m_server.script({ChatReply::plain(500, "boom")});
    auto t = make();
    auto [ctx, cancel] = core::withCancel(core::background());
    auto call = std::async(std::launch::async, [&, c = ctx] { return t->Translate(c, "en", "zh", "hi"); });
    ASSERT_TRUE(eventually([&] { return m_clock.pendingTimers() == 1; }));
    cancel();
    auto result = call.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "context canceled");
    EXPECT_EQ(m_server.http().requestCount(), 1u);
}

// The attempt gets 300 ms while the idle limit is 30 seconds, so the deadline must come first on a
// stream that sends nothing. Running out of time is final: a retry would wait on the clock, which
// nobody moves.
TEST_F(ChatTest, AttemptDeadlineIsNotRetried) {
    m_server.script({ChatReply::sse({}, true)});
    auto t = make("gpt-4o-mini", 300, std::chrono::seconds(30));
    auto result = t->Translate(core::background(), "en", "zh", "hi");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(core::errc::deadline_exceeded)) << result.error().text();
    EXPECT_FALSE(isRetryableTranslateErr(result.error()));
    EXPECT_EQ(m_server.http().requestCount(), 1u);
}

// A server that streams deltas on and on (and then holds the connection open): the answer is cut
// off at a few times the request's size with a clear failure, long before the deadline; an answer
// long for its request but within that bound still arrives whole.
TEST_F(ChatTest, AFloodOfDeltasEndsAtTheAnswerBound) {
    // The flood offers 2000 pieces of 1000 bytes, about 2 MB of text for a two-character source.
    // It is then held open, so neither the end of the stream nor the ten-minute timeout can be
    // what stops it.
    const std::string piece(1000, 'x');
    std::vector<std::string> flood;
    for (int i = 0; i < 2000; ++i) flood.push_back(chatDelta(piece));
    std::vector<std::string> longButFine;
    // The good answer is about 8.5 KB in multi-byte scripts and plain letters, far more than its
    // source but still within the bound. It shows that the bound does not cut off long but genuine
    // translations.
    for (int i = 0; i < 12; ++i) longButFine.push_back(chatDelta("สวัสดี ครับ, 你好 " + std::to_string(i) + " "));
    longButFine.push_back(chatDelta(std::string(8000, 'y')));
    longButFine.push_back("data: [DONE]\n\n");
    m_server.script({ChatReply::sse(flood, true), ChatReply::sse(longButFine)});
    auto t = make("gpt-4o-mini", 600000);
    std::size_t longest = 0;
    auto flooded = t->TranslateStream(core::background(), "中文", "英语", "你好",
                                      [&](const std::string& acc) { longest = std::max(longest, acc.size()); });
    ASSERT_FALSE(flooded);
    const std::size_t requestSize = m_server.http().requests().at(0).body.size();
    // The bound grows with the size of the whole request body, prompt included, and has a floor
    // for small requests. The test works it out from the bytes the server received, so a longer
    // prompt does not break it.
    const std::size_t limit = std::max(kAnswerSizeFactor * requestSize, kMinAnswerLimit);
    EXPECT_EQ(flooded.error().text(), "译文过长：超过 " + std::to_string(limit) + " 字节");
    EXPECT_FALSE(isRetryableTranslateErr(flooded.error()));
    // The callback never sees text above the limit, yet gets everything up to the last piece that
    // fits. Were the limit 64,500 bytes, the longest text would be 64,000, because one more piece
    // would make 65,000.
    EXPECT_LE(longest, limit);
    EXPECT_GT(longest + piece.size(), limit);

    auto fine = t->TranslateStream(core::background(), "中文", "泰语", "你好", [](const std::string&) {});
    ASSERT_TRUE(fine) << fine.error().text();
    EXPECT_TRUE(fine->ends_with(std::string(8000, 'y')));
}

// One line of the stream far above the 1 MiB a line may have: the operator reads that the
// translation was too long, in the console's language; the log keeps the reader's own words.
TEST_F(ChatTest, AnEndlessLineIsToldAsATranslationTooLong) {
    // The opening piece starts an event and no piece holds a line end, so 8 MiB arrive as one
    // unfinished line. The reader has to give up while collecting it, since no complete event ever
    // reaches the JSON parser.
    std::vector<std::string> pieces{"data: {\"choices\":[{\"delta\":{\"content\":\""};
    for (int i = 0; i < 8; ++i) pieces.push_back(std::string(1 << 20, 'z'));
    m_server.script({ChatReply::sse(pieces, true)});
    // The capture has to exist before the call, because the reader's own message goes only to the
    // log while the result carries the console text.
    orvanta::testing::LogCapture logs;
    auto result = make()->TranslateStream(core::background(), "中文", "英语", "你好", [](const std::string&) {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "译文过长：单行超过 1 MiB");
    EXPECT_FALSE(isRetryableTranslateErr(result.error()));
    EXPECT_TRUE(logs.contains("[chat-completions] stream read error: line too long: exceeds 1048576 bytes")) << logs.all();
}

// A chat service that answers with a redirect elsewhere (any status, one Location or two, to
// another host): the request's text and key go nowhere else, nothing is retried, and the failure
// names the host it pointed at in a text short enough to stand whole on the status line.
TEST_F(ChatTest, ARefusedRedirectIsToldWithTheHostItPointedAt) {
    using orvanta::testing::ScriptedHttpServer;
    // The second server listens on another loopback address, which makes it a different host. It
    // would answer properly if asked, so a followed redirect would show up as a connection and as
    // a different error.
    ScriptedHttpServer elsewhere([](const ScriptedHttpServer::Request&) {
        return ScriptedHttpServer::Action::Answer(200, "data: [DONE]\n\n");
    }, "127.0.0.2");
    const std::string other = elsewhere.url("/v1/chat/completions");
    struct Case {
        int status;
        std::vector<std::string> locations;
        std::string text;
    };
    std::vector<Case> cases;
    for (int status : {300, 301, 302, 303, 305, 307, 308, 399}) cases.push_back({status, {other}, "拒绝重定向至 127.0.0.2"});
    // With two Location values the target is ambiguous, so the text names no host.
    cases.push_back({307, {m_server.endpoint(), other}, "服务的重定向已拒绝"});
    // The status 305 is refused even when it points back at the service itself. The status decides
    // here and not the host.
    cases.push_back({305, {m_server.endpoint()}, "拒绝重定向至 127.0.0.1"});
    // A long host keeps just its last two labels behind an ellipsis. The fixed words take 19 bytes
    // and the shortened host 20, so the text has 39 of the 40 bytes allowed. With the full host of
    // 35 bytes it would have 54.
    cases.push_back({302, {"http://translate.gateway.example-proxy.com/v1"}, "拒绝重定向至 …example-proxy.com"});
    auto t = make();
    orvanta::testing::LogCapture logs;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " to " + c.locations.back());
        m_server.script({ChatReply::redirect(c.status, c.locations)});
        // The server is shared by all cases, so the count is compared with its value before the
        // call. Exactly one more request rules out a retry. It also rules out a followed redirect
        // to the service itself, which the other server could not notice.
        const std::size_t before = m_server.http().requestCount();
        auto result = t->Translate(core::background(), "中文", "英语", "今天的会议现在开始。");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), c.text);
        EXPECT_LE(result.error().text().size(), 40u);
        EXPECT_FALSE(isRetryableTranslateErr(result.error()));
        EXPECT_EQ(m_server.http().requestCount(), before + 1);
    }
    // Connections are counted and not requests, so even an opened socket that carried no data
    // would fail the test.
    EXPECT_EQ(elsewhere.connections(), 0);
    EXPECT_TRUE(logs.contains("redirect refused: 305 is not a redirect to follow (http://127.0.0.2:")) << logs.all();
    EXPECT_FALSE(logs.contains("sk-test")) << logs.all();
    EXPECT_FALSE(logs.contains("今天的会议")) << logs.all();
}

// The chat service over https: a redirect to plain http on another host is refused by its cause
// whatever its status, the text of the talk and the key never leave in clear text; a redirect
// within the service's own https origin is followed and the translation arrives.
TEST_F(ChatTest, AnHttpsServiceRedirectingToPlainHttpSendsNothingThere) {
    using orvanta::testing::ScriptedHttpServer;
    ScriptedHttpServer elsewhere([](const ScriptedHttpServer::Request&) {
        return ScriptedHttpServer::Action::Answer(200, "data: [DONE]\n\n");
    }, "127.0.0.2");
    // The TLS front passes its traffic to the scripted server's port, so scripts and request
    // counts work as in the plain tests.
    orvanta::testing::TlsFront tls(m_server.http().port());
    orvanta::testing::ScopedEnv env;
    // OpenSSL takes its default trusted certificates from this variable. It is set before the
    // translator is built, so that the front's own certificate authority is accepted.
    env.set("SSL_CERT_FILE", tls.caFile().string());
    const std::string endpoint = tls.url("/v1/chat/completions");
    ClientOptions options;
    options.clock = &m_clock;
    // make() would use the plain http endpoint, so this translator is built by hand with the same
    // key and clock.
    auto t = NewChatCompletionsTranslator(" sk-test ", endpoint, "gpt-4o-mini", 20000, options);
    orvanta::testing::LogCapture logs;
    for (int status : {300, 301, 302, 303, 305, 307, 308, 399}) {
        SCOPED_TRACE(status);
        // The status is judged before the target. For 307 the logged cause is the step from https
        // to http, while for 300, 305 and 399 it is that the status is no redirect to follow. The
        // console text is the same for both.
        const bool followable = status != 300 && status != 305 && status != 399;
        m_server.script({ChatReply::redirect(status, {elsewhere.url("/v1/chat/completions")})});
        auto result = t->Translate(core::background(), "中文", "英语", "今天的会议现在开始。");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), "拒绝重定向至 127.0.0.2");
        EXPECT_FALSE(isRetryableTranslateErr(result.error()));
        const std::string line = fmt::format("http: POST {}: redirect refused: {} {} ({})", endpoint, status,
                                             followable ? "from https to http" : "is not a redirect to follow",
                                             elsewhere.baseURL());
        // The log grows over the whole loop, but the expected line contains the status, so a line
        // from an earlier round cannot satisfy a later one.
        EXPECT_TRUE(logs.contains(line)) << line << "\n" << logs.all();
    }
    // A 307 keeps the method and the body, so the same POST is sent again to the https endpoint
    // and gets the second scripted reply. This counts as one attempt and needs no back-off.
    m_server.script({ChatReply::redirect(307, {endpoint}), ChatReply::sse({chatDelta("The meeting begins.")})});
    auto followed = t->Translate(core::background(), "中文", "英语", "今天的会议现在开始。");
    ASSERT_TRUE(followed) << followed.error().text();
    EXPECT_EQ(*followed, "The meeting begins.");
    EXPECT_EQ(elsewhere.connections(), 0);
    EXPECT_FALSE(logs.contains("sk-test")) << logs.all();
    EXPECT_FALSE(logs.contains("今天的会议")) << logs.all();
}

TEST_F(ChatTest, HistoryAndPreviousTranslation) {
    auto t = make();
    // With no history for the pair the prompt is just the trimmed text, without headings or the
    // notice.
    EXPECT_EQ(t->buildUserPrompt("Chinese (Simplified)", "English", " 裸文本 "), "裸文本");
    // Six translations are made but the prompt shows only S2 to S6, so the history keeps the
    // latest five and drops the oldest first.
    for (int i = 1; i <= 6; ++i) {
        m_server.script({ChatReply::sse({chatDelta("T" + std::to_string(i))})});
        ASSERT_TRUE(t->Translate(core::background(), "中文", "英语", "S" + std::to_string(i)));
    }
    // The snapshot is stored under the codes "zh" and "en" and found again under "中文" and "英语".
    // Both spellings resolve to one pair key, so callers may mix them.
    t->SetPreviousTranslationByLang("zh", "en", "上一句", "Previous");
    std::string prompt = t->buildUserPrompt("中文", "英语", "新句子");
    std::string want = "【近期对话上下文】\n";
    for (int i = 2; i <= 6; ++i) want += "原：S" + std::to_string(i) + "\n译：T" + std::to_string(i) + "\n";
    want += "\n【上次识别纠错参考】\n原：上一句\n译：Previous\n\n";
    want += "以上历史内容仅供参考术语和语气风格，禁止在输出中重复、翻译或提及。\n\n待翻译文本：\n新句子";
    EXPECT_EQ(prompt, want);
    // The previous snapshot whose source is the new text is left out; other pairs have their own history.
    EXPECT_EQ(t->buildUserPrompt("中文", "日语", "上一句"), "上一句");
    // A snapshot set without languages serves a pair whose names do not resolve, for which the key
    // is "__legacy__". The six earlier translations belong to another pair, so the prompt has no
    // recent-context section.
    t->SetPreviousTranslation("旧", "old");
    EXPECT_EQ(t->buildUserPrompt("xx-bad", "en", "新"),
              "【上次识别纠错参考】\n原：旧\n译：old\n\n以上历史内容仅供参考术语和语气风格，禁止在输出中重复、翻译或提及。"
              "\n\n待翻译文本：\n新");
    EXPECT_EQ(contextPairKey("中文", "英语"), "Chinese (Simplified)->English");
    EXPECT_EQ(contextPairKey("", "en"), "__legacy__");
}

// Retryable errors are told by their text, final ones also by their cause. The wrapped error reads
// "timeout" but carries a deadline as its cause and stays final, although an idle timeout of the
// stream is retried.
TEST(RetryableErrors, Table) {
    const std::pair<core::Error, bool> cases[] = {
        {core::Error("chat completions status=429: x"), true},
        {core::Error("POST http://h: connection reset (x)"), true},
        {core::Error("POST http://h: connection refused (x)"), true},
        {core::Error("server closed the connection: unexpected EOF"), true},
        {core::Error("Temporary failure"), true},
        {core::Error("stream idle timeout: no data received for 8s"), true},
        {core::Error("chat completions status=400: bad"), false},
        {core::canceledError(), false},
        {core::deadlineError(), false},
        {core::Error::wrap("timeout", core::deadlineError()), false},
        {core::Error(""), false},
    };
    for (const auto& [err, want] : cases) EXPECT_EQ(isRetryableTranslateErr(err), want) << err.text();
}

}  // namespace
}  // namespace orvanta::translate
