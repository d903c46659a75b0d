#pragma once
// Named background tasks under a failure guard, and the guard of the start-up routine.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvanta::core {

// Starts fn on a background thread of its own and returns at once; the thread may be one kept from
// an earlier task that has ended. An exception escaping fn is logged
// as "panic name=\"<name>\" recovered=<what>" followed by a stack trace; the process goes on.
void safeGo(std::string name, std::function<void()> fn);

// How long a kept task thread waits for its next task before it ends (30 s); the last few
// waiting threads never end. For tests, which cannot wait that long.
void setTaskThreadKeep(std::chrono::milliseconds keep);

// The name a kept task thread carries while it waits for its next task, so that a debugger or a
// count of the process's busy threads can tell it apart.
inline constexpr char kIdleTaskThreadName[] = "task-idle";

using SafeGo = std::function<void(std::string name, std::function<void()> fn)>;
SafeGo safeGoFunc();

// A fixed set of threads, all made with the pool, running the tasks started on it in the order
// they came; a task started while every thread is busy waits for one, so its tasks must never wait
// for one another. Under the same failure guard as safeGo; a thread carries a task's name while
// it runs it and kIdleTaskThreadName between tasks. The destructor lets the threads run what is
// queued and joins them.
class TaskPool {
public:
    explicit TaskPool(int threads);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void start(std::string name, std::function<void()> fn);
    // start, as a SafeGo; the pool must outlive it.
    SafeGo starter();
    int threads() const { return static_cast<int>(m_threads.size()); }

private:
    struct Queue;
    std::shared_ptr<Queue> m_queue;
    std::vector<std::thread> m_threads;
};

// Counts the background tasks an object started, so that its destructor can wait for them to end
// before its members go. A task holds a Token for as long as it may touch the object.
class TaskGroup {
public:
    class Token {
    public:
        Token() = default;
        Token(Token&& other) noexcept : m_state(std::move(other.m_state)) {}
        Token& operator=(Token&& other) noexcept;
        Token(const Token&) = delete;
        Token& operator=(const Token&) = delete;
        ~Token() { release(); }
        void release();

    private:
        friend class TaskGroup;
        struct State;
        explicit Token(std::shared_ptr<State> s) : m_state(std::move(s)) {}
        std::shared_ptr<State> m_state;
    };

    TaskGroup();
    Token enter();
    // True when every task has ended within the limit.
    bool waitIdle(std::chrono::milliseconds limit) const;

private:
    std::shared_ptr<Token::State> m_state;
};

// Runs fn; an exception escaping it is logged with lead text and the stack trace, then swallowed.
// Returns true when fn returned normally.
bool runGuarded(std::string_view leadText, const std::function<void()>& fn);

// Runs the start-up routine: a failure is logged as "app panic recovered=%v" with the stack trace
// and then raised again, so the process ends with the platform's report.
void appPanicGuard(const std::function<void()>& routine);

// The description of the exception being handled ("unknown exception" for non-std types).
std::string currentExceptionText();
// The calling thread's stack, one frame per line.
std::string stackTrace();

}  // namespace orvanta::core
