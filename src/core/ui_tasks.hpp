#pragma once
// The UI-task queues: background work posts named tasks here, and the pump runs them on the UI
// thread once per animation tick, recognition first, translation second, everything else last.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace orvanta::core {

// Whether a task may be given up when its queue is full. Live updates and redraws are replaced
// by later ones of their kind; final results, commits and state changes are never lost.
enum class TaskKind { Essential, Replaceable };

// Where code outside toolkit callbacks sends its widget work.
class TaskSink {
public:
    virtual ~TaskSink() = default;
    virtual void post(std::string_view source, std::function<void()> fn, TaskKind kind = TaskKind::Essential) = 0;
};

struct UIQueueCounters {
    std::uint64_t enqueued = 0;  // every post attempt
    std::uint64_t dropped = 0;   // every time a queue was found full
    std::uint64_t executed = 0;  // every task taken by the pump
    std::uint64_t peak = 0;      // highest total depth right after a successful enqueue
    std::uint64_t lost = 0;      // tasks given up unexecuted (always replaceable ones)
    std::uint64_t overflow = 0;  // essential tasks kept beyond a full queue's capacity
};

class UITaskQueues final : public TaskSink {
public:
    static constexpr std::array<std::size_t, 3> kCapacity{256, 512, 1024};

    void post(std::string_view source, std::function<void()> fn, TaskKind kind = TaskKind::Essential) override;

    // One drain pass; the tick function of the pump animation. Runs on one thread at a time.
    void pump();
    // Called on the posting thread after each task is queued (the pump's wake). Set before the
    // first post.
    void setOnQueued(std::function<void()> fn) { m_onQueued = std::move(fn); }

    static int priorityOf(std::string_view source);
    // Tasks run in one pass for a total depth read at its start.
    static int budgetFor(std::size_t depth);

    std::size_t depth() const;
    std::size_t depth(int priority) const;
    static constexpr std::size_t capacity() { return kCapacity[0] + kCapacity[1] + kCapacity[2]; }
    UIQueueCounters counters() const;
    // "%s e=%d x=%d d=%d" rows joined by " | ", most enqueued first.
    std::string topSummary(int n) const;

private:
    struct Task {
        std::string source;
        std::function<void()> fn;
        TaskKind kind;
    };
    struct Queue {
        mutable std::mutex mu;
        std::deque<Task> tasks;
    };
    struct SourceCounts {
        std::uint64_t enqueued = 0, executed = 0, dropped = 0;
    };

    bool takeOne(int priority, Task& out);
    void runTask(Task& task);
    void countSource(const std::string& source, std::uint64_t SourceCounts::*field);
    void raisePeak();

    std::array<Queue, 3> m_queues;
    std::atomic<std::uint64_t> m_enqueued{0}, m_dropped{0}, m_executed{0}, m_peak{0}, m_lost{0}, m_overflow{0};
    std::function<void()> m_onQueued;
    mutable std::mutex m_statsMu;
    std::map<std::string, SourceCounts> m_stats;
};

}  // namespace orvanta::core
