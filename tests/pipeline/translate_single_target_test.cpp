/*
 * Checks one translation request from start to result: shortcuts that need no translator, up to
 * two attempts with a pause between them, and how failures, time-outs and cancellation are
 * reported. A scripted translator plays one prepared step per call and counts the calls. The
 * request runs on a second thread while the test waits for timers to be armed on a recording
 * clock, then advances it or cancels the context. Waiting first is what keeps these steps in
 * order.
 */
#include "pipeline/translate_single_target.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <string>

#include "core/error.hpp"
#include "recording_clock.hpp"
#include "translate/translator.hpp"

namespace orvanta::pipeline {
namespace {

using namespace std::chrono_literals;
using testing::RecordingClock;

// Plays one scripted step per call: a fixed answer, or blocking until the attempt's context ends.
class ScriptedTranslator final : public translate::Translator {
public:
    using Step = std::function<core::Result<std::string>(const core::ContextPtr&)>;

    explicit ScriptedTranslator(std::deque<Step> steps) : m_steps(std::move(steps)) {}
    std::string Name() const override { return "scripted"; }
    core::Result<std::string> Translate(const core::ContextPtr& ctx, std::string_view, std::string_view,
                                        std::string_view) override {
        // The step is taken out under the lock but run after it is released. A step may block
        // until its context ends, and calls() must stay usable meanwhile.
        Step step;
        {
            std::lock_guard lock(m_mu);
            ++m_calls;
            // A call beyond the script is counted and fails, so an unexpected extra attempt shows
            // up in the result.
            if (m_steps.empty()) return core::fail("script exhausted");
            step = std::move(m_steps.front());
            m_steps.pop_front();
        }
        return step(ctx);
    }
    int calls() const {
        std::lock_guard lock(m_mu);
        return m_calls;
    }

private:
    mutable std::mutex m_mu;
    std::deque<Step> m_steps;
    int m_calls = 0;
};

ScriptedTranslator::Step answer(std::string text) {
    return [text](const core::ContextPtr&) -> core::Result<std::string> { return text; };
}
ScriptedTranslator::Step failWith(std::string text) {
    return [text](const core::ContextPtr&) -> core::Result<std::string> { return core::fail(text); };
}
// Blocks until the attempt's context ends and reports it as the context's own error.
ScriptedTranslator::Step blockUntilDone() {
    return [](const core::ContextPtr& ctx) -> core::Result<std::string> {
        ctx->wait();
        // wait() returns once the context has ended, so its error is set and can be read. The
        // prefix reappears in the text that the cancellation test expects.
        return core::fail(core::Error::wrap("chat completions", *ctx->err()));
    };
}

struct Fixture {
    RecordingClock clock;
    std::shared_ptr<ScriptedTranslator> tr;
    core::ContextPtr ctx;
    core::CancelFunc cancel;

    explicit Fixture(std::deque<ScriptedTranslator::Step> steps)
        : tr(std::make_shared<ScriptedTranslator>(std::move(steps))) {
        std::tie(ctx, cancel) = core::withCancel(core::background());
    }
    std::future<SingleTargetResult> start(std::string source = "zh", std::string target = "en",
                                          std::string text = "你好") {
        // The task uses the fixture through this, so the fixture must outlive it. In the tests the
        // future is declared after the fixture and is destroyed first, and a future from
        // std::async waits for its task.
        return std::async(std::launch::async, [this, source, target, text] {
            return translateSingleTarget(ctx, tr, source, target, TranslationSwitch::On, text, clock);
        });
    }
};

TEST(TranslateSingleTarget, SameLanguageNeedsNoTranslator) {
    RecordingClock clock;
    // Equal languages return the text before the switch and the translator are looked at, so Off
    // and a null translator do no harm. Blank text is still no success.
    auto r = translateSingleTarget(core::background(), nullptr, "en", "en", TranslationSwitch::Off, "Hi", clock);
    EXPECT_EQ(r.text, "Hi");
    EXPECT_TRUE(r.success);
    auto blank = translateSingleTarget(core::background(), nullptr, "en", "en", TranslationSwitch::On, "  ", clock);
    EXPECT_FALSE(blank.success);
}

TEST(TranslateSingleTarget, PlaceholdersBeforeAnyCall) {
    RecordingClock clock;
    // The script is empty, and the zero count at the end shows that each placeholder is chosen
    // without a call.
    auto tr = std::make_shared<ScriptedTranslator>(std::deque<ScriptedTranslator::Step>{});
    EXPECT_EQ(translateSingleTarget(core::background(), tr, "zh", "", TranslationSwitch::On, "x", clock).text,
              "(语言不支持)");
    EXPECT_EQ(translateSingleTarget(core::background(), tr, "zh", "en", TranslationSwitch::Off, "x", clock).text,
              "(翻译已关闭)");
    EXPECT_EQ(translateSingleTarget(core::background(), nullptr, "zh", "en", TranslationSwitch::On, "x", clock).text,
              "(翻译器未初始化)");
    EXPECT_EQ(tr->calls(), 0);
}

TEST(TranslateSingleTarget, SuccessIsTrimmedAndEmptyIsNoSuccess) {
    Fixture f({answer("  Hello  "), answer("   ")});
    auto r = f.start().get();
    EXPECT_EQ(r.text, "Hello");
    EXPECT_TRUE(r.success);
    // The second start takes the second step. An empty answer is not tried again, as a third call
    // would have left the "script exhausted" error.
    auto empty = f.start().get();
    EXPECT_EQ(empty.text, "");
    EXPECT_FALSE(empty.success);
    EXPECT_EQ(empty.errorText, "");
}

TEST(TranslateSingleTarget, RetryableFailureWaitsThePauseThenSucceeds) {
    Fixture f({failWith("deepl status=503: busy"), answer("Hello")});
    auto fut = f.start();
    // Advancing before the pause is armed would start the pause at the later time and leave the
    // request waiting.
    ASSERT_TRUE(f.clock.waitArmed(2));  // attempt time-out, then the pause
    EXPECT_EQ(f.clock.armed()[1], 300ms);
    f.clock.advance(299ms);
    // This waits 50 ms of real time to see that the request is still pausing 1 ms before the end.
    EXPECT_EQ(fut.wait_for(50ms), std::future_status::timeout);
    EXPECT_EQ(f.tr->calls(), 1);
    f.clock.advance(1ms);
    auto r = fut.get();
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.text, "Hello");
    EXPECT_EQ(f.tr->calls(), 2);
}

TEST(TranslateSingleTarget, TwoRetryableFailuresGiveTheShortReason) {
    Fixture f({failWith("status=503"), failWith("status=503")});
    auto fut = f.start();
    ASSERT_TRUE(f.clock.waitArmed(2));
    f.clock.advance(300ms);
    auto r = fut.get();
    // The raw status text is replaced by a short reason once the second attempt has failed too.
    EXPECT_EQ(r.text, "(翻译失败: 翻译服务异常)");
    EXPECT_FALSE(r.timedOut);
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(f.tr->calls(), 2);
}

TEST(TranslateSingleTarget, NonRetryableFailureIsNotRetried) {
    Fixture f({failWith("youdao status=400: the request body was rejected upstream")});
    auto r = f.start().get();
    // The message is cut after 40 characters, counting the blank before the three dots.
    EXPECT_EQ(r.errorText, "youdao status=400: the request body was ...");
    EXPECT_EQ(f.tr->calls(), 1);
}

TEST(TranslateSingleTarget, CancelDuringFirstAttemptStopsAtOnce) {
    Fixture f({blockUntilDone(), answer("never")});
    auto fut = f.start();
    // The armed time-out shows that the attempt has begun, so the cancel falls inside it.
    ASSERT_TRUE(f.clock.waitArmed(1));
    f.cancel();
    auto r = fut.get();
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.text, "(翻译失败: chat completions: context canceled)");
    EXPECT_EQ(f.tr->calls(), 1);
}

TEST(TranslateSingleTarget, CancelDuringThePauseFailsAsCancelled) {
    Fixture f({failWith("status=502"), answer("never")});
    auto fut = f.start();
    // Two timers mean that the first attempt has failed and the pause is running; the cancel ends
    // it without using the second step.
    ASSERT_TRUE(f.clock.waitArmed(2));
    f.cancel();
    auto r = fut.get();
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(f.tr->calls(), 1);
}

TEST(TranslateSingleTarget, AttemptsThatRunPastTheirTimeoutAreRetriedOnceThenTimedOut) {
    Fixture f({blockUntilDone(), blockUntilDone()});
    auto fut = f.start("zh", "en", std::string(50, 'a'));
    // Timers are counted from the start, including those that have ended: first time-out, pause,
    // second time-out. Each must be armed before the clock moves past it.
    ASSERT_TRUE(f.clock.waitArmed(1));
    EXPECT_EQ(f.clock.armed()[0], 2300ms);
    f.clock.advance(2300ms);
    ASSERT_TRUE(f.clock.waitArmed(2));
    f.clock.advance(300ms);
    ASSERT_TRUE(f.clock.waitArmed(3));
    f.clock.advance(2300ms);
    auto r = fut.get();
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(r.errorText, "请求超时");
    EXPECT_EQ(f.tr->calls(), 2);
}

TEST(TargetTranslationTimeout, ByLengthAndLanguages) {
    // Length and language pair both matter. From "zh" to "en", 50 letters get 2300 ms and 85 get
    // 3400 ms.
    EXPECT_EQ(targetTranslationTimeout("zh", "en", std::string(50, 'a')), 2300ms);
    EXPECT_EQ(targetTranslationTimeout("en", "ja", std::string(90, 'a')), 3400ms);
    EXPECT_EQ(targetTranslationTimeout("th", "ar", std::string(130, 'a')), 4400ms);
    EXPECT_EQ(targetTranslationTimeout("zh", "en", std::string(85, 'a')), 3400ms);
    EXPECT_EQ(targetTranslationTimeout("zh", "ko", "短"), 1800ms);
}

}  // namespace
}  // namespace orvanta::pipeline
