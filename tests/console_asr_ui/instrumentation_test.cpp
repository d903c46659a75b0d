// The action recorder's wrappers and the short log form of long texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "console/diagnostics/action_instrumentation.hpp"
#include "core/utf8.hpp"
#include "support/manual_clock.hpp"

namespace orvanta::console {
namespace {

using namespace std::chrono_literals;

TEST(AbbreviateLogText, CutsToHeadEllipsisTail) {
    std::string twoHundred;
    for (int i = 0; i < 200; ++i) twoHundred += static_cast<char>('a' + i % 26);
    struct Case {
        std::string text;
        int n;
        std::string want;
    };
    // The limit is split between head and tail and counts characters, not bytes: 10 keeps 5 and 5,
    // while 1 leaves the head empty and gives its one character to the tail. The ellipsis with its
    // spaces comes on top of the limit. A line break becomes a backslash and an n, so a logged
    // text stays on one line, and outer spaces go.
    const Case cases[] = {
        {"abc", 120, "abc"},
        {twoHundred, 10, twoHundred.substr(0, 5) + " … " + twoHundred.substr(195)},
        {twoHundred, 1, " … " + twoHundred.substr(199)},
        {"abcde", 5, "abcde"},
        {"a\nb", 120, "a\\nb"},
        {"  a\nb  ", 0, "a\\nb"},
        {"一二三四五六", 4, "一二 … 五六"},
    };
    for (const auto& c : cases) EXPECT_EQ(abbreviateLogText(c.text, c.n), c.want) << c.text << " n=" << c.n;
    // 120 splits into 60 and 60, and the ellipsis with its two spaces adds 3.
    EXPECT_EQ(core::utf8::runeCount(abbreviateLogText(std::string(130, 'x'), 0)), 123u) << "n <= 0 means 120";
}

TEST(Instrumentation, WithoutALogTheWrapperOnlyRunsTheHandlerOnce) {
    orvanta::testing::ManualClock clock;
    int taps = 0;
    auto tap = instrumentedTap(nullptr, "清空输入", [&] { ++taps; }, clock);
    tap();
    EXPECT_EQ(taps, 1);
    std::vector<std::string> values;
    auto change = instrumentedChange(nullptr, "ASR引擎", [&](const std::string& v) { values.push_back(v); }, clock);
    change("Qwen3-ASR");
    EXPECT_EQ(values, std::vector<std::string>{"Qwen3-ASR"});
    // Calling an empty std::function throws, so the wrapper has to check for a handler before it
    // runs one.
    instrumentedTap(nullptr, "账户", {}, clock)();  // no handler: nothing to run
}

TEST(Instrumentation, AnOpenLogGetsTheActionAndSlowHandlerLines) {
    orvanta::testing::ManualClock clock;
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    auto log = std::make_shared<RuntimeDiagLogger>(file);
    // The handlers move the clock themselves, which makes the elapsed time exact: 150 ms is still
    // fast, one nanosecond more is slow and adds a second log line.
    auto fast = instrumentedTap(log, "投屏开关", [&] { clock.advance(150ms); }, clock);
    auto slow = instrumentedTap(log, "ASR开关", [&] { clock.advance(150ms + 1ns); }, clock);
    auto select = instrumentedChange(log, "断句模式", [&](const std::string&) { clock.advance(200ms); }, clock);
    fast();
    slow();
    select("断句：VAD（出句快，连续讲话推荐）");
    // C requires a repositioning between writing a stream and reading it; the rewind does that and
    // starts the read at the first line.
    std::rewind(file);
    std::string text;
    char buf[512];
    while (std::fgets(buf, sizeof buf, file)) text += buf;
    EXPECT_EQ(text,
              "ui_action button=\"投屏开关\"\n"
              "ui_action button=\"ASR开关\"\n"
              "ui_action_slow button=\"ASR开关\" elapsed=150.000001ms（回调在 UI 线程上执行，界面这段时间是卡住的）\n"
              "ui_action select=\"断句模式\" value=\"断句：VAD（出句快，连续讲话推荐）\"\n"
              "ui_action_slow select=\"断句模式\" elapsed=200ms\n");
    EXPECT_TRUE(log->Close());
    EXPECT_TRUE(log->Close()) << "a second close has nothing to close";
    log->Printf("after close {}", 1);  // dropped
}

}  // namespace
}  // namespace orvanta::console
