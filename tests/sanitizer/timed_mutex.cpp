// Two threads add to a counter under a lock taken with a deadline, in one of two forms:
//   timed_mutex      std::timed_mutex::try_lock_until on the steady clock. libstdc++ 12 takes it
//                    with pthread_mutex_clocklock, which the thread sanitizer of g++ 12 does not
//                    intercept: it never sees the lock taken, reports every access under it as a
//                    data race and each unlock as "unlock of an unlocked mutex", although the
//                    count shows the exclusion held.
//   deadline_lock    a std::mutex with a std::condition_variable and a busy flag, waited on with
//                    wait_until (pthread_cond_clockwait, which it does intercept): the same
//                    exclusion, no report. This is the form the websocket client's write lock uses.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

constexpr int kRounds = 2000;
int g_counter = 0;

template <class Lock>
void addUnder(Lock& lock) {
    for (int i = 0; i < kRounds; ++i) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        if (!lock.lockUntil(deadline)) std::abort();
        int seen = g_counter;
        std::this_thread::yield();
        g_counter = seen + 1;
        lock.unlock();
    }
}

struct TimedMutex {
    std::timed_mutex mu;
    bool lockUntil(std::chrono::steady_clock::time_point at) { return mu.try_lock_until(at); }
    void unlock() { mu.unlock(); }
};

struct DeadlineLock {
    std::mutex mu;
    std::condition_variable freed;
    bool busy = false;
    bool lockUntil(std::chrono::steady_clock::time_point at) {
        std::unique_lock l(mu);
        if (!freed.wait_until(l, at, [&] { return !busy; })) return false;
        busy = true;
        return true;
    }
    void unlock() {
        {
            std::lock_guard l(mu);
            busy = false;
        }
        freed.notify_one();
    }
};

template <class Lock>
int run() {
    Lock lock;
    std::thread a([&] { addUnder(lock); }), b([&] { addUnder(lock); });
    a.join();
    b.join();
    std::printf("count %d of %d: %s\n", g_counter, 2 * kRounds, g_counter == 2 * kRounds ? "exclusive" : "NOT exclusive");
    std::fflush(stdout);  // the sanitizer may end the process without flushing
    return g_counter == 2 * kRounds ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "timed_mutex") == 0) return run<TimedMutex>();
    if (argc == 2 && std::strcmp(argv[1], "deadline_lock") == 0) return run<DeadlineLock>();
    std::fprintf(stderr, "usage: %s timed_mutex|deadline_lock\n", argv[0]);
    return 2;
}
