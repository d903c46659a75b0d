#include "core/tasks.hpp"

#include <execinfo.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "core/log.hpp"
#include "core/strings.hpp"

namespace orvanta::core {

std::string stackTrace() {
    void* frames[64];
    int n = ::backtrace(frames, 64);
    char** symbols = ::backtrace_symbols(frames, n);
    std::string out;
    for (int i = 1; i < n; ++i) {
        if (!out.empty()) out += '\n';
        out += "\t";
        out += symbols ? symbols[i] : "?";
    }
    std::free(symbols);
    return out;
}

std::string currentExceptionText() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (const std::string& s) {
        return s;
    } catch (const char* s) {
        return s ? s : "(null)";
    } catch (...) {
        return "unknown exception";
    }
}

bool runGuarded(std::string_view leadText, const std::function<void()>& fn) {
    try {
        fn();
        return true;
    } catch (...) {
        logf("{} recovered={}\n{}", leadText, currentExceptionText(), stackTrace());
        return false;
    }
}

namespace {

// The threads behind background tasks. A thread whose task has ended waits a while for the next
// one, so a talk that starts several tasks per sentence reuses a handful of threads instead of
// creating one per task; the last few that wait stay for good, so that the first sentence after
// a long quiet (a speaker's pause, the time before a talk) finds them too. No task ever waits for
// another: when no kept thread is free, a new one starts at once.
class TaskThreads {
public:
    void start(std::string name, std::function<void()> fn) {
        {
            std::lock_guard lock(m_mu);
            if (m_free > 0) {
                --m_free;  // this task is now promised to one of the waiting threads
                m_waiting.push_back({std::move(name), std::move(fn)});
                m_wake.notify_one();
                return;
            }
        }
        std::thread([this, task = Task{std::move(name), std::move(fn)}]() mutable {
            run(task);
            keepServing();
        }).detach();
    }

    // How long a thread without work waits for its next task (kKeep unless a test set it).
    std::atomic<std::chrono::milliseconds::rep> keepMs{std::chrono::milliseconds(kKeep).count()};

private:
    struct Task {
        std::string name;
        std::function<void()> fn;
    };
    // How long a thread without work stays for the next task, but for the last kAlwaysKept waiting.
    static constexpr auto kKeep = std::chrono::seconds(30);
    static constexpr int kAlwaysKept = 4;

    static void run(Task& task) {
        // Thread names are limited to 15 bytes; they only help debuggers.
        pthread_setname_np(pthread_self(), task.name.substr(0, 15).c_str());
        runGuarded("panic name=" + quote(task.name), task.fn);
        task.fn = nullptr;  // what the task captured goes now, not when the next task comes
    }

    void keepServing() {
        std::unique_lock lock(m_mu);
        for (;;) {
            pthread_setname_np(pthread_self(), kIdleTaskThreadName);
            ++m_free;
            while (!m_wake.wait_for(lock, std::chrono::milliseconds(keepMs.load()), [&] { return !m_waiting.empty(); })) {
                if (m_free <= kAlwaysKept) continue;
                --m_free;  // nothing was promised to this thread: the queue is empty
                return;
            }
            Task task = std::move(m_waiting.front());
            m_waiting.pop_front();
            lock.unlock();
            run(task);
            lock.lock();
        }
    }

    std::mutex m_mu;
    std::condition_variable m_wake;
    std::deque<Task> m_waiting;
    int m_free = 0;  // waiting threads not yet promised a task
};

// Never destroyed: kept threads may still wait on it while the process exits.
TaskThreads& taskThreads() {
    static auto* threads = new TaskThreads;
    return *threads;
}

}  // namespace

void safeGo(std::string name, std::function<void()> fn) { taskThreads().start(std::move(name), std::move(fn)); }

void setTaskThreadKeep(std::chrono::milliseconds keep) { taskThreads().keepMs.store(keep.count()); }

SafeGo safeGoFunc() {
    return [](std::string name, std::function<void()> fn) { safeGo(std::move(name), std::move(fn)); };
}

struct TaskPool::Queue {
    struct Task {
        std::string name;
        std::function<void()> fn;
    };
    std::mutex mu;
    std::condition_variable wake;
    std::deque<Task> tasks;
    bool closing = false;
};

TaskPool::TaskPool(int threads) : m_queue(std::make_shared<Queue>()) {
    for (int i = 0; i < std::max(threads, 1); ++i) {
        m_threads.emplace_back([q = m_queue] {
            std::unique_lock lock(q->mu);
            for (;;) {
                pthread_setname_np(pthread_self(), kIdleTaskThreadName);
                q->wake.wait(lock, [&] { return q->closing || !q->tasks.empty(); });
                if (q->tasks.empty()) return;
                Queue::Task task = std::move(q->tasks.front());
                q->tasks.pop_front();
                lock.unlock();
                pthread_setname_np(pthread_self(), task.name.substr(0, 15).c_str());
                runGuarded("panic name=" + quote(task.name), task.fn);
                task = {};  // what the task captured goes now, not when the next task comes
                lock.lock();
            }
        });
    }
}

TaskPool::~TaskPool() {
    {
        std::lock_guard lock(m_queue->mu);
        m_queue->closing = true;
    }
    m_queue->wake.notify_all();
    for (auto& t : m_threads) t.join();
}

void TaskPool::start(std::string name, std::function<void()> fn) {
    {
        std::lock_guard lock(m_queue->mu);
        m_queue->tasks.push_back({std::move(name), std::move(fn)});
    }
    m_queue->wake.notify_one();
}

SafeGo TaskPool::starter() {
    return [this](std::string name, std::function<void()> fn) { start(std::move(name), std::move(fn)); };
}

struct TaskGroup::Token::State {
    mutable std::mutex mu;
    mutable std::condition_variable cv;
    int running = 0;
};

TaskGroup::TaskGroup() : m_state(std::make_shared<Token::State>()) {}

TaskGroup::Token TaskGroup::enter() {
    std::lock_guard lock(m_state->mu);
    m_state->running++;
    return Token(m_state);
}

bool TaskGroup::waitIdle(std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_state->mu);
    return m_state->cv.wait_for(lock, limit, [&] { return m_state->running == 0; });
}

TaskGroup::Token& TaskGroup::Token::operator=(Token&& other) noexcept {
    if (this != &other) {
        release();
        m_state = std::move(other.m_state);
    }
    return *this;
}

void TaskGroup::Token::release() {
    if (!m_state) return;
    auto state = std::move(m_state);
    {
        std::lock_guard lock(state->mu);
        state->running--;
    }
    state->cv.notify_all();
}

void appPanicGuard(const std::function<void()>& routine) {
    try {
        routine();
    } catch (...) {
        logf("app panic recovered={}\n{}", currentExceptionText(), stackTrace());
        throw;
    }
}

}  // namespace orvanta::core
