/*
 * Checks the queues that carry tasks to the UI: a source name picks one of three priorities, post
 * stores the task, and a call to pump runs a limited number of them on the caller's thread. The
 * tests post first, then pump and compare what ran with the counters. Tasks posted without a kind
 * are essential and survive a full queue; replaceable ones may be given up. The budget of a pass
 * grows with the backlog, so the numbers in the tables depend on each other.
 */
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "core/ui_tasks.hpp"

namespace orvanta::core {
namespace {

TEST(UITaskQueues, RoutesBySourceName) {
    struct Case {
        // Matching ignores case and outer blanks, and "asr" is decided before "translation":
        // "asr_translation" holds both and gets 0. Names with neither, and the empty one, fall to
        // 2.
        std::string source;
        int priority;
    } cases[] = {
        {"capture_start_asr", 0}, {"ds_asr_result", 0},         {"  ASR_live ", 0},
        {"asr_translation", 0},   {"translation_result", 1},    {"proj_translation_clear", 1},
        {"generic", 2},           {"", 2},                      {"audio_state", 2},
        {"billing_balance", 2},   {"Translation_state", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(UITaskQueues::priorityOf(c.source), c.priority) << c.source;
}

TEST(UITaskQueues, BudgetFollowsTheBacklog) {
    // Pairs sit on both sides of each threshold: 191 still gets 64, 192 already 160. From 896 up
    // to the full capacity the budget stays at 512.
    std::pair<std::size_t, int> cases[] = {{0, 64},    {191, 64},  {192, 160}, {383, 160}, {384, 256},
                                           {639, 256}, {640, 384}, {895, 384}, {896, 512}, {1792, 512}};
    for (auto [depth, budget] : cases) EXPECT_EQ(UITaskQueues::budgetFor(depth), budget) << depth;
    EXPECT_EQ(UITaskQueues::capacity(), 1792u);
}

TEST(UITaskQueues, BlankSourceCountsAsGenericAndKeepsCase) {
    UITaskQueues q;
    q.post("   ", [] {});
    q.post("  ASR_Live ", [] {});
    q.post("x", nullptr);  // an absent task changes nothing
    EXPECT_EQ(q.depth(2), 1u);
    EXPECT_EQ(q.depth(0), 1u);
    EXPECT_EQ(q.counters().enqueued, 2u);
    // Both have one task, so the name decides, and an upper-case A sorts before a lower-case g.
    // Routing folds the case but the summary shows the name as posted, trimmed.
    EXPECT_EQ(q.topSummary(5), "ASR_Live e=1 x=0 d=0 | generic e=1 x=0 d=0");
}

TEST(UITaskQueues, FullQueueGivesUpTheOldestReplaceableTask) {
    UITaskQueues q;
    std::vector<std::string> ran;
    q.post("asr_live", [&] { ran.push_back("live-0"); }, TaskKind::Replaceable);
    // One replaceable and 255 essential tasks fill the first queue to exactly 256, so the next
    // post must push something out.
    for (int i = 1; i < 256; ++i) q.post("asr_final", [&ran, i] { ran.push_back("final-" + std::to_string(i)); });
    ASSERT_EQ(q.depth(0), 256u);
    q.post("asr_final", [&] { ran.push_back("final-256"); });
    auto c = q.counters();
    // The task given up stays in the enqueued count: 257 were accepted, 256 remain.
    EXPECT_EQ(c.enqueued, 257u);
    EXPECT_EQ(c.dropped, 1u);
    EXPECT_EQ(c.lost, 1u);
    EXPECT_EQ(q.depth(0), 256u);
    while (q.depth() > 0) q.pump();
    // Depth 256 gives a budget of 160, so emptying the queue takes more than one pass.
    ASSERT_EQ(ran.size(), 256u);
    EXPECT_EQ(ran.front(), "final-1");
    EXPECT_EQ(ran.back(), "final-256");
}

TEST(UITaskQueues, EssentialTasksAreNeverLost) {
    UITaskQueues q;
    int ran = 0;
    // 256 fit and 4 go to the overflow. Those 4 count as dropped but not as lost, because they
    // still run.
    for (int i = 0; i < 260; ++i) q.post("asr_commit", [&] { ran++; });
    auto c = q.counters();
    EXPECT_EQ(c.dropped, 4u);
    EXPECT_EQ(c.lost, 0u);
    EXPECT_EQ(c.overflow, 4u);
    // A replaceable task arriving at a queue holding only essential ones is the one given up.
    q.post("asr_live", [&] { ran += 1000; }, TaskKind::Replaceable);
    EXPECT_EQ(q.counters().lost, 1u);
    while (q.depth() > 0) q.pump();
    // The replaceable task would have added 1000, so 260 also proves that it never ran.
    EXPECT_EQ(ran, 260);
    EXPECT_EQ(q.counters().executed, 260u);
}

TEST(UITaskQueues, PassTakesQueuesInPriorityOrderWithinBudget) {
    struct Case {
        // In the last 300 case the first queue holds 44 tasks beyond its 256, and they count
        // towards the depth: without them 856 would give a budget of 384 instead of 512.
        int q0, q1, q2;
        int ran0, ran1, ran2;
    } cases[] = {
        {256, 0, 1024, 64, 0, 448},  // depth 1280, budget 512
        {100, 0, 0, 64, 0, 0},       // budget 64: step 6 takes none
        {10, 300, 0, 10, 150, 0},    // budget 160: 128 then 22 more from the second queue
        {0, 0, 10, 0, 0, 10},
        {300, 300, 300, 64, 148, 300},  // depth 900, budget 512: 64, 128, 300, then 20 more from the second
        {50, 10, 0, 50, 10, 0},
    };
    for (const auto& c : cases) {
        UITaskQueues q;
        std::map<int, int> ran;
        auto fill = [&](const char* source, int n, int p) {
            for (int i = 0; i < n; ++i) q.post(source, [&ran, p] { ran[p]++; });
        };
        fill("asr_x", c.q0, 0);
        fill("translation_x", c.q1, 1);
        fill("generic", c.q2, 2);
        q.pump();
        EXPECT_EQ(ran[0], c.ran0);
        EXPECT_EQ(ran[1], c.ran1);
        EXPECT_EQ(ran[2], c.ran2);
    }
}

TEST(UITaskQueues, TasksPostedDuringAPassRunInIt) {
    UITaskQueues q;
    std::vector<int> order;
    q.post("generic", [&] {
        order.push_back(1);
        // Posts from inside a running task, on the same thread, so pump must allow post while a
        // task runs.
        q.post("generic", [&] { order.push_back(2); });
    });
    q.pump();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(UITaskQueues, FailingTaskIsLoggedAndThePumpGoesOn) {
    std::vector<std::string> lines;
    setLogSink([&](std::string_view l) { lines.emplace_back(l); });
    UITaskQueues q;
    bool next = false;
    q.post("hotword_status", [] { throw std::runtime_error("nil map"); });
    q.post("generic", [&] { next = true; });
    q.pump();
    // The sink refers to the local vector, so it is removed before the vector goes and before an
    // ASSERT can leave the test early.
    setLogSink(nullptr);
    EXPECT_TRUE(next);
    // A task that throws still counts as executed.
    EXPECT_EQ(q.counters().executed, 2u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("ui task panic source=\"hotword_status\" recovered=nil map\n"), std::string::npos);
}

TEST(UITaskQueues, SummaryOrdersByCountThenName) {
    UITaskQueues q;
    for (int i = 0; i < 5; ++i) q.post("b", [] {});
    for (int i = 0; i < 5; ++i) q.post("a", [] {});
    for (int i = 0; i < 9; ++i) q.post("c", [] {});
    EXPECT_EQ(q.topSummary(2), "c e=9 x=0 d=0 | a e=5 x=0 d=0");
    // A limit of 0 still shows one entry.
    EXPECT_EQ(q.topSummary(0), "c e=9 x=0 d=0");
    q.pump();
    EXPECT_EQ(q.topSummary(1), "c e=9 x=9 d=0");
    EXPECT_EQ(UITaskQueues().topSummary(3), "");
}

}  // namespace
}  // namespace orvanta::core
