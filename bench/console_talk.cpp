// The real console replaying a talk: the orvanta binary under the tests' display with four
// subtitle windows (the speaker's, English, Japanese, Korean) on software GL, only the servers
// stood in on 127.0.0.1 (account server, region probe, the recognition websocket, the chat
// translator) and a microphone of its own on a private sound server.
//
//   console_talk [--sentences N] [--repeat N] [--phase S] [--pace MS] [--starts N] [--long N]
//                [--bare <kit_bare_window>] <console binary> [<base console binary>]
//
// Needs a display with a window manager and a compositor (scripts/run-tests --run starts them).
// With two binaries every figure is measured for both in the same run, the two taking turns.
//   - The first frame: --starts times each, the time from exec to the first frame on the screen
//     (the login overlay's button drawn), and right before each of them a bare toolkit window's
//     (bench/kit_bare_window) time from exec to its first frame; the median of each.
//   - --repeat rounds of: idle (logged in, the four windows up, nothing captured), the meter
//     (recognition started and the microphone hearing a tone whose loudness moves like a voice's,
//     nobody speaking) and the talk (N sentences, one every --pace ms, each revealed by the
//     recogniser's interim results and made final, translated by the chat stand-in as a stream
//     into each window's own language). For each: CPU as a share of one core (/proc/<pid>/stat),
//     frames per second and the share of its area each presented frame drew, per window; the
//     resident memory at idle and after the talk. The medians of the rounds are the figures.
//     The recogniser stand-in is silent while nobody speaks, as a service is: a console that
//     drops such a connection and dials again is measured only between its redials (slices of
//     the meter phase that saw a redial are left out and counted); the meter is measured from
//     1.5 s after the recogniser was dialled, once the start of recognition has settled.
//   - With --long N, a talk of N sentences: CPU per sentence of its last tenth against the first
//     tenth of a fresh console of the same build, the two spoken sentence by sentence at the same
//     time, at the real pace (the sentences before the last tenth go at a compressed pace, so that
//     a long talk's state is built in a fraction of its real time); the talk's own first tenth,
//     spoken half an hour earlier, for the record; and the resident memory along the way.
// Every figure is a ratio within the run: CPU seconds per wall second, frames per wall second,
// a late figure against an early one, and with a second binary the first's against the base's.
//
// The login and the start button are tapped through the toolkit's test driver, which records
// every frame while it runs: its cost is in every phase of every binary alike.
//
//   make bench-talk [BASE=<older build>/orvanta] [SENTENCES=N] [REPEAT=N] [STARTS=N] [LONG=N]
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
#include <map>
#include <mutex>
#include <numbers>
#include <numeric>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/pulse_fixture.hpp"
#include "console/console_process.hpp"
#include "console_bench.hpp"
#include "core/utf8.hpp"
#include "support/account_server.hpp"
#include "support/chat_stub_server.hpp"
#include "support/console_settings.hpp"
#include "support/eventually.hpp"
#include "support/http_stub_server.hpp"
#include "support/kit_driver.hpp"
#include "support/temp_home.hpp"
#include "support/ws_standin_server.hpp"
#include "talk_script.hpp"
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
// The languages of the three translated windows as the console's chat prompt names its target
// ("…翻译为 English。"), in the order of the windows.
const char* const kPromptLanguages[] = {"English", "Japanese", "Korean"};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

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

// Resident memory of a process in MiB.
double residentMiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

// What the speaker says, as the recognition stand-in sends it: each sentence as interim results
// that grow by a few characters every step (150 ms at the pace of speech), then as the final
// result. Sent with the audio frames the console streams; nothing is sent while nobody speaks.
class Speaker {
public:
    void say(std::string sentence) {
        std::lock_guard lock(m_mu);
        m_queue.push_back(std::move(sentence));
    }
    void reset() {
        std::lock_guard lock(m_mu);
        m_queue.clear();
        m_current.clear();
        m_finals = 0;
        m_step = 150ms;
    }
    void setStep(Clock::duration step) {
        std::lock_guard lock(m_mu);
        m_step = step;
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
        m_next = now + m_step;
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
    Clock::duration m_step = 150ms;
    int m_finals = 0;
};

// The recogniser's connections as the stand-in sees them: how many were dialled, whether one is
// open and since when.
class Connections {
public:
    void opened() {
        std::lock_guard lock(m_mu);
        ++m_dialled;
        m_open = true;
        m_openedAt = Clock::now();
    }
    void closed() {
        std::lock_guard lock(m_mu);
        m_open = false;
    }
    int dialled() const {
        std::lock_guard lock(m_mu);
        return m_dialled;
    }
    // The number of the open connection when it has been open at least `age`; 0 otherwise.
    int openFor(Clock::duration age) const {
        std::lock_guard lock(m_mu);
        return m_open && Clock::now() - m_openedAt >= age ? m_dialled : 0;
    }

private:
    mutable std::mutex m_mu;
    int m_dialled = 0;
    bool m_open = false;
    Clock::time_point m_openedAt;
};

// The chat translator stand-in: the language the system prompt names as the target and the text
// to translate (after the context block, when there is one), translated word by word the way the
// talk's own sentences are made: each Chinese word of two characters (or the odd one left) a word
// of the language, the sentence's number its way of numbering, the punctuation its own, so that
// every window shows text of its own script and of a length that follows the source's. The
// console translates pieces of a sentence as they are recognised (an identical piece again from
// its own cache); the stand-in counts the requests per language.
class Translator {
public:
    ChatReply answer(const json& body) {
        auto message = [&](std::size_t i) {
            const json* m = body.is_object() && body.contains("messages") ? &body["messages"] : nullptr;
            if (!m || !m->is_array() || m->size() <= i || !(*m)[i].is_object()) return std::string();
            return (*m)[i].value("content", std::string());
        };
        const std::string system = message(0);
        int language = -1;
        for (int i = 0; i < 3; ++i)
            if (system.find(std::string("翻译为 ") + kPromptLanguages[i] + "。") != std::string::npos) language = i;
        if (language < 0) return ChatReply::plain(400, "no known target language in the prompt");
        std::string text = message(1);
        constexpr std::string_view kMarker = "待翻译文本：\n";
        if (auto at = text.find(kMarker); at != std::string::npos) text = text.substr(at + kMarker.size());
        const std::string answer = translate(text, language);
        if (answer.empty()) return ChatReply::plain(400, "nothing to translate in: " + text);
        {
            std::lock_guard lock(m_mu);
            ++m_answered[language];
        }
        // Three pieces, split on character boundaries.
        const auto runes = orvanta::core::utf8::toRunes(answer);
        const std::size_t third = std::max<std::size_t>(1, runes.size() / 3);
        return ChatReply::sse({chatDelta(orvanta::core::utf8::fromRunes(runes.substr(0, third))),
                               chatDelta(orvanta::core::utf8::fromRunes(runes.substr(third, third))),
                               chatDelta(orvanta::core::utf8::fromRunes(runes.substr(std::min(runes.size(), 2 * third)))),
                               "data: [DONE]\n\n"});
    }
    // Every language has been asked for at least n translations.
    bool answered(long n) const {
        std::lock_guard lock(m_mu);
        return std::all_of(std::begin(m_answered), std::end(m_answered), [&](long a) { return a >= n; });
    }
    void reset() {
        std::lock_guard lock(m_mu);
        std::fill(std::begin(m_answered), std::end(m_answered), 0);
    }

private:
    static std::string translate(const std::string& text, int language) {
        const std::u32string runes = orvanta::core::utf8::toRunes(text);
        std::string out;
        auto add = [&](std::string_view token, bool punctuation) {
            if (!punctuation && !out.empty() && language != 1) out += ' ';
            out += token;
        };
        auto han = [](char32_t c) { return c >= 0x4E00 && c <= 0x9FFF && c != U'第' && c != U'点'; };
        for (std::size_t i = 0; i < runes.size();) {
            const char32_t c = runes[i];
            if (c >= U'0' && c <= U'9') {
                std::string digits;
                for (; i < runes.size() && runes[i] >= U'0' && runes[i] <= U'9'; ++i) digits += static_cast<char>(runes[i]);
                add(language == 0 ? "Point " + digits : language == 1 ? digits + "番目" : digits + "번째", false);
            } else if (c == U'，' || c == U',') {
                add(language == 1 ? "、" : ",", true);
                ++i;
            } else if (c == U'。' || c == U'.') {
                add(language == 1 ? "。" : ".", true);
                ++i;
            } else if (han(c)) {
                const char32_t next = i + 1 < runes.size() && han(runes[i + 1]) ? runes[i + 1] : 0;
                const std::size_t h = static_cast<std::size_t>(c) * 31 + next;
                add(language == 0   ? kEnWords[h % std::size(kEnWords)]
                    : language == 1 ? kJaWords[h % std::size(kJaWords)]
                                    : kKoWords[h % std::size(kKoWords)],
                    false);
                i += next ? 2 : 1;
            } else {
                ++i;
            }
        }
        return out;
    }

    mutable std::mutex m_mu;
    long m_answered[3] = {0, 0, 0};
};

// What each window drew: the four subtitle windows, then the console.
struct Drawn {
    std::uint64_t frames = 0, presented = 0, partly = 0, pixels = 0;
    double area = 0;
    std::uint64_t fromMemory = 0;
};

struct Phase {
    double wall = 0, cpu = 0;
    std::vector<Drawn> drawn;  // per window: what this phase added (area: the window's)
    double share() const { return wall > 0 ? cpu / wall : 0; }
    double fps(std::size_t i) const { return wall > 0 && i < drawn.size() ? static_cast<double>(drawn[i].frames) / wall : 0; }
    // Frames put to the window from pixels kept from earlier frames, without GL, per second.
    double memoryFps(std::size_t i) const {
        return wall > 0 && i < drawn.size() ? static_cast<double>(drawn[i].fromMemory) / wall : 0;
    }
    // Frames presented whole (the window redrawn all over) per second.
    double wholeFps(std::size_t i) const {
        return wall > 0 && i < drawn.size() ? static_cast<double>(drawn[i].presented - drawn[i].partly) / wall : 0;
    }
    // The share of a window's area each presented frame drew (0: not known).
    double drawnShare(std::size_t i) const {
        if (i >= drawn.size() || drawn[i].presented == 0 || drawn[i].area <= 0) return 0;
        return static_cast<double>(drawn[i].pixels) / static_cast<double>(drawn[i].presented) / drawn[i].area;
    }
    void add(const Phase& p) {
        wall += p.wall;
        cpu += p.cpu;
        if (drawn.size() < p.drawn.size()) drawn.resize(p.drawn.size());
        for (std::size_t i = 0; i < p.drawn.size(); ++i) {
            drawn[i].frames += p.drawn[i].frames;
            drawn[i].presented += p.drawn[i].presented;
            drawn[i].partly += p.drawn[i].partly;
            drawn[i].pixels += p.drawn[i].pixels;
            drawn[i].fromMemory += p.drawn[i].fromMemory;
            drawn[i].area = p.drawn[i].area;
        }
    }
};

struct Result {
    bool ok = false;
    std::string failure;
    Phase idle, meter, talk;
    int meterSlicesDropped = 0;
    double idleMiB = 0, talkMiB = 0;
    Result& failed(std::string why) {
        failure = std::move(why);
        return *this;
    }
};

struct LongResult {
    bool ok = false;
    std::string failure;
    int sentences = 0, tenth = 0;
    double earlyCpu = 0, lateCpu = 0;  // median CPU seconds per sentence of the first and last tenth
    double freshCpu = 0;  // the same of a fresh console's first tenth, spoken beside the last tenth
    double minutesApart = 0;  // from the start of the first tenth to the start of the last
    double startMiB = 0, earlyMiB = 0, lateMiB = 0;  // after login, after the first tenth, at the end
};

// A microphone of the run's own on a sound server of its own, hearing a voice-like tone. The
// daemon points this process (and so every console it starts) at itself until this ends.
class Microphone {
public:
    Microphone() : m_dir("console-talk-sound") {}
    std::string setUp() {
        if (m_dir.path().empty()) return "no temporary folder";
        for (const char* n : {"PULSE_SERVER", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH", "PULSE_CONFIG_PATH"})
            m_env.set(n, std::getenv(n) ? std::optional<std::string>(std::getenv(n)) : std::nullopt);
        m_daemon = std::make_unique<orvanta::audio::testing::PrivateDaemon>((m_dir.path() / "pulse").string());
        if (!m_daemon->start()) return "no private sound server: " + m_daemon->log();
        m_mic = std::make_unique<orvanta::audio::testing::ToneSource>("orvanta_talk_mic", 48000, 1, "Talk_Microphone");
        if (!m_mic->ok()) return "no microphone: " + m_mic->sinkModule.error() + " " + m_mic->sourceModule.error();
        const std::string tone = orvanta::audio::testing::writeVoiceLikeTone(m_dir.path().string(), 20);
        m_player = std::make_unique<Child>(
            std::vector<std::string>{"/bin/sh", "-c",
                                     "while :; do pacat --playback --raw --device=" + m_mic->sink +
                                         " --format=float32le --rate=48000 --channels=2 '" + tone + "' || sleep 0.2; done"},
            (m_dir.path() / "pacat.log").string());
        return {};
    }

private:
    TempDir m_dir;
    ScopedEnv m_env;
    std::unique_ptr<orvanta::audio::testing::PrivateDaemon> m_daemon;
    std::unique_ptr<orvanta::audio::testing::ToneSource> m_mic;
    std::unique_ptr<Child> m_player;
};

// One binary's console under stand-in servers, with a home of its own per start.
class Stage {
public:
    Stage(std::string binary, int talkLength)
        : m_binary(std::move(binary)), m_dir("console-talk"), m_talk(makeTalk(talkLength)),
          m_speaker(std::make_shared<Speaker>()),
          m_asr([this](WsPeer& p) { serveRecognition(p); }), m_chat("sk-talk-chat") {
        m_chat.answerWith([this](const json& body) { return m_translator.answer(body); });
        standInAccountAndProbe(m_account, m_probe);
    }

    const std::string& binary() const { return m_binary; }

    // Seconds from exec to the login overlay's button on the screen; the console is closed again.
    std::optional<double> firstFrame() {
        const fs::path home = freshHome();
        const auto t0 = Clock::now();
        ConsoleProcess proc(home, consoleOptions(home, {}));
        if (!proc.started()) return std::nullopt;
        auto shown = untilButtonShown(m_x, kMainTitle, proc.pid(), t0, [&] { return proc.running(); });
        close(proc);
        return shown;
    }

    Result measure(int sentences, int phaseSeconds, int paceMs) {
        Result r;
        Session s(*this);
        if (auto why = s.start(); !why.empty()) return r.failed(why);
        r.idleMiB = residentMiB(s.proc->pid());
        r.idle = measurePhase(s, [&] { std::this_thread::sleep_for(std::chrono::seconds(phaseSeconds)); });
        if (auto why = s.startRecognition(); !why.empty()) return r.failed(why);
        r.meter = measureMeter(s, phaseSeconds, r.meterSlicesDropped);
        if (!waitForRecogniser(s)) return r.failed("the recogniser was not dialled again after the meter phase");
        bool allSpoken = true;
        r.talk = measurePhase(s, [&] {
            for (int i = 0; i < sentences; ++i) allSpoken = say(s, i, std::chrono::milliseconds(paceMs)) && allSpoken;
        });
        r.talkMiB = residentMiB(s.proc->pid());
        if (!allSpoken) return r.failed("the recogniser could not speak every sentence\n" + s.proc->logTail(20));
        if (!m_translator.answered(sentences)) return r.failed("not every language was translated\n" + s.proc->logTail(20));
        if (!s.proc->running()) return r.failed("the console ended\n" + s.proc->logTail(20));
        r.ok = true;
        close(*s.proc);
        return r;
    }

    // A talk of n sentences: its first and last tenth at the real pace, the rest compressed. Its
    // last tenth is spoken sentence by sentence together with the first tenth of a fresh console
    // of `fresh` (a stage of the same binary), so that the two are measured over the same seconds:
    // the machine's own speed moves by more than a tenth in the half hour between the talk's first
    // tenth and its last, and that drift is in the one ratio and not in the other.
    LongResult longTalk(int n, int paceMs, Stage& fresh) {
        LongResult r;
        auto fail = [&](std::string why) {
            r.failure = std::move(why);
            return r;
        };
        r.sentences = n;
        r.tenth = std::max(1, n / 10);
        Session s(*this);
        if (auto why = s.start(); !why.empty()) return fail(why);
        if (auto why = s.startRecognition(); !why.empty()) return fail(why);
        if (!waitForRecogniser(s)) return fail("the recogniser was never dialled");
        r.startMiB = residentMiB(s.proc->pid());
        // The sentences just before the last tenth go at the real pace too, so that what the
        // compressed part left behind (a reveal catching up) is done before the measuring.
        const int warmUp = std::min(10, std::max(0, n - 2 * r.tenth));
        std::vector<double> early, late, freshEarly;
        Session f(fresh);
        const auto began = Clock::now();
        for (int i = 0; i < n; ++i) {
            const bool compressed = i >= r.tenth && i < n - r.tenth - warmUp;
            const bool last = i >= n - r.tenth;
            m_speaker->setStep(compressed ? 30ms : 150ms);
            if (last && !f.proc) {
                // The fresh console comes up while the talk waits between two sentences, and its
                // recogniser is dialled before the last tenth begins.
                if (auto why = f.start(); !why.empty()) return fail("the fresh console: " + why);
                if (auto why = f.startRecognition(); !why.empty()) return fail("the fresh console: " + why);
                if (!fresh.waitForRecogniser(f)) return fail("the fresh console's recogniser was never dialled");
                r.minutesApart = seconds(Clock::now() - began) / 60;
            }
            const double c0 = cpuSeconds(s.proc->pid());
            const double f0 = last ? cpuSeconds(f.proc->pid()) : 0;
            const bool spoken = last ? sayBeside(s, i, f, i - (n - r.tenth), std::chrono::milliseconds(paceMs))
                                     : say(s, i, compressed ? std::chrono::milliseconds(paceMs / 5) : std::chrono::milliseconds(paceMs));
            if (!spoken) return fail("sentence " + std::to_string(i) + " was not spoken to its end\n" + s.proc->logTail(20));
            const double used = cpuSeconds(s.proc->pid()) - c0;
            if (i < r.tenth) early.push_back(used);
            if (last) {
                late.push_back(used);
                freshEarly.push_back(cpuSeconds(f.proc->pid()) - f0);
            }
            if (i + 1 == r.tenth) r.earlyMiB = residentMiB(s.proc->pid());
            if (!s.proc->running()) return fail("the console ended\n" + s.proc->logTail(20));
        }
        m_speaker->setStep(150ms);
        if (!m_translator.answered(n)) return fail("not every language was translated\n" + s.proc->logTail(20));
        r.lateMiB = residentMiB(s.proc->pid());
        if (!fresh.m_translator.answered(r.tenth)) return fail("the fresh console did not translate every language\n" + f.proc->logTail(20));
        r.earlyCpu = median(early);
        r.lateCpu = median(late);
        r.freshCpu = median(freshEarly);
        r.ok = true;
        close(*s.proc);
        fresh.close(*f.proc);
        return r;
    }

private:
    // One start of the console, logged in with its four subtitle windows up.
    struct Session {
        Stage& stage;
        fs::path home;
        std::unique_ptr<KitDriver> driver;
        std::unique_ptr<ConsoleProcess> proc;
        explicit Session(Stage& s) : stage(s) {}
        // ORVANTA_TALK_LOGS=<folder> keeps every console's log there.
        ~Session() {
            const char* keep = std::getenv("ORVANTA_TALK_LOGS");
            if (!proc || !keep || !*keep) return;
            std::error_code ec;
            fs::create_directories(keep, ec);
            std::ofstream(fs::path(keep) / ("console-" + std::to_string(proc->pid()) + ".log")) << proc->log();
        }
        std::string start() {
            stage.m_translator.reset();
            stage.m_speaker->reset();
            home = stage.freshHome();
            const auto socket = home / "driver.sock";
            driver = std::make_unique<KitDriver>(socket);
            const std::size_t logins = stage.m_account.count("/api/v1/login");
            proc = std::make_unique<ConsoleProcess>(home, stage.consoleOptions(home, {KitDriver::envVar(socket)}));
            if (!proc->started()) return "the console did not start";
            if (!untilButtonShown(stage.m_x, kMainTitle, proc->pid(), Clock::now(), [&] { return proc->running(); }))
                return "the login overlay was never drawn\n" + proc->logTail(20);
            if (!driver->connect()) return "no test driver: " + driver->lastError();
            driver->setTimeout(8s);
            // The saved login fills the overlay: its button logs in.
            const auto loginButton = KitMatch::Text("登录").ofKind("button").inLayer("overlay");
            if (!driver->waitSettled(kMainTitle, loginButton, 20s) || !driver->tap(kMainTitle, loginButton))
                return "no login button: " + driver->lastError();
            if (!stage.m_account.waitForCount("/api/v1/login", logins + 1, 10s)) return "no login reached the account server";
            if (!driver->waitFor([&] { return stage.subtitleWindowsShown(*driver) == 4 || !proc->running(); }, 30s) ||
                !proc->running())
                return "the four subtitle windows did not come up\n" + proc->logTail(20);
            if (!stage.waitIdle(proc->pid())) return "the console did not become idle";
            return {};
        }
        std::string startRecognition() {
            const int dialled = stage.m_connections.dialled();
            const auto start = KitMatch::Contains("启动").ofKind("button").inLayer("content");
            if (!driver->waitSettled(kMainTitle, start, 10s) || !driver->tap(kMainTitle, start))
                return "no start button: " + driver->lastError();
            if (!eventually([&] { return stage.m_connections.dialled() > dialled; }, 20s, 10ms))
                return "the recognition never dialled its stand-in";
            return {};
        }
    };

    fs::path freshHome() {
        const fs::path home = m_dir.path() / ("home-" + std::to_string(++m_homes));
        fs::create_directories(home);
        prepareConsoleHome(home, {{"ui.proj_window_visible", true},
                                  {"ui.target_langs", "英语\n日语\n韩语"},
                                  {"ui.dashscope_region", "singapore"}});
        std::ofstream(home / ".orvanta" / "asr_qwen.json")
            << qwenStandInSettings(m_asr.url("/api-ws/v1/realtime"), "qwen-talk-key").dump();
        std::ofstream(home / ".orvanta" / "translator.json")
            << chatTranslatorSettings(m_chat.endpoint(), "sk-talk-chat", "gpt-talk").dump();
        return home;
    }

    ConsoleOptions consoleOptions(const fs::path& home, std::vector<std::string> env) {
        ConsoleOptions options = consoleAt(m_binary, home, m_account, m_probe);
        options.extraEnv = std::move(env);
        options.workingDir = ORVANTA_SOURCE_DIR;  // the shipped configs/
        return options;
    }

    void close(ConsoleProcess& proc) {
        if (auto main = m_x.findWindow(kMainTitle, proc.pid())) m_x.sendDeleteWindow(*main);
        if (proc.waitExit(20s) < 0) std::fprintf(stderr, "console_talk: %s did not end on close\n", m_binary.c_str());
    }

    // The realtime recogniser: session.created, then the speaker's events as the audio frames
    // come; nothing at all while nobody speaks.
    void serveRecognition(WsPeer& p) {
        m_connections.opened();
        p.sendText(R"({"event_id":"s0","type":"session.created","session":{}})");
        while (auto f = p.read()) {
            if (f->data.find("input_audio_buffer.append") == std::string::npos) continue;
            bool sent = true;
            for (const auto& e : m_speaker->due()) sent = sent && p.sendText(e);
            if (!sent) break;
        }
        m_connections.closed();
    }

    // One sentence spoken and the rest of its pace waited out; false when the one before it was
    // not spoken to its end meanwhile (it then waits no longer than 30 s for that).
    bool say(Session& s, int i, std::chrono::milliseconds pace) {
        const auto began = Clock::now();
        m_speaker->say(m_talk[static_cast<std::size_t>(i)].source);
        std::this_thread::sleep_until(began + pace);
        return eventually([&] { return m_speaker->finals() >= i || !s.proc->running(); }, 30s, 5ms) && s.proc->running();
    }

    // Sentence i of this stage's console and sentence j of another stage's, spoken at the same
    // time, and the rest of the pace waited out; false when the sentence before either was not
    // spoken to its end meanwhile.
    bool sayBeside(Session& s, int i, Session& other, int j, std::chrono::milliseconds pace) {
        const auto began = Clock::now();
        m_speaker->say(m_talk[static_cast<std::size_t>(i)].source);
        other.stage.m_speaker->say(other.stage.m_talk[static_cast<std::size_t>(j)].source);
        std::this_thread::sleep_until(began + pace);
        const auto done = [&](Session& x, int k) { return x.stage.m_speaker->finals() >= k || !x.proc->running(); };
        return eventually([&] { return done(s, i) && done(other, j); }, 30s, 5ms) && s.proc->running() &&
               other.proc->running();
    }

    // Until a connection of the recogniser has been open a second.
    bool waitForRecogniser(Session& s) {
        return eventually([&] { return m_connections.openFor(1s) > 0 || !s.proc->running(); }, 60s, 10ms) &&
               s.proc->running();
    }

    // Slices of 1.5 s while one connection of the recogniser stays open, until they add up to
    // the phase; a slice in which the connection went or another was dialled is left out.
    Phase measureMeter(Session& s, int phaseSeconds, int& dropped) {
        Phase total;
        const auto deadline = Clock::now() + std::chrono::seconds(std::max(60, 8 * phaseSeconds));
        // The start of recognition is not the meter: its texts (and their first glyphs in the
        // atlas), its buttons and its connection settle in the first slice, which is not counted.
        if (eventually([&] { return m_connections.openFor(1s) > 0; }, std::chrono::seconds(60), 10ms))
            std::this_thread::sleep_for(1500ms);
        while (total.wall < phaseSeconds && Clock::now() < deadline && s.proc->running()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (!eventually([&] { return m_connections.openFor(1s) > 0; }, left, 10ms)) break;
            const int connection = m_connections.openFor(1s);
            Phase slice = measurePhase(s, [] { std::this_thread::sleep_for(1500ms); });
            if (m_connections.openFor(0s) == connection) total.add(slice);
            else ++dropped;
        }
        return total;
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

    std::vector<Drawn> frames(KitDriver& driver) {
        std::vector<Drawn> out(kSubtitleWindows.size() + 1);
        auto take = [](Drawn& d, const KitWindow& w) {
            if (w.frames < d.frames) return;
            d = {w.frames, w.presented, w.presentedPartly, w.pixelsRedrawn, w.rect ? w.rect->width * w.rect->height : 0.0,
                 w.presentedFromMemory};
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
    Phase measurePhase(Session& s, Body&& body) {
        Phase p;
        const auto f0 = frames(*s.driver);
        const double c0 = cpuSeconds(s.proc->pid());
        const auto w0 = Clock::now();
        body();
        p.cpu = cpuSeconds(s.proc->pid()) - c0;
        p.wall = seconds(Clock::now() - w0);
        const auto f1 = frames(*s.driver);
        for (std::size_t i = 0; i < f0.size(); ++i)
            p.drawn.push_back({f1[i].frames - f0[i].frames, f1[i].presented - f0[i].presented, f1[i].partly - f0[i].partly,
                               f1[i].pixels - f0[i].pixels, f1[i].area, f1[i].fromMemory - f0[i].fromMemory});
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

    std::string m_binary;
    TempDir m_dir;
    int m_homes = 0;
    X11Driver m_x;
    const std::vector<Utterance> m_talk;
    Translator m_translator;
    std::shared_ptr<Speaker> m_speaker;
    Connections m_connections;
    AccountServer m_account;
    HttpStubServer m_probe;
    WsStandinServer m_asr;
    ChatStubServer m_chat;
};

void printPhase(const char* name, const Phase& p) {
    std::printf("  %-6s %.3f of a core over %.1f s; frames/s", name, p.share(), p.wall);
    for (std::size_t i = 0; i + 1 < p.drawn.size(); ++i) std::printf(" %s %.1f", kWindowLabels[i], p.fps(i));
    if (!p.drawn.empty()) std::printf(" console %.1f", p.fps(p.drawn.size() - 1));
    std::printf("\n");
    bool any = false;
    for (std::size_t i = 0; i < p.drawn.size(); ++i) any = any || p.drawnShare(i) > 0;
    if (!any) return;
    std::printf("         share of the window each frame drew:");
    for (std::size_t i = 0; i + 1 < p.drawn.size(); ++i) std::printf(" %s %.3f", kWindowLabels[i], p.drawnShare(i));
    std::printf(" console %.3f\n", p.drawnShare(p.drawn.size() - 1));
    std::printf("         window areas (kilopixels):");
    for (std::size_t i = 0; i + 1 < p.drawn.size(); ++i) std::printf(" %s %.0f", kWindowLabels[i], p.drawn[i].area / 1000);
    std::printf(" console %.0f\n", p.drawn.back().area / 1000);
    std::printf("         frames presented whole per second:");
    for (std::size_t i = 0; i + 1 < p.drawn.size(); ++i) std::printf(" %s %.1f", kWindowLabels[i], p.wholeFps(i));
    std::printf(" console %.1f\n", p.wholeFps(p.drawn.size() - 1));
    std::printf("         frames put from pixels kept before, per second:");
    for (std::size_t i = 0; i + 1 < p.drawn.size(); ++i) std::printf(" %s %.1f", kWindowLabels[i], p.memoryFps(i));
    std::printf(" console %.1f\n", p.memoryFps(p.drawn.size() - 1));
}

void print(const std::string& binary, const Result& r) {
    if (!r.ok) {
        std::printf("%s: FAILED: %s\n", binary.c_str(), r.failure.c_str());
        return;
    }
    std::printf("%s\n", binary.c_str());
    printPhase("idle", r.idle);
    printPhase("meter", r.meter);
    if (r.meterSlicesDropped > 0)
        std::printf("         (%d slices of the meter phase left out: the console dialled the silent recogniser again in them)\n",
                    r.meterSlicesDropped);
    printPhase("talk", r.talk);
    std::printf("  the meter: %.3f of a core over idle; the talk: %.3f of a core (%.3f over idle); resident %.1f MiB idle, %.1f after the talk\n",
                r.meter.share() - r.idle.share(), r.talk.share(), r.talk.share() - r.idle.share(), r.idleMiB, r.talkMiB);
}

// The medians over the rounds of one binary's figures.
struct Figures {
    double talk = 0, meterOverIdle = 0, idle = 0, idleMiB = 0, talkMiB = 0;
    std::vector<double> talkFps;
    int rounds = 0;
};

Figures medians(const std::vector<Result>& rs) {
    Figures f;
    std::vector<double> talk, meter, idle, idleMiB, talkMiB;
    std::vector<std::vector<double>> fps;
    for (const auto& r : rs) {
        if (!r.ok) continue;
        ++f.rounds;
        talk.push_back(r.talk.share());
        meter.push_back(r.meter.share() - r.idle.share());
        idle.push_back(r.idle.share());
        idleMiB.push_back(r.idleMiB);
        talkMiB.push_back(r.talkMiB);
        fps.resize(r.talk.drawn.size());
        for (std::size_t i = 0; i < r.talk.drawn.size(); ++i) fps[i].push_back(r.talk.fps(i));
    }
    f.talk = median(talk);
    f.meterOverIdle = median(meter);
    f.idle = median(idle);
    f.idleMiB = median(idleMiB);
    f.talkMiB = median(talkMiB);
    for (auto& v : fps) f.talkFps.push_back(median(v));
    return f;
}

int usage(const char* self) {
    std::fprintf(stderr,
                 "usage: %s [--sentences N] [--repeat N] [--phase S] [--pace MS] [--starts N] [--long N] [--bare <kit_bare_window>]"
                 " <console> [<base console>]\n",
                 self);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int sentences = 30, repeat = 3, phase = 8, pace = 3200, starts = 5, longTalk = 0;
    std::string bare;
    std::vector<std::string> binaries;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--sentences" || a == "--repeat" || a == "--phase" || a == "--pace" || a == "--starts" || a == "--long") &&
            i + 1 < argc) {
            int& value = a == "--sentences" ? sentences
                         : a == "--repeat"  ? repeat
                         : a == "--phase"   ? phase
                         : a == "--pace"    ? pace
                         : a == "--starts"  ? starts
                                            : longTalk;
            value = std::max(a == "--long" || a == "--starts" ? 0 : 1, std::atoi(argv[++i]));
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
    std::printf("the console replaying a talk of %d sentences, one every %d ms, four subtitle windows each in its own language;"
                " idle and meter phases of %d s; %d rounds, %d starts%s\n",
                sentences, pace, phase, repeat, starts,
                longTalk > 0 ? (", a long talk of " + std::to_string(longTalk) + " sentences").c_str() : "");
    std::fflush(stdout);

    X11Driver x;
    if (!x.ok()) {
        std::printf("FAILED: no X display (DISPLAY=%s)\n", std::getenv("DISPLAY") ?: "");
        return 1;
    }
    Microphone microphone;
    if (auto why = microphone.setUp(); !why.empty()) {
        std::printf("FAILED: %s\n", why.c_str());
        return 1;
    }
    std::vector<std::unique_ptr<Stage>> stages;
    for (const auto& b : binaries) stages.push_back(std::make_unique<Stage>(b, std::max(sentences, longTalk)));
    bool allOk = true;

    // The first frame: the binaries take turns, each start right after a bare window's.
    std::vector<double> bareTimes;
    std::vector<std::vector<double>> firstTimes(stages.size());
    for (int k = 0; k < starts; ++k)
        for (std::size_t b = 0; b < stages.size(); ++b) {
            if (!bare.empty())
                if (auto t = bareWindowToShow(bare, x)) bareTimes.push_back(*t);
            if (auto t = stages[b]->firstFrame()) firstTimes[b].push_back(*t);
        }
    if (starts > 0) {
        std::printf("first frame (login overlay drawn), median of %d starts: bare toolkit window %.2f s", starts, median(bareTimes));
        for (std::size_t b = 0; b < stages.size(); ++b)
            std::printf("; %s %.2f s (%zu seen)", b == 0 ? "this build" : "base", median(firstTimes[b]), firstTimes[b].size());
        std::printf("\n");
        for (std::size_t b = 0; b < stages.size(); ++b)
            if (!bareTimes.empty() && !firstTimes[b].empty())
                std::printf("  %s: first frame / bare window's %.2f\n", stages[b]->binary().c_str(),
                            median(firstTimes[b]) / median(bareTimes));
        std::fflush(stdout);
    }

    std::vector<std::vector<Result>> results(stages.size());
    for (int round = 1; round <= repeat; ++round) {
        std::printf("== round %d of %d\n", round, repeat);
        for (std::size_t b = 0; b < stages.size(); ++b) {
            results[b].push_back(stages[b]->measure(sentences, phase, pace));
            print(stages[b]->binary(), results[b].back());
            std::fflush(stdout);
            allOk = allOk && results[b].back().ok;
        }
    }
    std::vector<Figures> figures;
    for (const auto& rs : results) figures.push_back(medians(rs));
    std::printf("== medians of %d rounds\n", repeat);
    for (std::size_t b = 0; b < stages.size(); ++b) {
        const Figures& f = figures[b];
        std::printf("%s (%d rounds)\n  talk %.3f of a core; meter %.3f over idle; idle %.3f; resident %.1f MiB idle, %.1f after the talk; talk frames/s",
                    stages[b]->binary().c_str(), f.rounds, f.talk, f.meterOverIdle, f.idle, f.idleMiB, f.talkMiB);
        for (std::size_t i = 0; i < f.talkFps.size(); ++i)
            std::printf(" %s %.1f", i + 1 < f.talkFps.size() ? kWindowLabels[i] : "console", f.talkFps[i]);
        std::printf("\n");
    }
    if (figures.size() == 2 && figures[0].rounds > 0 && figures[1].rounds > 0) {
        auto ratio = [](double x, double y) { return y > 0 ? x / y : 0.0; };
        const Figures &a = figures[0], &b = figures[1];
        std::printf("this build / base: talk CPU %.2f; meter CPU over idle %.2f; idle CPU %.2f; idle memory %.3f; memory after the talk %.3f",
                    ratio(a.talk, b.talk), ratio(a.meterOverIdle, b.meterOverIdle), ratio(a.idle, b.idle),
                    ratio(a.idleMiB, b.idleMiB), ratio(a.talkMiB, b.talkMiB));
        if (!firstTimes[0].empty() && !firstTimes[1].empty())
            std::printf("; first frame %.2f", ratio(median(firstTimes[0]), median(firstTimes[1])));
        std::printf("\n");
    }
    std::fflush(stdout);

    if (longTalk > 0) {
        std::printf("== a talk of %d sentences: the first and last tenth at one sentence every %d ms, the rest five times as fast\n",
                    longTalk, pace);
        std::printf("   its last tenth spoken beside the first tenth of a fresh console of the same build\n");
        for (auto& stage : stages) {
            Stage fresh(stage->binary(), longTalk);
            const LongResult r = stage->longTalk(longTalk, pace, fresh);
            if (!r.ok) {
                std::printf("%s: FAILED: %s\n", stage->binary().c_str(), r.failure.c_str());
                allOk = false;
                continue;
            }
            auto over = [](double a, double b) { return b > 0 ? a / b : 0.0; };
            std::printf("%s\n  CPU per sentence (medians of %d): last tenth / a fresh console's first tenth beside it: %.2f"
                        " (%.4f s against %.4f s)\n"
                        "  last tenth / the talk's own first tenth, %.0f min before it: %.2f (against %.4f s)\n"
                        "  resident %.1f MiB after login, %.1f after the first tenth, %.1f at the end (%.1f KiB per sentence"
                        " after the first tenth)\n",
                        stage->binary().c_str(), r.tenth, over(r.lateCpu, r.freshCpu), r.lateCpu, r.freshCpu,
                        r.minutesApart, over(r.lateCpu, r.earlyCpu), r.earlyCpu, r.startMiB, r.earlyMiB, r.lateMiB,
                        (r.lateMiB - r.earlyMiB) * 1024 / std::max(1, r.sentences - r.tenth));
            std::fflush(stdout);
        }
    }
    return allOk ? 0 : 1;
}
