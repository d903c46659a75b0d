#pragma once
// The console binary as a child process with its own home folder, for end-to-end tests. Both
// account-server URLs and the region probe point at the given servers (by default a closed port
// on 127.0.0.1), and the operator's API-key variables are not passed on, so no start-up call
// leaves the machine.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"

extern char** environ;

namespace orvanta::testing {

struct ConsoleOptions {
#ifdef ORVANTA_BINARY
    std::string binary = ORVANTA_BINARY;  // the console program to start
#else
    std::string binary;
#endif
    // Receives the console's standard output and error; empty: they are the test's own.
    std::filesystem::path output;
    std::string billingURL = "http://127.0.0.1:9";  // nothing listens there
    // Where the start-up probes the two regions ("{region}" stands for the region's name).
    std::string regionProbeURL = "http://127.0.0.1:9/{region}";
    std::vector<std::string> extraEnv;              // "NAME=value"
    // The folder the console starts in; empty: the test's own.
    std::filesystem::path workingDir;
};

class ConsoleProcess {
public:
    explicit ConsoleProcess(const std::filesystem::path& home, ConsoleOptions options = {})
        : m_output(std::move(options.output)) {
        std::vector<std::string> env;
        // An entry of extraEnv takes the place of one of that name the test inherited.
        auto overridden = [&](const std::string& v) {
            const std::string name = v.substr(0, v.find('=') + 1);
            for (const auto& x : options.extraEnv)
                if (x.starts_with(name)) return true;
            return false;
        };
        for (char** e = environ; *e; e++) {
            std::string v = *e;
            if (overridden(v)) continue;
            if (v.starts_with("HOME=") || v.starts_with("XDG_CONFIG_HOME=") || v.starts_with("ORVANTA_BILLING_") ||
                v.starts_with("ORVANTA_REGION_PROBE_URL=") ||
                v.starts_with("DASHSCOPE_API_KEY=") || v.starts_with("QWEN_ASR_API_KEY=") || v.starts_with("OPENAI_"))
                continue;
            env.push_back(v);
        }
        env.push_back("ORVANTA_BILLING_URL=" + options.billingURL);
        env.push_back("ORVANTA_BILLING_BACKUP_URL=" + options.billingURL);
        // The start-up's region probe goes to a closed local port unless the test points it at a
        // stand-in.
        env.push_back("ORVANTA_REGION_PROBE_URL=" + options.regionProbeURL);
        env.push_back("HOME=" + home.string());
        env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
        for (auto& v : options.extraEnv) env.push_back(std::move(v));
        std::vector<char*> envp;
        for (auto& v : env) envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string bin = options.binary;
        char* argv[] = {bin.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!options.workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.workingDir.c_str());
        if (!m_output.empty()) {
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0600);
            posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        }
        m_ok = posix_spawn(&m_pid, bin.c_str(), &actions, nullptr, argv, envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ConsoleProcess() {
        if (m_pid > 0 && !m_exited) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    ConsoleProcess(const ConsoleProcess&) = delete;
    ConsoleProcess& operator=(const ConsoleProcess&) = delete;

    bool started() const { return m_ok; }
    pid_t pid() const { return m_pid; }
    // The exit status, or -1 when the process did not end in time.
    int waitExit(std::chrono::seconds timeout) {
        if (m_exited) return m_status;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_exited = true;
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return m_status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < deadline);
        return -1;
    }
    // The exit status of a console that was told to end: however long a loaded machine takes to
    // get there, bounded only by the test program's own time-out; -1 when it did not end by then.
    int waitExit() { return waitExit(std::chrono::duration_cast<std::chrono::seconds>(untilTestTimeout())); }
    bool running() { return !m_exited && waitExit(std::chrono::seconds(0)) < 0; }
    // Polls until done() holds for as long as the console runs: a console still starting up on a
    // loaded machine is waited for however long it takes, one that ended is not. False when the
    // console ended first.
    bool waitWhileRunning(const std::function<bool()>& done) {
        for (;;) {
            if (done()) return true;
            if (!running()) return done();
        }
    }
    // Where every thread of a console that did not end stands, for the test log.
    void printThreads() const {
        std::string cmd = "gdb -p " + std::to_string(m_pid) +
                          " -batch -ex 'thread apply all bt' 2>/dev/null | grep -E '^(Thread|#)' | head -n 300";
        (void)!std::system(cmd.c_str());
    }
    // What the console wrote (with an output file), whole or its last lines.
    std::string log() const {
        std::ifstream in(m_output);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string logTail(std::size_t lines = 60) const {
        std::ifstream in(m_output);
        std::vector<std::string> all;
        for (std::string line; std::getline(in, line);) all.push_back(line);
        std::ostringstream out;
        for (std::size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) out << all[i] << "\n";
        return out.str();
    }

private:
    std::filesystem::path m_output;
    pid_t m_pid = -1;
    bool m_ok = false, m_exited = false;
    int m_status = -1;
};

}  // namespace orvanta::testing
