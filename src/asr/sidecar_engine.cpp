/*
 * Runs speech recognition in a child process and turns what it prints into a RecognitionOutput.
 * Start finds the program, builds its environment, forks it with three pipes and hands it to a
 * supervisor task; Feed then writes length-prefixed audio to its stdin. The supervisor's two
 * reader threads turn stdout lines into results or errors and stderr lines into errors until the
 * child ends, after which it frees the engine for the next Start and closes the output. One child
 * runs at a time: m_mu guards which one is current, and the child's own killMu guards its stdin
 * and the sending of signals.
 */
#include "asr/sidecar_engine.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "core/json_text.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/tasks.hpp"

extern char** environ;

namespace orvanta::asr {

namespace {

using namespace std::chrono_literals;
constexpr std::size_t kMaxOutputLine = 1u << 20;
constexpr std::size_t kMaxErrorLine = 64u << 10;
// Covers the length prefix and the audio of one Feed call together, not each write.
constexpr auto kFeedTimeout = 2s;

std::string errnoText(const char* call) { return fmt::format("{} failed: {}", call, std::strerror(errno)); }

// Reads lines of at most maxLine bytes; a longer line is an error.
class LineReader {
public:
    // The descriptor is borrowed: supervise closes it after the reader threads have ended.
    LineReader(int fd, std::size_t maxLine) : m_fd(fd), m_max(maxLine) {}
    // nullopt at the end of the stream; an error for a too-long line or a read failure.
    core::Result<std::optional<std::string>> next() {
        for (;;) {
            // Lines already buffered are handed out before the next read. If one read brings
            // "a\r\nb\nc", the calls return "a", then "b", and "c" only once a newline or the end
            // of the stream follows.
            if (auto nl = m_buf.find('\n'); nl != std::string::npos) {
                std::string line = m_buf.substr(0, nl);
                m_buf.erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (line.size() > m_max) return core::fail(tooLong());
                return std::optional<std::string>(std::move(line));
            }
            // Checked before each read, so a line without an end cannot grow the buffer without
            // limit: it holds at most m_max bytes plus one 65536-byte chunk.
            if (m_buf.size() > m_max) return core::fail(tooLong());
            char chunk[65536];
            ssize_t n = ::read(m_fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return core::fail(errnoText("read"));
            // The last line may lack its newline and is still returned; the call after it finds
            // the buffer empty and reports the end.
            if (n == 0) {
                if (m_buf.empty()) return std::optional<std::string>();
                std::string line = std::move(m_buf);
                m_buf.clear();
                return std::optional<std::string>(std::move(line));
            }
            m_buf.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    core::Error tooLong() const { return core::Error(fmt::format("sidecar line longer than {} bytes", m_max)); }

    int m_fd;
    std::size_t m_max;
    std::string m_buf;
};

// Relies on the descriptor being non-blocking: a full pipe then gives EAGAIN, and poll waits for
// room only until the deadline. On a blocking one, write itself could hang past it. When false
// comes back, part of the data may already be in the pipe.
bool writeAll(int fd, const char* data, std::size_t size, std::chrono::steady_clock::time_point deadline) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        if (p.revents & (POLLERR | POLLHUP)) return false;
    }
    return true;
}

}  // namespace

// Yields a result, an error or neither, never both. {"type":"recognized","text":" hi
// ","language":"en-US"} gives the final result "hi"; "recognizing" gives an interim one. Blank
// text, a blank error message and other types give neither, so the reader simply moves on.
SidecarLine parseSidecarLine(std::string_view line) {
    SidecarLine said;
    auto parsed = core::parseJSONObject(line);
    if (!parsed) {
        said.error = core::Error::wrap("sidecar event", parsed.error());
        return said;
    }
    const nlohmann::json& ev = *parsed;
    // A missing key and a value that is not a string both read as empty, so an odd event cannot
    // throw in the reader thread.
    auto str = [&](const char* key) {
        auto it = ev.find(key);
        return it != ev.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::string type = str("type");
    if (type == "error") {
        std::string msg(core::trim(str("message")));
        if (!msg.empty()) said.error = core::Error(msg);
    } else if (type == "recognizing" || type == "recognized") {
        std::string text(core::trim(str("text")));
        if (!text.empty())
            said.result = AzureSidecarResult{text, std::string(core::trim(str("language"))), type == "recognized"};
    }
    return said;
}

// Shared by the engine, the supervisor, the cancel hook and a running Feed, so it outlives the
// engine's own pointer to it. stdinFd is used and closed under killMu; the two output descriptors
// belong to the supervisor.
struct AzureSidecarEngine::Child {
    pid_t pid = -1;
    int stdinFd = -1;
    int stdoutFd = -1;
    int stderrFd = -1;
    std::atomic<bool> exited{false};
    std::mutex killMu;

    void kill() {
        std::lock_guard lock(killMu);
        // Once exited is set no signal goes out, since the system may give a reaped pid to another
        // process.
        if (!exited && pid > 0) ::kill(pid, SIGKILL);
    }
    void closeStdin() {
        std::lock_guard lock(killMu);
        if (stdinFd >= 0) {
            ::close(stdinFd);
            // Both the cancel hook and the supervisor close the input; -1 keeps the second call
            // from closing a descriptor that has since been reused, and tells Feed that the input
            // is gone.
            stdinFd = -1;
        }
    }
};

// Order is priority, as the first existing candidate wins: everything around exeDir, then around
// workDir, then the bare relative path. For /opt/app the list starts with the tools folder in
// /opt/app, the program directly in /opt/app, then the tools folders in /opt and in /. A path that
// comes up again keeps its earlier place.
std::vector<std::filesystem::path> azureSidecarCandidates(const std::optional<std::filesystem::path>& exeDir,
                                                          const std::optional<std::filesystem::path>& workDir) {
    namespace fs = std::filesystem;
    const fs::path tools = fs::path(std::string(kSidecarToolsFolder)) / std::string(kSidecarProgramName);
    std::vector<fs::path> out;
    auto add = [&](const fs::path& p) {
        fs::path clean = p.lexically_normal();
        if (clean.empty() || clean == ".") return;
        if (std::find(out.begin(), out.end(), clean) == out.end()) out.push_back(std::move(clean));
    };
    auto around = [&](const std::optional<fs::path>& dir) {
        if (!dir || dir->empty()) return;
        const fs::path f = dir->lexically_normal();
        add(f / tools);
        add(f / std::string(kSidecarProgramName));
        // Every folder above, up to the root.
        for (fs::path up = f; up.has_relative_path() && up.parent_path() != up;) {
            up = up.parent_path();
            add(up / tools);
        }
    };
    around(exeDir);
    around(workDir);
    add(tools);
    return out;
}

core::Result<std::filesystem::path> ResolveAzureSidecarPath(std::optional<std::filesystem::path> exeDir,
                                                            std::optional<std::filesystem::path> workDir) {
    // A directory that cannot be determined stays unset and is left out, so the search goes on
    // with the remaining candidates.
    std::error_code ec;
    if (!exeDir) {
        auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (!ec) exeDir = exe.parent_path();
    }
    if (!workDir) {
        auto cwd = std::filesystem::current_path(ec);
        if (!ec) workDir = cwd;
    }
    const auto candidates = azureSidecarCandidates(exeDir, workDir);
    for (const auto& candidate : candidates) {
        if (std::filesystem::exists(candidate, ec) && !std::filesystem::is_directory(candidate, ec)) {
            // Absolute, so the child can be started from its own folder.
            auto absolute = std::filesystem::absolute(candidate, ec);
            return ec ? candidate : absolute.lexically_normal();
        }
    }
    // This build brings no sidecar and no script that builds one: the operator puts the program
    // where the search looks.
    return core::fail(fmt::format(
        "Azure sidecar 未找到（{}）。本程序不含 sidecar：请将 {} 放到程序目录或工作目录的 {} 下",
        candidates.empty() ? std::string() : candidates.back().string(), kSidecarProgramName, kSidecarToolsFolder));
}

std::string MapToAzureSpeechLanguage(std::string_view language, const TextRepair& repair) {
    // Built once, on the first call. Keys must be in lower case because the lookup lowers its
    // input: " EN-GB " is found as "en-gb" and gives "en-US". Whatever is not listed, "fr-ca" for
    // example, gives "zh-CN".
    static const std::map<std::string, std::string> table = [] {
        std::map<std::string, std::string> t;
        auto add = [&](const char* locale, std::initializer_list<const char*> inputs) {
            for (const char* in : inputs) t[in] = locale;
        };
        add("en-US", {"en", "英", "英语", "english", "en-us", "en-gb"});
        add("ja-JP", {"ja", "日", "日语", "japanese", "ja-jp"});
        add("ko-KR", {"ko", "kor", "韩", "韩语", "korean", "ko-kr"});
        add("th-TH", {"th", "泰", "泰语", "thai", "th-th"});
        add("ru-RU", {"ru", "俄语", "russian", "ru-ru"});
        add("de-DE", {"de", "德语", "german", "de-de"});
        add("fr-FR", {"fr", "法语", "french", "fr-fr"});
        add("vi-VN", {"vi", "越南", "越南语", "vietnamese", "vi-vn"});
        add("id-ID", {"id", "印尼语", "indonesian", "id-id"});
        add("ms-MY", {"ms", "马来", "马来语", "malay", "ms-my"});
        add("ar-SA", {"ar", "阿拉伯", "阿拉伯语", "arabic", "ar-sa"});
        return t;
    }();
    std::string repaired = repair ? repair(language) : std::string(language);
    auto it = table.find(core::toLower(core::trim(repaired)));
    return it == table.end() ? std::string("zh-CN") : it->second;
}

// Returns two to ten locales with the source language first, and no two share a primary language.
// For source "en" and configured {"en-GB", "ja-JP"} it gives en-US and ja-JP, as "en" is already
// taken.
std::vector<std::string> AzureAutoDetectLanguagesFromConfig(std::string_view sourceLang,
                                                            const std::vector<std::string>& configured,
                                                            const TextRepair& repair) {
    std::vector<std::string> out;
    std::set<std::string> taken, primaries;
    auto offer = [&](std::string_view entry) {
        std::string e(core::trim(entry));
        if (e.empty() || out.size() >= 10) return;
        std::string lower = core::toLower(e);
        std::string primary = lower.substr(0, lower.find('-'));
        if (taken.count(lower) || primaries.count(primary)) return;
        out.push_back(e);
        taken.insert(lower);
        primaries.insert(primary);
    };
    offer(MapToAzureSpeechLanguage(sourceLang, repair));
    for (const auto& c : configured) offer(c);
    // A lone entry gets a partner. With en-US alone the first offer is turned down as a duplicate
    // and zh-CN is added; with zh-CN alone en-US is added and the second line no longer applies.
    if (out.size() == 1) offer("en-US");
    if (out.size() == 1) offer("zh-CN");
    return out;
}

// A given endpoint wins over the region and keeps its letter case. With both blank the result is
// empty, and the child still gets the variable with no value.
std::string AzureSpeechEndpoint(std::string_view region, std::string_view endpoint) {
    if (!core::trim(endpoint).empty()) return std::string(core::trim(endpoint));
    std::string r = core::toLower(core::trim(region));
    if (r.empty()) return {};
    return fmt::format("wss://{}.stt.speech.microsoft.com/speech/universal/v2", r);
}

AzureSidecarEngine::AzureSidecarEngine(AzureConfig cfg, std::optional<std::filesystem::path> exeDir)
    : m_cfg(std::move(cfg)), m_exeDir(std::move(exeDir)) {}

AzureSidecarEngine::~AzureSidecarEngine() {
    std::shared_ptr<Child> child;
    {
        std::lock_guard lock(m_mu);
        // Copied so that m_mu is free during the wait: the supervisor needs it to finish, and
        // holding it here would stall both until the timeout.
        child = m_child;
    }
    if (child) child->kill();
    // The supervisor touches the engine until it ends.
    if (!m_tasks.waitIdle(std::chrono::seconds(5))) core::logf("[azure-asr] supervisor_still_running_at_destroy");
}

void AzureSidecarEngine::setTextRepair(TextRepair repair) {
    std::lock_guard lock(m_mu);
    m_repair = std::move(repair);
}

bool AzureSidecarEngine::running() const {
    std::lock_guard lock(m_mu);
    return m_running;
}

std::shared_ptr<RecognitionOutput> AzureSidecarEngine::Start(const core::ContextPtr& ctx, std::string sourceLang) {
    auto out = std::make_shared<RecognitionOutput>(kSidecarResultCapacity, kSessionErrorCapacity);
    // Failures travel through the output, as an error followed by the close, so the caller reads a
    // failed start like any session that ended.
    auto failStart = [&](core::Error err) {
        out->offerError(std::move(err));
        out->close();
        return out;
    };
    // Held until the child is recorded, so two simultaneous starts cannot both find m_running
    // false.
    std::unique_lock lock(m_mu);
    if (m_running) {
        lock.unlock();
        return failStart(core::Error("azure asr 已在运行"));
    }
    auto path = ResolveAzureSidecarPath(m_exeDir);
    if (!path) {
        lock.unlock();
        return failStart(path.error());
    }

    // The environment: inherited entries, with the four settings replacing any of the same name.
    std::vector<std::pair<std::string, std::string>> own{
        {"AZURE_SPEECH_KEY", std::string(core::trim(m_cfg.APIKey))},
        {"AZURE_SPEECH_REGION", std::string(core::trim(m_cfg.Region))},
        {"AZURE_SPEECH_ENDPOINT", AzureSpeechEndpoint(m_cfg.Region, m_cfg.Endpoint)},
        {"AZURE_SPEECH_LANGUAGES",
         core::join(AzureAutoDetectLanguagesFromConfig(sourceLang, m_cfg.Languages, m_repair), ",")}};
    // Everything the child needs is allocated before the fork. In a process with threads, another
    // thread may hold the allocator's lock at that moment, and the child could wait for it
    // forever.
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        std::string_view name = entry.substr(0, entry.find('='));
        bool replaced = std::any_of(own.begin(), own.end(), [&](const auto& kv) { return kv.first == name; });
        if (!replaced) env.emplace_back(entry);
    }
    for (const auto& [k, v] : own) env.push_back(k + "=" + v);
    // These pointers reach into the strings of env, which must not change from here to execve.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = path->string();
    std::string folder = path->parent_path().string();

    int in[2], outp[2], errp[2];
    // Close-on-exec leaves the program only the copies that dup2 puts on 0, 1 and 2. If it
    // inherited the write end of its own stdin, it would never see that input end.
    if (::pipe2(in, O_CLOEXEC) != 0) {
        lock.unlock();
        return failStart(core::Error(errnoText("pipe")));
    }
    if (::pipe2(outp, O_CLOEXEC) != 0 || ::pipe2(errp, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        lock.unlock();
        return failStart(core::Error(errnoText("pipe")));
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(outp[1], 1);
        ::dup2(errp[1], 2);
        // A failed chdir or execve ends the child with 127, which the supervisor reports as "exit
        // status 127".
        if (::chdir(folder.c_str()) != 0) ::_exit(127);
        char* argv[] = {program.data(), nullptr};
        ::execve(program.c_str(), argv, envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(outp[1]);
    ::close(errp[1]);
    // The child's ends are closed above on either outcome: while the parent kept the write ends of
    // stdout and stderr, the readers would never reach the end of the stream.
    if (pid < 0) {
        ::close(in[1]);
        ::close(outp[0]);
        ::close(errp[0]);
        lock.unlock();
        return failStart(core::Error(errnoText("fork")));
    }
    ::fcntl(in[1], F_SETFL, ::fcntl(in[1], F_GETFL) | O_NONBLOCK);
    auto child = std::make_shared<Child>();
    child->pid = pid;
    child->stdinFd = in[1];
    child->stdoutFd = outp[0];
    child->stderrFd = errp[0];
    m_child = child;
    m_running = true;
    lock.unlock();
    // The token is taken before the task starts and lives as long as it does, so the destructor's
    // waitIdle also counts a supervisor that has not run yet.
    core::safeGo("azure_asr_supervisor",
                 [this, token = std::make_shared<core::TaskGroup::Token>(m_tasks.enter()), ctx, child, out] {
                     supervise(ctx, child, out);
                 });
    return out;
}

void AzureSidecarEngine::supervise(const core::ContextPtr& ctx, std::shared_ptr<Child> child,
                                   std::shared_ptr<RecognitionOutput> out) {
    // The context's end kills the child (and closes its input).
    std::uint64_t hook = ctx->onCancel([child] {
        child->closeStdin();
        child->kill();
    });

    // Both readers use this call's locals by reference, so they must be joined before it returns.
    std::thread outReader([&, child] {
        LineReader reader(child->stdoutFd, kMaxOutputLine);
        for (;;) {
            auto line = reader.next();
            if (!line) {
                out->offerError(line.error());
                // A reader that gave up would leave the child blocked on a full pipe.
                child->kill();
                return;
            }
            if (!*line) return;
            SidecarLine said = parseSidecarLine(**line);
            if (said.error) out->offerError(std::move(*said.error));
            if (!said.result) continue;
            QwenRealtimeResult r;
            r.Text = std::move(said.result->Text);
            r.Language = std::move(said.result->Language);
            r.IsFinal = said.result->IsFinal;
            if (!out->putResult(std::move(r), ctx)) return;
        }
    });
    // Each non-blank stderr line is reported as a session error; there is no separation of
    // warnings from faults.
    std::thread errReader([&, child] {
        LineReader reader(child->stderrFd, kMaxErrorLine);
        for (;;) {
            auto line = reader.next();
            if (!line || !*line) return;
            std::string text(core::trim(**line));
            if (!text.empty()) out->offerError(core::Error(text));
        }
    });

    int status = 0;
    while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard lock(child->killMu);
        child->exited = true;
    }
    // After a cancellation the hook's SIGKILL is the expected end and is not reported. Otherwise a
    // non-zero exit or a signal becomes an error, while exit status 0 just ends the session.
    if (!ctx->done()) {
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
            out->offerError(core::Error(fmt::format("exit status {}", WEXITSTATUS(status))));
        else if (WIFSIGNALED(status))
            out->offerError(core::Error(fmt::format("signal: {}", strsignal(WTERMSIG(status)))));
    }
    // Joined before the descriptors are closed, so that the last lines are still read and no
    // reader is left on a number that another open may reuse.
    outReader.join();
    errReader.join();
    ctx->removeHook(hook);
    child->closeStdin();
    ::close(child->stdoutFd);
    ::close(child->stderrFd);
    {
        std::lock_guard lock(m_mu);
        if (m_child == child) {
            m_running = false;
            m_child.reset();
        }
    }
    // Comes last, after m_running is cleared: a caller that starts again as soon as it sees the
    // close is not told that the engine is already running.
    out->close();
}

// Each block goes out as a four-byte little-endian length and then the audio: 3200 bytes are
// announced as 80 0C 00 00. Empty audio writes nothing and returns true while a child is running.
bool AzureSidecarEngine::Feed(std::string_view pcm) {
    std::shared_ptr<Child> child;
    {
        std::lock_guard lock(m_mu);
        if (!m_running || !m_child) return false;
        child = m_child;
    }
    if (pcm.empty()) return true;
    std::uint32_t n = static_cast<std::uint32_t>(pcm.size());
    char len[4] = {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF), static_cast<char>((n >> 16) & 0xFF),
                   static_cast<char>((n >> 24) & 0xFF)};
    // Taken first so that concurrent calls cannot mix their prefixes and audio. killMu then keeps
    // the descriptor open during the write; closeStdin and kill wait for it meanwhile.
    std::lock_guard write(m_writeMu);
    std::lock_guard fdLock(child->killMu);
    if (child->stdinFd < 0) return false;
    auto deadline = std::chrono::steady_clock::now() + kFeedTimeout;
    return writeAll(child->stdinFd, len, 4, deadline) && writeAll(child->stdinFd, pcm.data(), pcm.size(), deadline);
}

}  // namespace orvanta::asr
