#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "core/tasks.hpp"
#include "support/eventually.hpp"

namespace orvanta::core {
namespace {

class LogCapture {
public:
    LogCapture() {
        setLogSink([this](std::string_view line) {
            std::lock_guard lock(m_mu);
            m_lines.emplace_back(line);
        });
    }
    ~LogCapture() { setLogSink(nullptr); }
    std::vector<std::string> lines() {
        std::lock_guard lock(m_mu);
        return m_lines;
    }

private:
    std::mutex m_mu;
    std::vector<std::string> m_lines;
};

using orvanta::testing::eventually;

TEST(SafeGo, FailureIsLoggedWithNameAndStackAndNextRunWorks) {
    LogCapture log;
    std::atomic<bool> secondRan{false};
    safeGo("translate_target_en", [] { throw std::runtime_error("index out of range"); });
    ASSERT_TRUE(eventually([&] { return !log.lines().empty(); }));
    std::string line = log.lines()[0];
    EXPECT_NE(line.find("panic name=\"translate_target_en\" recovered=index out of range\n"), std::string::npos) << line;
    EXPECT_GT(std::count(line.begin(), line.end(), '\n'), 2);  // stack frames follow
    // Form of the standard log: "2006/01/02 15:04:05 ".
    ASSERT_GE(line.size(), 20u);
    EXPECT_EQ(line[4], '/');
    EXPECT_EQ(line[7], '/');
    EXPECT_EQ(line[13], ':');
    EXPECT_EQ(line[19], ' ');
    safeGo("translate_target_en", [&] { secondRan = true; });
    EXPECT_TRUE(eventually([&] { return secondRan.load(); }));
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(SafeGo, SameNameRunsConcurrently) {
    // Shared, not on the test's stack: the tasks may still be reading it when the test is over.
    struct Meeting {
        std::atomic<int> inside{0}, met{0}, done{0};
    };
    auto m = std::make_shared<Meeting>();
    // Twice: the second round runs on threads kept from the first, and still no task waits for
    // another.
    constexpr int kTasks = 6;
    for (int round = 0; round < 2; ++round) {
        m->inside = 0, m->met = 0, m->done = 0;
        for (int i = 0; i < kTasks; ++i) {
            safeGo("dup", [m] {
                m->inside++;
                if (eventually([&] { return m->inside.load() == kTasks; })) m->met++;
                m->done++;
            });
        }
        ASSERT_TRUE(eventually([&] { return m->done.load() == kTasks; }));
        EXPECT_EQ(m->met.load(), kTasks) << "each task saw the others running, round " << round;
    }
}

TEST(SafeGo, TasksOneAfterAnotherShareKeptThreadsAndReleaseWhatTheyHeld) {
    // A talk starts several tasks per sentence: they must not cost a thread each.
    constexpr int kTasks = 40;
    std::set<std::thread::id> threads;
    for (int i = 0; i < kTasks; ++i) {
        auto held = std::make_shared<int>(i);
        std::weak_ptr<int> watch = held;
        auto ran = std::make_shared<std::atomic<bool>>(false);
        auto where = std::make_shared<std::thread::id>();
        safeGo("sentence", [held = std::move(held), ran, where] {
            *where = std::this_thread::get_id();
            ran->store(true);
        });
        ASSERT_TRUE(eventually([&] { return ran->load(); }));
        // What the task captured is freed when it ends, not when its thread takes the next task.
        ASSERT_TRUE(eventually([&] { return watch.expired(); }));
        threads.insert(*where);
    }
    EXPECT_LT(threads.size(), static_cast<std::size_t>(kTasks / 2)) << "a new thread for most tasks";
}

TEST(SafeGo, TasksAfterAQuietLongerThanTheKeepFindThreadsKeptForThem) {
    // The keep shortened from 30 s: a quiet longer than it ends the threads that waited beyond the
    // last few, and the tasks that come after it (a talk after a speaker's pause) run on those.
    // More tasks at once than threads wait from earlier tests, so that every waiting thread takes
    // one and waits with the short keep after it.
    setTaskThreadKeep(std::chrono::milliseconds(50));
    constexpr int kTogether = 32;
    std::mutex mu;
    std::set<pid_t> before;
    std::atomic<int> running{0}, done{0};
    std::atomic<bool> release{false};
    for (int i = 0; i < kTogether; ++i)
        safeGo("together", [&] {
            {
                std::lock_guard lock(mu);
                before.insert(::gettid());
            }
            ++running;
            while (!release.load()) std::this_thread::yield();
            ++done;
        });
    ASSERT_TRUE(eventually([&] { return running.load() == kTogether; }));
    release = true;
    ASSERT_TRUE(eventually([&] { return done.load() == kTogether; }));
    // The quiet itself: twenty keeps.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    for (int i = 0; i < 3; ++i) {
        std::atomic<pid_t> where{0};
        safeGo("after the quiet", [&] { where = ::gettid(); });
        ASSERT_TRUE(eventually([&] { return where.load() != 0; }));
        std::lock_guard lock(mu);
        EXPECT_TRUE(before.count(where.load())) << "task " << i << " after the quiet ran on a thread made for it";
    }
    setTaskThreadKeep(std::chrono::seconds(30));
}

TEST(TaskPool, RunsOnItsOwnThreadsAllAtOnceAndLaterOnesWaitAndSurvivesAFailure) {
    LogCapture log;
    constexpr int kThreads = 3;
    struct Seen {
        std::mutex mu;
        std::set<std::thread::id> threads;
        std::vector<int> order;
        std::atomic<int> inside{0}, met{0};
        std::atomic<bool> open{false};
    };
    auto seen = std::make_shared<Seen>();
    auto note = [seen](int i) {
        std::lock_guard lock(seen->mu);
        seen->threads.insert(std::this_thread::get_id());
        seen->order.push_back(i);
    };
    {
        TaskPool pool(kThreads);
        EXPECT_EQ(pool.threads(), kThreads);
        // As many tasks as threads all run at once ...
        for (int i = 0; i < kThreads; ++i) {
            pool.start("meet", [seen, note, i] {
                seen->inside++;
                if (eventually([&] { return seen->inside.load() == kThreads; })) seen->met++;
                ASSERT_TRUE(eventually([&] { return seen->open.load(); }));
                note(i);
            });
        }
        ASSERT_TRUE(eventually([&] { return seen->met.load() == kThreads; }));
        // ... and the ones started while every thread is busy wait for one.
        pool.start("translate_target_en", [] { throw std::runtime_error("index out of range"); });
        std::weak_ptr<int> watch;
        for (int i = kThreads; i < 40; ++i) {
            auto held = std::make_shared<int>(i);
            if (i == 39) watch = held;
            pool.start("sentence", [note, i, held] { note(i); });
        }
        {
            std::lock_guard lock(seen->mu);
            EXPECT_TRUE(seen->order.empty()) << "a task ran while every thread was busy";
        }
        seen->open = true;
        ASSERT_TRUE(eventually([&] {
            std::lock_guard lock(seen->mu);
            return seen->order.size() == 40u;
        }));
        // What a task captured is freed when it ends.
        EXPECT_TRUE(eventually([&] { return watch.expired(); }));
    }
    std::lock_guard lock(seen->mu);
    EXPECT_EQ(seen->threads.size(), static_cast<std::size_t>(kThreads)) << "a thread outside the pool ran a task";
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("panic name=\"translate_target_en\" recovered=index out of range\n"),
              std::string::npos);
}

TEST(TaskPool, RunsTasksInTheOrderTheyCame) {
    auto order = std::make_shared<std::vector<int>>();
    {
        TaskPool pool(1);
        for (int i = 0; i < 20; ++i) pool.start("sentence", [order, i] { order->push_back(i); });
    }  // the destructor runs what is queued, then joins
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i) expected[i] = i;
    EXPECT_EQ(*order, expected);
}

TEST(AppPanicGuard, LogsThenRethrows) {
    LogCapture log;
    EXPECT_THROW(appPanicGuard([] { throw std::logic_error("bad start"); }), std::logic_error);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("app panic recovered=bad start\n"), std::string::npos);
    appPanicGuard([] {});
    EXPECT_EQ(log.lines().size(), 1u);
}

}  // namespace
}  // namespace orvanta::core

namespace orvanta::core {
namespace {

TEST(TaskGroup, WaitsUntilEveryTokenIsReleased) {
    TaskGroup group;
    EXPECT_TRUE(group.waitIdle(std::chrono::milliseconds(0)));
    std::atomic<bool> release{false};
    safeGo("worker", [token = std::make_shared<TaskGroup::Token>(group.enter()), &release] {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    EXPECT_FALSE(group.waitIdle(std::chrono::milliseconds(20)));
    release = true;
    EXPECT_TRUE(group.waitIdle(std::chrono::seconds(10)));
    // A token outliving its group releases safely.
    auto late = std::make_unique<TaskGroup>();
    TaskGroup::Token token = late->enter();
    late.reset();
    token.release();
}

}  // namespace
}  // namespace orvanta::core
