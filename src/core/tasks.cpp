#include "core/tasks.hpp"

#include <execinfo.h>
#include <pthread.h>

#include <condition_variable>
#include <cstdlib>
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

void safeGo(std::string name, std::function<void()> fn) {
    std::thread([name = std::move(name), fn = std::move(fn)] {
        // Thread names are limited to 15 bytes; they only help debuggers.
        std::string shortName = name.substr(0, 15);
        pthread_setname_np(pthread_self(), shortName.c_str());
        runGuarded("panic name=" + quote(name), fn);
    }).detach();
}

SafeGo safeGoFunc() {
    return [](std::string name, std::function<void()> fn) { safeGo(std::move(name), std::move(fn)); };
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
