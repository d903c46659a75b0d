#pragma once
// Every log line written while a LogCapture lives, for tests that check what the log says.
#include <mutex>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.hpp"

namespace orvanta::testing {

class LogCapture {
public:
    LogCapture() {
        core::setLogSink([this](std::string_view line) {
            std::lock_guard lock(m_mu);
            m_lines.emplace_back(line);
        });
    }
    ~LogCapture() { core::setLogSink(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(m_mu);
        return m_lines;
    }
    // The lines so far, and none kept.
    std::vector<std::string> take() {
        std::lock_guard lock(m_mu);
        return std::exchange(m_lines, {});
    }
    std::string all() const {
        std::string out;
        for (const auto& l : lines()) out += l + "\n";
        return out;
    }
    bool contains(std::string_view text) const { return all().find(text) != std::string::npos; }
    void clear() {
        std::lock_guard lock(m_mu);
        m_lines.clear();
    }

private:
    mutable std::mutex m_mu;
    std::vector<std::string> m_lines;
};

}  // namespace orvanta::testing
