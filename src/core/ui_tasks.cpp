/*
 * Sorts posted closures into three first-in, first-out queues by source name and drains them in
 * bounded passes. post holds only its queue's mutex while it inserts; pump takes tasks out one at
 * a time and runs each with no queue lock held, so a task may itself post. Per-source statistics
 * sit behind their own mutex, never taken inside a queue's, and the totals are atomics.
 */
#include "core/ui_tasks.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "core/strings.hpp"
#include "core/tasks.hpp"

namespace orvanta::core {

// Substring match on the trimmed, lower-cased name; asr is tested first, so "ASR-translation"
// lands in queue 0.
int UITaskQueues::priorityOf(std::string_view source) {
    std::string name = toLower(trim(source));
    if (name.find("asr") != std::string::npos) return 0;
    if (name.find("translation") != std::string::npos) return 1;
    return 2;
}

int UITaskQueues::budgetFor(std::size_t depth) {
    if (depth < 192) return 64;
    if (depth < 384) return 160;
    if (depth < 640) return 256;
    if (depth < 896) return 384;
    return 512;
}

void UITaskQueues::countSource(const std::string& source, std::uint64_t SourceCounts::*field) {
    std::lock_guard lock(m_statsMu);
    m_stats[source].*field += 1;
}

// A failed exchange reloads cur, so the loop ends once d is stored or another thread has stored a
// peak at least as high.
void UITaskQueues::raisePeak() {
    std::uint64_t d = depth();
    std::uint64_t cur = m_peak.load();
    while (d > cur && !m_peak.compare_exchange_weak(cur, d)) {
    }
}

void UITaskQueues::post(std::string_view source, std::function<void()> fn, TaskKind kind) {
    if (!fn) return;
    std::string name(trim(source));
    if (name.empty()) name = "generic";
    countSource(name, &SourceCounts::enqueued);
    m_enqueued.fetch_add(1);
    int priority = priorityOf(name);
    Queue& q = m_queues[static_cast<std::size_t>(priority)];
    bool full = false;
    bool lostNew = false;
    {
        std::lock_guard lock(q.mu);
        if (q.tasks.size() >= kCapacity[static_cast<std::size_t>(priority)]) {
            full = true;
            // Make room by giving up the oldest replaceable task; essential tasks are never lost.
            auto victim = std::find_if(q.tasks.begin(), q.tasks.end(),
                                       [](const Task& t) { return t.kind == TaskKind::Replaceable; });
            // One out, one in: the length stays as it was. With no replaceable task queued, a new
            // replaceable one is itself given up, and an essential one goes past capacity, such as
            // a 257th in queue 0.
            if (victim != q.tasks.end()) {
                q.tasks.erase(victim);
                m_lost.fetch_add(1);
            } else if (kind == TaskKind::Replaceable) {
                lostNew = true;
                m_lost.fetch_add(1);
            } else {
                m_overflow.fetch_add(1);
            }
        }
        if (!lostNew) q.tasks.push_back(Task{name, std::move(fn), kind});
    }
    if (full) {
        m_dropped.fetch_add(1);
        countSource(name, &SourceCounts::dropped);
    }
    if (lostNew) return;
    raisePeak();
    if (m_onQueued) m_onQueued();
}

bool UITaskQueues::takeOne(int priority, Task& out) {
    Queue& q = m_queues[static_cast<std::size_t>(priority)];
    std::lock_guard lock(q.mu);
    if (q.tasks.empty()) return false;
    out = std::move(q.tasks.front());
    q.tasks.pop_front();
    return true;
}

void UITaskQueues::runTask(Task& task) {
    // Counted before the run, so a task that throws is included; runGuarded logs the exception and
    // the pass goes on.
    m_executed.fetch_add(1);
    countSource(task.source, &SourceCounts::executed);
    runGuarded("ui task panic source=" + quote(task.source), task.fn);
}

void UITaskQueues::pump() {
    int rest = budgetFor(depth());
    auto drain = [&](int priority, int limit) {
        int taken = 0;
        Task task;
        while (taken < limit && takeOne(priority, task)) {
            ++taken;
            runTask(task);
            // Frees the captures here, with no queue lock held; otherwise the next takeOne would
            // destroy them while holding its mutex.
            task = Task{};
        }
        return taken;
    };
    // The budget is at least 64, so this can't push rest below zero. With depths 10, 250 and 0 the
    // budget is 160: 10 run here, 128 from queue 1, none from queue 2, and the spare 22 go back to
    // queue 1.
    rest -= drain(0, 64);
    rest -= drain(1, std::min(rest, 128));
    rest -= drain(2, rest);
    if (rest > 0) rest -= drain(1, rest);
    if (rest > 0) drain(0, rest);
}

std::size_t UITaskQueues::depth(int priority) const {
    const Queue& q = m_queues[static_cast<std::size_t>(priority)];
    std::lock_guard lock(q.mu);
    return q.tasks.size();
}

std::size_t UITaskQueues::depth() const { return depth(0) + depth(1) + depth(2); }

UIQueueCounters UITaskQueues::counters() const {
    return {m_enqueued.load(), m_dropped.load(), m_executed.load(), m_peak.load(), m_lost.load(), m_overflow.load()};
}

std::string UITaskQueues::topSummary(int n) const {
    struct Item {
        std::string source;
        SourceCounts counts;
    };
    std::vector<Item> items;
    {
        std::lock_guard lock(m_statsMu);
        for (const auto& [source, counts] : m_stats)
            if (counts.enqueued > 0) items.push_back({source, counts});
    }
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.counts.enqueued != b.counts.enqueued) return a.counts.enqueued > b.counts.enqueued;
        return a.source < b.source;
    });
    // Zero or a negative n still asks for one row, the source with the most posts.
    if (n <= 0) n = 1;
    if (items.size() > static_cast<std::size_t>(n)) items.resize(static_cast<std::size_t>(n));
    std::string out;
    for (const auto& it : items) {
        if (!out.empty()) out += " | ";
        out += fmt::format("{} e={} x={} d={}", it.source, it.counts.enqueued, it.counts.executed, it.counts.dropped);
    }
    return out;
}

}  // namespace orvanta::core
