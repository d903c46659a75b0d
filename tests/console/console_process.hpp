#pragma once
// The console binary as a child process with its own home folder, for end-to-end tests. Both
// account-server URLs point at a closed port on 127.0.0.1, so no start-up call leaves the machine.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orvanta::testing {

class ConsoleProcess {
public:
    // output, when given, receives the console's standard output and error.
    explicit ConsoleProcess(const std::filesystem::path& home, const std::filesystem::path& output = {}) {
        std::vector<std::string> env;
        for (char** e = environ; *e; e++) {
            std::string v = *e;
            if (v.starts_with("HOME=") || v.starts_with("XDG_CONFIG_HOME=") || v.starts_with("ORVANTA_BILLING_"))
                continue;
            env.push_back(v);
        }
        // Nothing listens there: account calls fail at once instead of leaving the machine.
        env.push_back("ORVANTA_BILLING_URL=http://127.0.0.1:9");
        env.push_back("ORVANTA_BILLING_BACKUP_URL=http://127.0.0.1:9");
        env.push_back("HOME=" + home.string());
        env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
        std::vector<char*> envp;
        for (auto& v : env) envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string bin = ORVANTA_BINARY;
        char* argv[] = {bin.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!output.empty()) {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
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
    bool started() const { return m_ok; }
    pid_t pid() const { return m_pid; }
    // The exit status, or -1 when the process did not end in time.
    int waitExit(std::chrono::seconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            pid_t r = waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_exited = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    // Where every thread of a console that did not end stands, for the test log.
    void printThreads() const {
        std::string cmd = "gdb -p " + std::to_string(m_pid) +
                          " -batch -ex 'thread apply all bt' 2>/dev/null | grep -E '^(Thread|#)' | head -n 300";
        (void)!std::system(cmd.c_str());
    }
    bool running() {
        int status = 0;
        return waitpid(m_pid, &status, WNOHANG) == 0;
    }

private:
    pid_t m_pid = -1;
    bool m_ok = false, m_exited = false;
};

}  // namespace orvanta::testing
