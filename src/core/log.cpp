/*
 * Writes stamped log lines to standard error or a replacement sink, and ends the process after
 * running the registered exit hooks. The sink and the hook table each have their own mutex, and
 * both are released before foreign code is called, so a sink or hook may itself log. fatal goes
 * through logLine and then exitProcess.
 */
#include "core/log.hpp"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>

namespace orvanta::core {
namespace {
std::mutex& logMutex() {
    static auto* mu = new std::mutex;  // never destroyed: usable while the process ends
    return *mu;
}
// Read or replace the sink only while holding logMutex().
std::function<void(std::string_view)>& logSink() {
    static auto* sink = new std::function<void(std::string_view)>;
    return *sink;
}

struct ExitHooks {
    std::mutex mu;
    std::map<std::uint64_t, std::function<void()>> hooks;
    std::uint64_t next = 1;
};
ExitHooks& exitHooks() {
    static auto* hooks = new ExitHooks;  // never destroyed, like the log's own state
    return *hooks;
}
}  // namespace

ExitHook::ExitHook(std::function<void()> fn) {
    auto& h = exitHooks();
    std::lock_guard lock(h.mu);
    m_id = h.next++;
    h.hooks.emplace(m_id, std::move(fn));
}

ExitHook::~ExitHook() {
    auto& h = exitHooks();
    std::lock_guard lock(h.mu);
    h.hooks.erase(m_id);
}

void setLogSink(std::function<void(std::string_view line)> sink) {
    std::lock_guard lock(logMutex());
    logSink() = std::move(sink);
}

void logLine(std::string_view message) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
    std::string line(stamp);
    line += message;
    if (line.empty() || line.back() != '\n') line += '\n';
    std::function<void(std::string_view)> sink;
    {
        std::lock_guard lock(logMutex());
        // The sink is copied so that it runs unlocked; a call already under way can therefore
        // outlast setLogSink. Standard error is written under the lock, which keeps lines whole.
        sink = logSink();
        if (!sink) {
            std::fwrite(line.data(), 1, line.size(), stderr);
            return;
        }
    }
    sink(line);
}

void fatal(std::string_view message) {
    logLine(message);
    exitProcess(1);
}

void exitProcess(int status) {
    std::map<std::uint64_t, std::function<void()>> hooks;
    {
        auto& h = exitHooks();
        std::lock_guard lock(h.mu);
        // Emptying the table lets hooks create or destroy ExitHook objects without deadlock. From
        // here on, destroying an ExitHook no longer withdraws its function.
        hooks.swap(h.hooks);
    }
    // Ids only grow, so walking the map backwards runs the newest hook first.
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) {
        try {
            it->second();
        } catch (...) {
            logLine("exit hook failed");
        }
    }
    // _exit does not flush stdio buffers, so it is done by hand.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

}  // namespace orvanta::core
