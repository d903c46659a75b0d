/*
 * Gives a test its own process-wide surroundings and puts them back by scope: environment
 * variables, the home folder and the log sink. TempHome relies on ScopedEnv to point HOME at a
 * fresh folder, and LogCapture collects lines under a mutex. Environment and sink belong to the
 * whole process, so these objects have to outlive the code that depends on them.
 */
#pragma once
// A private HOME (settings folder), restorable environment variables and a log capture for the
// billing tests.
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/log.hpp"

namespace orvanta::testing {

class ScopedEnv {
public:
    void set(const std::string& name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name.c_str());
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    ~ScopedEnv() {
        // Undone in reverse: if a name was set twice, its first saved value, the one from before
        // the test, is written last.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// A fresh temporary folder used as HOME, removed at the end.
class TempHome {
public:
    TempHome() {
        std::random_device rd;
        m_dir =
            std::filesystem::temp_directory_path() / ("orvanta-billing-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(m_dir);
        m_env.set("HOME", m_dir.string());
    }
    ~TempHome() {
        // The error_code overload keeps a failed removal from throwing out of the destructor. HOME
        // is restored only afterwards, when m_env is destroyed.
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    const std::filesystem::path& dir() const { return m_dir; }
    std::filesystem::path settings() const { return m_dir / ".orvanta"; }

private:
    std::filesystem::path m_dir;
    ScopedEnv m_env;
};

// Every log line written while it lives.
class LogCapture {
public:
    LogCapture() {
        core::setLogSink([this](std::string_view line) {
            std::lock_guard lock(m_mu);
            // Stores a copy, as the view need not outlive the call.
            m_lines.emplace_back(line);
        });
    }
    // The sink holds this, so it is removed before the members go.
    ~LogCapture() { core::setLogSink(nullptr); }
    std::vector<std::string> lines() {
        std::lock_guard lock(m_mu);
        return m_lines;
    }
    std::string all() {
        std::string out;
        // Locks through lines() only; taking m_mu here as well would deadlock, because std::mutex
        // is not recursive.
        for (const auto& l : lines()) out += l + "\n";
        return out;
    }
    void clear() {
        std::lock_guard lock(m_mu);
        m_lines.clear();
    }

private:
    std::mutex m_mu;
    std::vector<std::string> m_lines;
};

}  // namespace orvanta::testing
