// The real console replaying a talk: the orvanta binary under the tests' display with four
// subtitle windows (the speaker's, English, Japanese, Korean) on software GL, only the servers
// stood in on 127.0.0.1 (account server, region probe, the recognition websocket, the chat
// translator) and a microphone of its own on a private sound server.
//
//   console_talk [--sentences N] [--repeat N] [--phase S] [--pace MS] [--bare <kit_bare_window>]
//                <console binary> [<base console binary>]
//
// Needs a display with a window manager and a compositor (scripts/run-tests --run starts them).
// For each console binary in turn:
//   - the time from exec to the first frame on the screen (the login overlay's button drawn),
//     against the time a bare toolkit window (bench/kit_bare_window) takes from exec to its
//     first frame, measured the same way right before;
//   - idle: logged in, the four windows up, nothing captured: CPU (share of one core, from
//     /proc/<pid>/stat) and frames per second per window over --phase seconds;
//   - the meter: the recognition started and the microphone hearing a tone whose loudness
//     changes, nobody speaking: the same figures, and the meter's cost as the difference to idle;
//   - the talk: N sentences, each revealed by the recogniser's interim results (a few characters
//     more every 150 ms) and then made final, translated by the chat stand-in as a stream in
//     three pieces into each language, one sentence every --pace ms: CPU per sentence, CPU share
//     and frames per second per window, and the CPU per sentence of the first and the last tenth
//     of the talk (a figure that grows with the talk's length shows there).
// Every figure is a ratio within the run: CPU seconds per wall second, frames per wall second,
// and with a second binary each figure of the first against the second's ("first / base").
//
// The login and the start button are tapped through the toolkit's test driver, which records
// every frame while it runs: its cost is in every phase of every binary alike.
//
//   make bench-talk [BASE=<older build>/orvanta] [SENTENCES=N] [REPEAT=N]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <map>
#include <mutex>
#include <numbers>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/pulse_fixture.hpp"
#include "core/utf8.hpp"
#include "console/console_process.hpp"
#include "support/account_server.hpp"
#include "support/chat_stub_server.hpp"
#include "support/console_settings.hpp"
#include "support/eventually.hpp"
#include "support/http_stub_server.hpp"
#include "support/kit_driver.hpp"
#include "support/temp_home.hpp"
#include "support/ws_standin_server.hpp"
#include "talk_script.hpp"
#include "console_bench.hpp"
// Xlib last: its macros collide with names above.
#include "kit/x11_driver.hpp"

using namespace orvanta::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace fs = std::filesystem;

using namespace orvanta::bench;

namespace {

constexpr const char* kBareTitle = "kit bare window";
const char* const kWindowLabels[] = {"speaker", "English", "Japanese", "Korean"};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The accent colour of a primary button.
bool accent(std::uint32_t p) {
    const int red = (p >> 16) & 0xff, green = (p >> 8) & 0xff, blue = p & 0xff;
    return blue > 180 && blue > red + 80 && blue > green + 40;
}

// Until a window of the process with that title shows a run of at least 16 rows of the accent
// colour near its middle (a primary button drawn): the seconds since start, or nullopt.
std::optional<double> untilButtonShown(X11Driver& x, const std::string& title, pid_t pid, Clock::time_point start,
                                       const std::function<bool()>& alive) {
    std::optional<::Window> w;
    const auto deadline = start + 60s;
    while (Clock::now() < deadline && alive()) {
        if (!w) w = x.findWindow(title, pid);
        if (w) {
            auto g = x.geometry(*w);
            // A strip down the middle: the button's label breaks some of its columns.
            constexpr int kStrip = 49;
            if (g.width > kStrip && g.height > 0) {
                const auto px = x.capture(*w, g.width / 2 - kStrip / 2, 0, kStrip, g.height);
                for (int col = 0; col < kStrip && px.size() == static_cast<std::size_t>(kStrip) * g.height; col += 6) {
                    int run = 0;
                    for (int y = 0; y < g.height; ++y)
                        if ((run = accent(px[static_cast<std::size_t>(y) * kStrip + col]) ? run + 1 : 0) >= 16)
                            return seconds(Clock::now() - start);
                }
            }
        }
        std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
}

// A child started with posix_spawn; killed when this goes away.
struct Child {
    pid_t pid = -1;
    explicit Child(const std::vector<std::string>& argv, const std::string& log) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    bool running() const { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }
    ~Child() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

// The bare toolkit window's seconds from exec to its first frame.
std::optional<double> bareWindowToShow(const std::string& bare, X11Driver& x) {
    const auto t0 = Clock::now();
    Child child({bare}, "/dev/null");
    if (child.pid <= 0) return std::nullopt;
    auto shown = untilButtonShown(x, kBareTitle, child.pid, t0, [&] { return child.running(); });
    if (auto w = x.findWindow(kBareTitle, child.pid)) x.sendDeleteWindow(*w);
    for (int i = 0; i < 100 && child.running(); ++i) std::this_thread::sleep_for(50ms);
    return shown;
}

// Raw 48 kHz stereo float: a tone whose loudness swells and fades a few times a second, as a
// voice's does, so the level meter keeps moving.
std::string writeVoiceLikeTone(const fs::path& dir, double secondsLong) {
    const fs::path path = dir / "voice_tone.raw";
    std::ofstream out(path, std::ios::binary);
    const long long frames = static_cast<long long>(secondsLong * 48000);
    for (long long i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        const double envelope = 0.15 + 0.45 * (0.5 + 0.5 * std::sin(2 * std::numbers::pi * 2.3 * t)) *
                                           (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 0.37 * t));
        const float v = static_cast<float>(envelope * std::sin(2 * std::numbers::pi * 330 * t));
        out.write(reinterpret_cast<const char*>(&v), 4);
        out.write(reinterpret_cast<const char*>(&v), 4);
    }
    return path.string();
}

// What the speaker says, as the recognition stand-in sends it: each sentence as interim results
// that grow by a few characters every 150 ms, then as the final result. Sent with the audio
// frames the console streams.
class Speaker {
public:
    void say(std::string sentence) {
        std::lock_guard lock(m_mu);
        m_queue.push_back(std::move(sentence));
    }
    // The events due now, oldest first.
    std::vector<std::string> due() {
        std::lock_guard lock(m_mu);
        std::vector<std::string> out;
        const auto now = Clock::now();
        if (m_current.empty() && !m_queue.empty()) {
            m_current = orvanta::core::utf8::toRunes(m_queue.front());
            m_queue.pop_front();
            m_shown = 0;
            m_next = now;
        }
        if (m_current.empty() || now < m_next) return out;
        m_next = now + 150ms;
        if (m_shown < m_current.size()) {
            m_shown = std::min(m_current.size(), m_shown + 3);
            const std::string text = orvanta::core::utf8::fromRunes(m_current.substr(0, m_shown));
            out.push_back(json{{"type", "conversation.item.input_audio_transcription.text"}, {"text", text}, {"stash", ""},
                               {"language", "zh"}}
                              .dump());
            return out;
        }
        out.push_back(json{{"type", "conversation.item.input_audio_transcription.completed"},
                           {"transcript", orvanta::core::utf8::fromRunes(m_current)},
                           {"language", "zh"}}
                          .dump());
        m_current.clear();
        ++m_finals;
        return out;
    }
    int finals() {
        std::lock_guard lock(m_mu);
        return m_finals;
    }

private:
    std::mutex m_mu;
    std::deque<std::string> m_queue;
    std::u32string m_current;
    std::size_t m_shown = 0;
    Clock::time_point m_next;
    int m_finals = 0;
};

struct Phase {
    double wall = 0, cpu = 0;
    std::vector<double> fps;  // per subtitle window, then the console window last
    // The same windows: the share of a window's area each presented frame drew (0: not known).
    std::vector<double> drawnShare;
    double share() const { return wall > 0 ? cpu / wall : 0; }
};

struct Result {
    std::string binary;
    bool ok = false;
    std::string failure;
    std::optional<double> bare, firstFrame;  // seconds from exec
    Phase idle, meter, talk;
    int sentences = 0;
    double firstTenthCpu = 0, lastTenthCpu = 0;  // CPU seconds per sentence
    Result& failed(std::string why) {
        failure = std::move(why);
        return *this;
    }
};

class Run {
public:
    Run(std::string binary, std::string bare, int sentences, int phaseSeconds, int paceMs)
        : m_binary(std::move(binary)), m_bare(std::move(bare)), m_sentences(sentences), m_phase(phaseSeconds), m_pace(paceMs),
          m_dir("console-talk"), m_home(m_dir.path()) {}

    Result measure() {
        Result r;
        r.binary = m_binary;
        if (m_home.empty()) return r.failed("no temporary home");
        if (!m_x.ok()) return r.failed("no X display (DISPLAY=" + std::string(std::getenv("DISPLAY") ?: "") + ")");
        if (!m_bare.empty()) r.bare = bareWindowToShow(m_bare, m_x);

        // A microphone of the run's own on a sound server of its own, hearing a voice-like tone.
        // The daemon points this process (and so the console) at itself: put back at the end.
        ScopedEnv soundServer;
        for (const char* n : {"PULSE_SERVER", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH", "PULSE_CONFIG_PATH"})
            soundServer.set(n, std::getenv(n) ? std::optional<std::string>(std::getenv(n)) : std::nullopt);
        orvanta::audio::testing::PrivateDaemon daemon((m_home / "pulse").string());
        if (!daemon.start()) return r.failed("no private sound server: " + daemon.log());
        orvanta::audio::testing::ToneSource mic("orvanta_talk_mic", 48000, 1, "Talk_Microphone");
        if (!mic.ok()) return r.failed("no microphone: " + mic.sinkModule.error() + " " + mic.sourceModule.error());
        const std::string tone = writeVoiceLikeTone(m_home, 20);
        Child player({"/bin/sh", "-c",
                      "while :; do pacat --playback --raw --device=" + mic.sink +
                          " --format=float32le --rate=48000 --channels=2 '" + tone + "' || sleep 0.2; done"},
                     (m_home / "pacat.log").string());

        AccountServer account;
        HttpStubServer probe;
        standInAccountAndProbe(account, probe);
        const auto talk = orvanta::bench::makeTalk(m_sentences);
        auto speaker = std::make_shared<Speaker>();
        WsStandinServer asr([speaker](WsPeer& p) {
            p.sendText(R"({"event_id":"s0","type":"session.created","session":{}})");
            while (auto f = p.read()) {
                if (f->data.find("input_audio_buffer.append") == std::string::npos) continue;
                for (const auto& e : speaker->due())
                    if (!p.sendText(e)) return;
            }
        });
        ChatStubServer chat("sk-talk-chat");
        chat.answerWith([&talk](const json& body) {
            auto message = [&](std::size_t i) {
                const json* m = body.is_object() && body.contains("messages") ? &body["messages"] : nullptr;
                if (!m || !m->is_array() || m->size() <= i || !(*m)[i].is_object()) return std::string();
                return (*m)[i].value("content", std::string());
            };
            const std::string system = message(0), user = message(1);
            static const std::regex number("第([0-9]+)点");
            std::smatch found;
            std::size_t index = 0;
            if (std::regex_search(user, found, number)) index = std::stoul(found[1].str()) - 1;
            if (index >= talk.size()) return ChatReply::plain(400, "no such sentence");
            const auto& u = talk[index];
            const std::string& text = system.find("Japanese") != std::string::npos || system.find("日语") != std::string::npos ? u.ja
                                      : system.find("Korean") != std::string::npos || system.find("韩语") != std::string::npos
                                          ? u.ko
                                          : u.en;
            // Three pieces, split on character boundaries.
            const auto runes = orvanta::core::utf8::toRunes(text);
            const std::size_t third = std::max<std::size_t>(1, runes.size() / 3);
            return ChatReply::sse({chatDelta(orvanta::core::utf8::fromRunes(runes.substr(0, third))),
                                   chatDelta(orvanta::core::utf8::fromRunes(runes.substr(third, third))),
                                   chatDelta(orvanta::core::utf8::fromRunes(runes.substr(std::min(runes.size(), 2 * third)))),
                                   "data: [DONE]\n\n"});
        });
        prepareHome(asr.url("/api-ws/v1/realtime"), chat.endpoint());

        const auto socket = m_home / "driver.sock";
        KitDriver driver(socket);
        const auto t0 = Clock::now();
        ConsoleOptions options = consoleAt(m_binary, m_home, account, probe);
        options.extraEnv = {KitDriver::envVar(socket)};
        options.workingDir = ORVANTA_SOURCE_DIR;  // the shipped configs/
        ConsoleProcess proc(m_home, options);
        if (!proc.started()) return r.failed("the console did not start");
        r.firstFrame = untilButtonShown(m_x, kMainTitle, proc.pid(), t0, [&] { return proc.running(); });
        if (!r.firstFrame) return r.failed("the login overlay was never drawn\n" + proc.logTail(20));
        if (!driver.connect()) return r.failed("no test driver: " + driver.lastError());
        driver.setTimeout(8s);

        // The saved login fills the overlay: its button logs in.
        const auto loginButton = KitMatch::Text("登录").ofKind("button").inLayer("overlay");
        if (!driver.waitSettled(kMainTitle, loginButton, 20s) || !driver.tap(kMainTitle, loginButton))
            return r.failed("no login button: " + driver.lastError());
        if (!account.waitForCount("/api/v1/login", 1, 10s)) return r.failed("no login reached the account server");
        if (!driver.waitFor([&] { return subtitleWindowsShown(driver) == 4 || !proc.running(); }, 30s) || !proc.running())
            return r.failed("the four subtitle windows did not come up\n" + proc.logTail(20));
        if (!waitIdle(proc.pid())) return r.failed("the console did not become idle");

        r.idle = measurePhase(driver, proc.pid(), [&] { std::this_thread::sleep_for(std::chrono::seconds(m_phase)); });

        const auto start = KitMatch::Contains("启动").ofKind("button").inLayer("content");
        if (!driver.waitSettled(kMainTitle, start, 10s) || !driver.tap(kMainTitle, start))
            return r.failed("no start button: " + driver.lastError());
        if (!asr.waitForConnections(1, 20s)) return r.failed("the recognition never dialled its stand-in");
        std::this_thread::sleep_for(1s);  // the session set up, the meter running
        r.meter = measurePhase(driver, proc.pid(), [&] { std::this_thread::sleep_for(std::chrono::seconds(m_phase)); });

        // The talk: one sentence every pace, each once translated into the three languages.
        std::vector<double> perSentence;
        bool allAnswered = true;
        r.talk = measurePhase(driver, proc.pid(), [&] {
            for (int i = 0; i < m_sentences; ++i) {
                const auto began = Clock::now();
                const double c0 = cpuSeconds(proc.pid());
                speaker->say(talk[static_cast<std::size_t>(i)].source);
                const std::size_t want = 3 * static_cast<std::size_t>(i + 1);
                if (!eventually([&] { return chat.bodies().size() >= want; }, 30s, 20ms)) allAnswered = false;
                std::this_thread::sleep_until(began + std::chrono::milliseconds(m_pace));
                perSentence.push_back(cpuSeconds(proc.pid()) - c0);
            }
        });
        r.sentences = m_sentences;
        if (!allAnswered) return r.failed("not every sentence reached the translator (" + std::to_string(chat.bodies().size()) + " requests)");
        const std::size_t tenth = std::max<std::size_t>(1, perSentence.size() / 10);
        auto mean = [](auto b, auto e) { return std::distance(b, e) > 0 ? std::accumulate(b, e, 0.0) / static_cast<double>(std::distance(b, e)) : 0.0; };
        r.firstTenthCpu = mean(perSentence.begin(), perSentence.begin() + static_cast<long>(tenth));
        r.lastTenthCpu = mean(perSentence.end() - static_cast<long>(tenth), perSentence.end());
        if (!proc.running()) return r.failed("the console ended\n" + proc.logTail(20));
        r.ok = true;

        if (auto main = m_x.findWindow(kMainTitle, proc.pid())) m_x.sendDeleteWindow(*main);
        if (proc.waitExit(20s) < 0) std::fprintf(stderr, "console_talk: %s did not end on close\n", m_binary.c_str());
        return r;
    }

private:
    void prepareHome(const std::string& asrURL, const std::string& chatEndpoint) {
        prepareConsoleHome(m_home, {{"ui.proj_window_visible", true},
                                    {"ui.target_langs", "英语\n日语\n韩语"},
                                    {"ui.dashscope_region", "singapore"}});
        std::ofstream(m_home / ".orvanta" / "asr_qwen.json") << qwenStandInSettings(asrURL, "qwen-talk-key").dump();
        std::ofstream(m_home / ".orvanta" / "translator.json") << chatTranslatorSettings(chatEndpoint, "sk-talk-chat", "gpt-talk").dump();
    }

    // Two consecutive seconds under 5% of a core, within 60 s.
    bool waitIdle(pid_t pid) {
        int quiet = 0;
        const auto deadline = Clock::now() + 60s;
        while (quiet < 2 && Clock::now() < deadline) {
            const double c0 = cpuSeconds(pid);
            const auto w0 = Clock::now();
            std::this_thread::sleep_for(1s);
            quiet = (cpuSeconds(pid) - c0) / seconds(Clock::now() - w0) < 0.05 ? quiet + 1 : 0;
        }
        return quiet >= 2;
    }

    // What each window drew so far: the four subtitle windows, then the console.
    struct Drawn {
        std::uint64_t frames = 0, presented = 0, pixels = 0;
        double area = 0;
    };
    std::vector<Drawn> frames(KitDriver& driver) {
        std::vector<Drawn> out(kSubtitleWindows.size() + 1);
        auto take = [](Drawn& d, const KitWindow& w) {
            if (w.frames < d.frames) return;
            d = {w.frames, w.presented, w.pixelsRedrawn, w.rect ? w.rect->width * w.rect->height : 0.0};
        };
        for (const auto& w : driver.windows()) {
            if (!w.visible) continue;
            if (w.title == kMainTitle) take(out.back(), w);
            for (std::size_t i = 0; i < kSubtitleWindows.size(); ++i)
                if (std::find(kSubtitleWindows[i].begin(), kSubtitleWindows[i].end(), w.title) != kSubtitleWindows[i].end())
                    take(out[i], w);
        }
        return out;
    }

    template <class Body>
    Phase measurePhase(KitDriver& driver, pid_t pid, Body&& body) {
        Phase p;
        const auto f0 = frames(driver);
        const double c0 = cpuSeconds(pid);
        const auto w0 = Clock::now();
        body();
        p.cpu = cpuSeconds(pid) - c0;
        p.wall = seconds(Clock::now() - w0);
        const auto f1 = frames(driver);
        for (std::size_t i = 0; i < f0.size(); ++i) {
            p.fps.push_back(static_cast<double>(f1[i].frames - f0[i].frames) / p.wall);
            const double presented = static_cast<double>(f1[i].presented - f0[i].presented);
            p.drawnShare.push_back(presented > 0 && f1[i].area > 0
                                       ? static_cast<double>(f1[i].pixels - f0[i].pixels) / presented / f1[i].area
                                       : 0.0);
        }
        return p;
    }

    int subtitleWindowsShown(KitDriver& driver) {
        int n = 0;
        const auto ws = driver.windows();
        for (const auto& names : kSubtitleWindows)
            if (std::any_of(ws.begin(), ws.end(), [&](const KitWindow& w) {
                    return w.visible && w.mapped && std::find(names.begin(), names.end(), w.title) != names.end();
                }))
                ++n;
        return n;
    }

    std::string m_binary, m_bare;
    int m_sentences, m_phase, m_pace;
    TempDir m_dir;
    fs::path m_home;
    X11Driver m_x;
};

void printPhase(const char* name, const Phase& p) {
    std::printf("  %-6s %.3f of a core over %.1f s; frames/s", name, p.share(), p.wall);
    for (std::size_t i = 0; i + 1 < p.fps.size(); ++i) std::printf(" %s %.1f", kWindowLabels[i], p.fps[i]);
    if (!p.fps.empty()) std::printf(" console %.1f", p.fps.back());
    std::printf("\n");
    if (std::none_of(p.drawnShare.begin(), p.drawnShare.end(), [](double d) { return d > 0; })) return;
    std::printf("         share of the window each frame drew:");
    for (std::size_t i = 0; i + 1 < p.drawnShare.size(); ++i) std::printf(" %s %.3f", kWindowLabels[i], p.drawnShare[i]);
    std::printf(" console %.3f\n", p.drawnShare.back());
}

void print(const Result& r) {
    if (!r.ok) {
        std::printf("%s: FAILED: %s\n", r.binary.c_str(), r.failure.c_str());
        return;
    }
    std::printf("%s\n", r.binary.c_str());
    if (r.bare && r.firstFrame)
        std::printf("  first frame (login overlay drawn) / bare toolkit window's first frame: %.2f\n", *r.firstFrame / *r.bare);
    else
        std::printf("  the bare toolkit window's first frame was not seen: no start-up ratio\n");
    printPhase("idle", r.idle);
    printPhase("meter", r.meter);
    printPhase("talk", r.talk);
    std::printf("  the meter's cost: %.3f of a core over idle\n", r.meter.share() - r.idle.share());
    std::printf("  the talk: %.3f of a core over idle; CPU per sentence / sentence interval %.3f\n",
                r.talk.share() - r.idle.share(), r.talk.cpu / r.sentences / (r.talk.wall / r.sentences));
    if (r.firstTenthCpu > 0)
        std::printf("  CPU per sentence, last tenth of the talk / first tenth: %.2f\n", r.lastTenthCpu / r.firstTenthCpu);
}

void compare(const Result& a, const Result& b) {
    auto ratio = [](double x, double y) { return y > 0 ? x / y : 0.0; };
    std::printf("first / base:");
    if (a.firstFrame && b.firstFrame) std::printf(" first frame %.2f;", ratio(*a.firstFrame, *b.firstFrame));
    std::printf(" idle CPU %.2f; meter CPU over idle %.2f; talk CPU per sentence %.2f; talk frames/s",
                ratio(a.idle.share(), b.idle.share()), ratio(a.meter.share() - a.idle.share(), b.meter.share() - b.idle.share()),
                ratio(a.talk.cpu, b.talk.cpu));
    for (std::size_t i = 0; i + 1 < a.talk.fps.size() && i + 1 < b.talk.fps.size(); ++i)
        std::printf(" %s %.2f", kWindowLabels[i], ratio(a.talk.fps[i], b.talk.fps[i]));
    std::printf("; meter console frames/s %.2f\n", ratio(a.meter.fps.back(), b.meter.fps.back()));
}

int usage(const char* self) {
    std::fprintf(stderr,
                 "usage: %s [--sentences N] [--repeat N] [--phase S] [--pace MS] [--bare <kit_bare_window>] <console> [<base console>]\n",
                 self);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int sentences = 20, repeat = 1, phase = 8, pace = 3000;
    std::string bare;
    std::vector<std::string> binaries;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--sentences" || a == "--repeat" || a == "--phase" || a == "--pace") && i + 1 < argc) {
            int& value = a == "--sentences" ? sentences : a == "--repeat" ? repeat : a == "--phase" ? phase : pace;
            value = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--bare" && i + 1 < argc) {
            bare = fs::absolute(argv[++i]).string();
        } else if (a.starts_with("-")) {
            return usage(argv[0]);
        } else {
            binaries.push_back(fs::absolute(a).string());
        }
    }
    if (binaries.empty() || binaries.size() > 2) return usage(argv[0]);
    if (bare.empty()) {
        // Beside this program in the build's bench/.
        const fs::path beside = fs::path(argv[0]).parent_path() / "kit_bare_window";
        if (fs::exists(beside)) bare = fs::absolute(beside).string();
    }
    std::printf("the console replaying a talk of %d sentences, one every %d ms, four subtitle windows; idle and meter phases of %d s\n",
                sentences, pace, phase);
    bool allOk = true;
    for (int round = 1; round <= repeat; ++round) {
        if (repeat > 1) std::printf("== round %d of %d\n", round, repeat);
        std::vector<Result> results;
        for (const auto& b : binaries) {
            results.push_back(Run(b, bare, sentences, phase, pace).measure());
            print(results.back());
            std::fflush(stdout);
            allOk = allOk && results.back().ok;
        }
        if (results.size() == 2 && results[0].ok && results[1].ok) compare(results[0], results[1]);
    }
    return allOk ? 0 : 1;
}
