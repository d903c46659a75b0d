#pragma once
// Test tooling around a PulseAudio server: pactl modules (null sinks, remapped monitors as
// capture sources), tones played with pacat, and private daemons for tests that kill theirs.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace orvanta::audio::testing {

struct CommandResult {
    int status = -1;
    std::string out;
};

// Runs a fixed command line of the test's own making (no outside input reaches it).
inline CommandResult runCommand(const std::string& cmd) {
    CommandResult r;
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) r.out += buf;
    int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == ' ')) r.out.pop_back();
    return r;
}

inline std::string tempDir(const std::string& tag) {
    const char* base = std::getenv("ORVANTA_TEST_WORK");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + tag + ".XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    const char* made = ::mkdtemp(buf.data());
    return made ? made : "/tmp";
}

// A child process killed when this object goes away.
class ChildProcess {
public:
    ChildProcess() = default;
    explicit ChildProcess(const std::vector<std::string>& argv, const std::string& logFile = "/dev/null") {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ChildProcess(ChildProcess&& o) noexcept
        : m_pid(std::exchange(o.m_pid, -1)), m_stopped(std::exchange(o.m_stopped, false)) {}
    ChildProcess& operator=(ChildProcess&& o) noexcept {
        if (this != &o) {
            kill();
            m_pid = std::exchange(o.m_pid, -1);
            m_stopped = std::exchange(o.m_stopped, false);
        }
        return *this;
    }
    ~ChildProcess() { kill(); }

    pid_t pid() const { return m_pid; }
    bool running() const { return m_pid > 0; }
    // Stops every thread of the child and returns once the kernel reports it stopped: kill()
    // returns as soon as the stop is queued, and a thread of the child can still run (and answer
    // a client) until the stop has reached all of them. False when the child was gone instead.
    bool stop() {
        if (m_pid <= 0) return false;
        if (m_stopped) return true;
        ::kill(m_pid, SIGSTOP);
        m_stopped = awaitState(WUNTRACED, [](int st) { return WIFSTOPPED(st); });
        return m_stopped;
    }
    // Lets a stopped child run again, once the kernel reports it continued.
    void resume() {
        if (m_pid <= 0 || !m_stopped) return;
        ::kill(m_pid, SIGCONT);
        awaitState(WCONTINUED, [](int st) { return WIFCONTINUED(st); });
        m_stopped = false;
    }
    void kill() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGCONT);
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        m_stopped = false;
    }

private:
    // Waits for the child's next report of the given kind; a child that ended is reaped here, so
    // its pid is never signalled again.
    template <class Is>
    bool awaitState(int options, Is is) {
        for (;;) {
            int st = 0;
            pid_t got = ::waitpid(m_pid, &st, options);
            if (got < 0 && errno == EINTR) continue;
            if (got != m_pid) return false;
            if (WIFEXITED(st) || WIFSIGNALED(st)) {
                m_pid = -1;
                return false;
            }
            if (is(st)) return true;
        }
    }

    pid_t m_pid = -1;
    bool m_stopped = false;
};

// A module loaded with pactl and unloaded again when this object goes away.
class PulseModule {
public:
    PulseModule() = default;
    explicit PulseModule(std::string args) : m_args(std::move(args)) { load(); }
    PulseModule(PulseModule&& o) noexcept : m_args(std::move(o.m_args)), m_index(std::exchange(o.m_index, -1)) {}
    PulseModule& operator=(PulseModule&& o) noexcept {
        if (this != &o) {
            unload();
            m_args = std::move(o.m_args);
            m_index = std::exchange(o.m_index, -1);
        }
        return *this;
    }
    ~PulseModule() { unload(); }

    bool loaded() const { return m_index >= 0; }
    const std::string& error() const { return m_error; }
    bool load() {
        auto r = runCommand("pactl load-module " + m_args);
        if (r.status == 0) {
            m_index = std::atoi(r.out.c_str());
        } else {
            m_error = r.out;
        }
        return loaded();
    }
    void unload() {
        if (m_index < 0) return;
        runCommand("pactl unload-module " + std::to_string(m_index));
        m_index = -1;
    }

private:
    std::string m_args;
    int m_index = -1;
    std::string m_error;
};

// A null sink whose monitor is remapped into a capture source of the given format.
struct ToneSource {
    std::string sink;
    std::string source;
    PulseModule sinkModule;
    PulseModule sourceModule;

    ToneSource(const std::string& name, int rate, int channels, const std::string& description) {
        sink = name + "_sink";
        source = name;
        sinkModule = PulseModule("module-null-sink sink_name=" + sink + " rate=48000 channels=2");
        loadSource(rate, channels, description);
    }
    bool loadSource(int rate, int channels, const std::string& description) {
        std::string args = "module-remap-source master=" + sink + ".monitor source_name=" + source +
                           " format=float32le rate=" + std::to_string(rate) + " channels=" + std::to_string(channels) +
                           (channels == 1 ? " channel_map=mono" : "") +
                           " source_properties=device.description=" + description;
        sourceModule = PulseModule(args);
        return sourceModule.loaded();
    }
    bool ok() const { return sinkModule.loaded() && sourceModule.loaded(); }
};

// Seconds of a sine written as raw 48 kHz stereo float, played into a sink by pacat.
inline std::string writeTone(const std::string& dir, double hz, double amplitude, double seconds) {
    const std::string path = dir + "/tone_" + std::to_string(static_cast<int>(hz)) + ".raw";
    std::ofstream out(path, std::ios::binary);
    const long long frames = static_cast<long long>(seconds * 48000);
    for (long long i = 0; i < frames; ++i) {
        float v =
            static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 48000.0));
        out.write(reinterpret_cast<const char*>(&v), 4);
        out.write(reinterpret_cast<const char*>(&v), 4);
    }
    return path;
}

// Seconds of a tone whose loudness swells and fades a few times a second, as a voice's does, so
// the level meter keeps moving; raw 48 kHz stereo float. The meter shows ten times a packet's RMS,
// capped at 1: the tone's peaks stay between 0.012 and 0.085 (a level of 0.08 to 0.6), below the
// cap, where every change of the envelope is a change of the meter.
inline std::string writeVoiceLikeTone(const std::string& dir, double seconds) {
    const std::string path = dir + "/voice_tone.raw";
    std::ofstream out(path, std::ios::binary);
    const long long frames = static_cast<long long>(seconds * 48000);
    for (long long i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        const double envelope = 0.012 + 0.073 * (0.5 + 0.5 * std::sin(2 * std::numbers::pi * 2.3 * t)) *
                                            (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 0.37 * t));
        const float v = static_cast<float>(envelope * std::sin(2 * std::numbers::pi * 330 * t));
        out.write(reinterpret_cast<const char*>(&v), 4);
        out.write(reinterpret_cast<const char*>(&v), 4);
    }
    return path;
}

inline ChildProcess playRaw(const std::string& sink, const std::string& file) {
    return ChildProcess({"pacat", "--playback", "--raw", "--device=" + sink, "--format=float32le", "--rate=48000",
                         "--channels=2", file});
}

// A sound server of the test's own, on a socket of its own, with the same flags as the test
// runner's. Setting it as PULSE_SERVER points this process and its children at it.
class PrivateDaemon {
public:
    explicit PrivateDaemon(const std::string& dir) : m_dir(dir) {
        std::filesystem::create_directories(dir + "/runtime");
        std::filesystem::create_directories(dir + "/state");
        std::filesystem::permissions(dir + "/runtime", std::filesystem::perms::owner_all);
        m_socket = dir + "/runtime/native";
    }
    ~PrivateDaemon() { stop(); }

    bool start() {
        ::setenv("PULSE_RUNTIME_PATH", (m_dir + "/runtime").c_str(), 1);
        ::setenv("PULSE_STATE_PATH", (m_dir + "/state").c_str(), 1);
        ::setenv("PULSE_CONFIG_PATH", (m_dir + "/state").c_str(), 1);
        ::setenv("PULSE_SERVER", ("unix:" + m_socket).c_str(), 1);
        std::filesystem::remove(m_socket);
        m_process = ChildProcess(
            {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes", "--use-pid-file=no",
             "--system=no", "-L", "module-native-protocol-unix socket=" + m_socket + " auth-anonymous=1"},
            m_dir + "/pulse.log");
        for (int i = 0; i < 200; ++i) {
            if (runCommand("pactl info").status == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    void stop() { m_process.kill(); }
    // The server stops answering: true once all of its threads have stopped.
    bool suspend() { return m_process.stop(); }
    void resume() { m_process.resume(); }
    std::string log() const { return runCommand("tail -n 20 " + m_dir + "/pulse.log").out; }

private:
    std::string m_dir;
    std::string m_socket;
    ChildProcess m_process;
};

}  // namespace orvanta::audio::testing
