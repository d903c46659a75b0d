// The real console replaying a talk: the orvanta binary under the tests' display with its subtitle
// windows (the speaker's and one per audience language) on software GL, only the servers stood in
// on 127.0.0.1 (account server, region probe, the recognition websocket, the chat translator) and
// a microphone of its own on a private sound server.
//
//   console_talk [--sentences N] [--repeat N] [--phase S] [--pace MS] [--starts N] [--long N]
//                [--wide N] [--large SIZE] [--fast N] [--stall S] [--bare <kit_bare_window>]
//                <console binary> [<base console binary>]
//
// Needs a display with a window manager and a compositor (scripts/run-tests --run starts them).
// With two binaries every figure is measured for both in the same run, the two taking turns.
//   - The first frame: --starts times each, the time from exec to the first frame on the screen
//     (the login overlay's button drawn), and right before each of them a bare toolkit window's
//     (bench/kit_bare_window) time from exec to its first frame; the medians, and the slowest.
//   - --repeat rounds of three consoles each:
//     - four windows (the speaker's, English, Japanese, Korean) at the shipped text size: idle
//       (logged in, the windows up, nothing captured), the meter (recognition started and the
//       microphone hearing a tone whose loudness moves like a voice's, nobody speaking), the talk
//       (N sentences, one every --pace ms, each revealed by the recogniser's interim results and
//       made final, translated by the chat stand-in as a stream into each window's own language)
//       and then a stall: a few sentences more while the translator holds every answer for
//       --stall seconds, then lets them go;
//     - --wide languages (twelve: thirteen windows, six scripts, Arabic right to left): the talk;
//     - four windows at text size --large (72): the talk.
//     For each: CPU as a share of one core and per sentence (/proc/<pid>/stat), frames per
//     second, presents per second and the megapixels they drew, per window and in all; the
//     resident memory at idle and after the talk; the threads the console created from the
//     talk's start to its end (the stall included), by name. The medians of the rounds are the
//     figures. The recogniser stand-in is silent while nobody speaks, as a service is: a console
//     that drops such a connection and dials again is measured only between its redials (slices
//     of the meter phase that saw a redial are left out and counted); the meter is measured from
//     1.5 s after the recogniser was dialled, once the start of recognition has settled.
//   - With --fast N, a fast speaker: N sentences at 0.48 s and at 0.32 s a sentence, each as
//     three interim results and its final, four windows: whether every window showed every
//     sentence, and the seconds from the last sentence's final until each window shows it (the
//     speaker window its text, each language window the translator's answer for it).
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
//   make bench-talk [BASE=<older build>/orvanta] [SENTENCES=N] [REPEAT=N] [STARTS=N] [LONG=N] [FAST=N]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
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
#include <set>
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
// The languages of the windows of a console of n audience languages, in the order of its windows.
std::vector<const orvanta::bench::TalkTarget*> targetsOf(int n) {
    std::vector<const orvanta::bench::TalkTarget*> out;
    for (int i = 0; i < n && i < static_cast<int>(orvanta::bench::talkTargets().size()); ++i)
        out.push_back(&orvanta::bench::talkTargets()[static_cast<std::size_t>(i)]);
    return out;
}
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
// result. Sent with the audio frames the console streams (every result due by then); nothing is
// sent while nobody speaks.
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
        m_interims = 0;
        m_lastFinal = {};
    }
    // Interim results every step, three characters more each.
    void setStep(Clock::duration step) {
        std::lock_guard lock(m_mu);
        m_step = step;
        m_interims = 0;
    }
    // Each sentence as `interims` interim results a step apart, then its final.
    void setShape(Clock::duration step, int interims) {
        std::lock_guard lock(m_mu);
        m_step = step;
        m_interims = interims;
    }
    // The events due now, oldest first.
    std::vector<std::string> due() {
        std::lock_guard lock(m_mu);
        std::vector<std::string> out;
        const auto now = Clock::now();
        for (;;) {
            if (m_current.empty() && !m_queue.empty()) {
                m_current = orvanta::core::utf8::toRunes(m_queue.front());
                m_queue.pop_front();
                m_shown = 0;
                if (m_next < now - m_step) m_next = now;
            }
            if (m_current.empty() || now < m_next) return out;
            m_next += m_step;
            if (m_next < now - m_step) m_next = now;
            if (m_shown < m_current.size()) {
                const std::size_t grow =
                    m_interims > 0 ? (m_current.size() + static_cast<std::size_t>(m_interims) - 1) / static_cast<std::size_t>(m_interims) : 3;
                m_shown = std::min(m_current.size(), m_shown + grow);
                const std::string text = orvanta::core::utf8::fromRunes(m_current.substr(0, m_shown));
                out.push_back(json{{"type", "conversation.item.input_audio_transcription.text"}, {"text", text}, {"stash", ""},
                                   {"language", "zh"}}
                                  .dump());
                continue;
            }
            out.push_back(json{{"type", "conversation.item.input_audio_transcription.completed"},
                               {"transcript", orvanta::core::utf8::fromRunes(m_current)},
                               {"language", "zh"}}
                              .dump());
            m_current.clear();
            ++m_finals;
            m_lastFinal = now;
        }
    }
    int finals() {
        std::lock_guard lock(m_mu);
        return m_finals;
    }
    // When the last final went out.
    Clock::time_point lastFinal() {
        std::lock_guard lock(m_mu);
        return m_lastFinal;
    }

private:
    std::mutex m_mu;
    std::deque<std::string> m_queue;
    std::u32string m_current;
    std::size_t m_shown = 0;
    Clock::time_point m_next;
    Clock::duration m_step = 150ms;
    int m_interims = 0;
    int m_finals = 0;
    Clock::time_point m_lastFinal;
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
// its own cache); the stand-in counts the requests per language and keeps its last answer for
// each. Held, it keeps every answer back until let go, as a stalled service does.
class Translator {
public:
    ChatReply answer(const json& body) {
        auto message = [&](std::size_t i) {
            const json* m = body.is_object() && body.contains("messages") ? &body["messages"] : nullptr;
            if (!m || !m->is_array() || m->size() <= i || !(*m)[i].is_object()) return std::string();
            return (*m)[i].value("content", std::string());
        };
        const std::string system = message(0);
        const auto& targets = orvanta::bench::talkTargets();
        int language = -1;
        for (std::size_t i = 0; i < targets.size(); ++i)
            if (system.find(std::string("翻译为 ") + targets[i].prompt + "。") != std::string::npos) language = static_cast<int>(i);
        if (language < 0) return ChatReply::plain(400, "no known target language in the prompt");
        std::string text = message(1);
        constexpr std::string_view kMarker = "待翻译文本：\n";
        if (auto at = text.find(kMarker); at != std::string::npos) text = text.substr(at + kMarker.size());
        const std::string answer = translate(text, targets[static_cast<std::size_t>(language)]);
        if (answer.empty()) return ChatReply::plain(400, "nothing to translate in: " + text);
        {
            std::unique_lock lock(m_mu);
            m_released.wait_for(lock, 60s, [&] { return !m_held; });
            ++m_answered[static_cast<std::size_t>(language)];
            m_last[static_cast<std::size_t>(language)] = {text, answer};
        }
        // Three pieces, split on character boundaries.
        const auto runes = orvanta::core::utf8::toRunes(answer);
        const std::size_t third = std::max<std::size_t>(1, runes.size() / 3);
        return ChatReply::sse({chatDelta(orvanta::core::utf8::fromRunes(runes.substr(0, third))),
                               chatDelta(orvanta::core::utf8::fromRunes(runes.substr(third, third))),
                               chatDelta(orvanta::core::utf8::fromRunes(runes.substr(std::min(runes.size(), 2 * third)))),
                               "data: [DONE]\n\n"});
    }
    // Each of the first `languages` languages has been asked for at least n translations.
    bool answered(long n, int languages) const {
        std::lock_guard lock(m_mu);
        for (int i = 0; i < languages && i < static_cast<int>(m_answered.size()); ++i)
            if (m_answered[static_cast<std::size_t>(i)] < n) return false;
        return true;
    }
    // The text last translated into a language and the answer.
    std::pair<std::string, std::string> last(int language) const {
        std::lock_guard lock(m_mu);
        return m_last[static_cast<std::size_t>(language)];
    }
    void hold(bool held) {
        {
            std::lock_guard lock(m_mu);
            m_held = held;
        }
        m_released.notify_all();
    }
    void reset() {
        std::lock_guard lock(m_mu);
        std::fill(m_answered.begin(), m_answered.end(), 0);
        for (auto& l : m_last) l = {};
    }

    static std::string translate(const std::string& text, const orvanta::bench::TalkTarget& target) {
        const std::u32string runes = orvanta::core::utf8::toRunes(text);
        std::string out;
        auto add = [&](std::string_view token, bool punctuation) {
            if (!punctuation && !out.empty() && !out.ends_with(' ')) out += target.joiner;
            out += token;
        };
        auto han = [](char32_t c) { return c >= 0x4E00 && c <= 0x9FFF && c != U'第' && c != U'点'; };
        for (std::size_t i = 0; i < runes.size();) {
            const char32_t c = runes[i];
            if (c >= U'0' && c <= U'9') {
                std::string digits;
                for (; i < runes.size() && runes[i] >= U'0' && runes[i] <= U'9'; ++i) digits += static_cast<char>(runes[i]);
                if (!out.empty() && !out.ends_with(' ')) out += ' ';
                out += std::string(target.numberBefore) + digits + target.numberAfter;
            } else if (c == U'，' || c == U',') {
                add(target.comma, true);
                if (std::string_view(target.joiner) == " " && !std::string_view(target.comma).ends_with(' ')) out += ' ';
                ++i;
            } else if (c == U'。' || c == U'.') {
                add(target.stop, true);
                ++i;
            } else if (han(c)) {
                const char32_t next = i + 1 < runes.size() && han(runes[i + 1]) ? runes[i + 1] : 0;
                const std::size_t h = static_cast<std::size_t>(c) * 31 + next;
                add(target.words[h % target.words.size()], false);
                i += next ? 2 : 1;
            } else {
                ++i;
            }
        }
        while (out.ends_with(' ')) out.pop_back();
        return out;
    }

private:
    mutable std::mutex m_mu;
    std::condition_variable m_released;
    bool m_held = false;
    std::vector<long> m_answered = std::vector<long>(orvanta::bench::talkTargets().size(), 0);
    std::vector<std::pair<std::string, std::string>> m_last =
        std::vector<std::pair<std::string, std::string>>(orvanta::bench::talkTargets().size());
};

// What each window drew: the subtitle windows, then the console.
struct Drawn {
    std::uint64_t frames = 0, presented = 0, partly = 0, pixels = 0;
    double area = 0;
    std::uint64_t fromMemory = 0, byCpu = 0;
};

struct Phase {
    double wall = 0, cpu = 0;
    int sentences = 0;
    std::vector<Drawn> drawn;  // per window: what this phase added (area: the window's)
    double share() const { return wall > 0 ? cpu / wall : 0; }
    double perSentence() const { return sentences > 0 ? cpu / sentences : 0; }
    double fps(std::size_t i) const { return wall > 0 && i < drawn.size() ? static_cast<double>(drawn[i].frames) / wall : 0; }
    // Frames put to the window from pixels kept from earlier frames, without GL, per second.
    double memoryFps(std::size_t i) const {
        return wall > 0 && i < drawn.size() ? static_cast<double>(drawn[i].fromMemory) / wall : 0;
    }
    // Frames drawn without GL per second.
    double cpuFps(std::size_t i) const {
        return wall > 0 && i < drawn.size() ? static_cast<double>(drawn[i].byCpu) / wall : 0;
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
    // Presents of every window per second, and the megapixels they drew per second.
    double presentsPerSecond() const {
        double n = 0;
        for (const auto& d : drawn) n += static_cast<double>(d.presented);
        return wall > 0 ? n / wall : 0;
    }
    double megapixelsPerSecond() const {
        double n = 0;
        for (const auto& d : drawn) n += static_cast<double>(d.pixels);
        return wall > 0 ? n / wall / 1e6 : 0;
    }
    void add(const Phase& p) {
        wall += p.wall;
        cpu += p.cpu;
        sentences += p.sentences;
        if (drawn.size() < p.drawn.size()) drawn.resize(p.drawn.size());
        for (std::size_t i = 0; i < p.drawn.size(); ++i) {
            drawn[i].frames += p.drawn[i].frames;
            drawn[i].presented += p.drawn[i].presented;
            drawn[i].partly += p.drawn[i].partly;
            drawn[i].pixels += p.drawn[i].pixels;
            drawn[i].fromMemory += p.drawn[i].fromMemory;
            drawn[i].byCpu += p.drawn[i].byCpu;
            drawn[i].area = p.drawn[i].area;
        }
    }
};

// The threads a process creates while this watches it: /proc/<pid>/task read every few
// milliseconds (a thread that lives shorter than that may pass unseen; the console's threads,
// once made, live for seconds at least).
class ThreadWatch {
public:
    explicit ThreadWatch(pid_t pid) : m_pid(pid) {
        m_before = tasks();
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                for (const auto& [tid, name] : tasks()) {
                    std::lock_guard lock(m_mu);
                    if (!m_before.count(tid)) m_created.emplace(tid, name);
                }
                std::this_thread::sleep_for(3ms);
            }
        });
    }
    ~ThreadWatch() { stop(); }
    // The threads created since the watch began: their names, each with how many.
    std::map<std::string, int> stop() {
        if (m_thread.joinable()) {
            m_stop = true;
            m_thread.join();
        }
        std::map<std::string, int> out;
        std::lock_guard lock(m_mu);
        for (const auto& [tid, name] : m_created) ++out[name];
        return out;
    }

private:
    std::map<int, std::string> tasks() const {
        std::map<int, std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(m_pid) + "/task", ec)) {
            const int tid = std::atoi(e.path().filename().c_str());
            std::ifstream comm(e.path() / "comm");
            std::string name;
            std::getline(comm, name);
            out.emplace(tid, name);
        }
        return out;
    }
    pid_t m_pid;
    std::map<int, std::string> m_before;
    std::mutex m_mu;
    std::map<int, std::string> m_created;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

int total(const std::map<std::string, int>& threads) {
    int n = 0;
    for (const auto& [name, count] : threads) n += count;
    return n;
}

std::string describe(const std::map<std::string, int>& threads) {
    std::string out;
    for (const auto& [name, count] : threads) out += (out.empty() ? "" : ", ") + std::to_string(count) + " " + name;
    return out.empty() ? "none" : out;
}

// What a console of a benchmark shows: its audience languages (the first n of talkTargets()) and
// the text size of its subtitle windows (0: the shipped one).
struct Config {
    std::string name;
    int languages = 3;
    int textSize = 0;
    bool idleAndMeter = false;  // the idle and meter phases, and a stall after the talk
    bool rounds = true;         // measured in the rounds
};

struct Result {
    bool ok = false;
    std::string failure;
    Phase idle, meter, talk;
    int meterSlicesDropped = 0;
    double idleMiB = 0, talkMiB = 0;
    std::map<std::string, int> threadsCreated;  // from the talk's start to its end, the stall included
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

struct FastResult {
    bool ok = false;
    std::string failure;
    int sentences = 0, paceMs = 0;
    // Per window (the speaker's first): the sentences it never showed, and the seconds from the
    // last final until it showed the last sentence (negative: never within the wait).
    std::vector<std::vector<int>> unseen;
    std::vector<double> lastShownAfter;
    double slowest() const {
        double s = 0;
        for (double t : lastShownAfter) s = t < 0 ? 1e9 : std::max(s, t);
        return s;
    }
    int lost() const {
        int n = 0;
        for (const auto& u : unseen) n += static_cast<int>(u.size());
        return n;
    }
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

std::string withoutSpaces(const std::string& s) {
    std::string out;
    for (char32_t c : orvanta::core::utf8::toRunes(s))
        if (c != U' ' && c != U'\n' && c != U'\u00A0' && c != U'\u200B') out += orvanta::core::utf8::fromRunes(std::u32string(1, c));
    return out;
}

// One binary's console under stand-in servers, with a home of its own per start.
class Stage {
public:
    Stage(std::string binary, int talkLength, Config config = {})
        : m_binary(std::move(binary)), m_config(std::move(config)), m_dir("console-talk"), m_talk(makeTalk(talkLength)),
          m_targets(targetsOf(m_config.languages)), m_speaker(std::make_shared<Speaker>()),
          m_asr([this](WsPeer& p) { serveRecognition(p); }), m_chat("sk-talk-chat") {
        m_chat.answerWith([this](const json& body) { return m_translator.answer(body); });
        standInAccountAndProbe(m_account, m_probe);
        std::vector<std::string> languages;
        for (const auto* t : m_targets) languages.push_back(t->console);
        m_windows = subtitleWindowTitles(languages);
    }

    const std::string& binary() const { return m_binary; }
    const Config& config() const { return m_config; }
    // "speaker", then each window's language as its prompt names it.
    std::string windowLabel(std::size_t i) const { return i == 0 ? "speaker" : i <= m_targets.size() ? m_targets[i - 1]->prompt : "console"; }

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

    Result measure(int sentences, int phaseSeconds, int paceMs, int stallSeconds) {
        Result r;
        Session s(*this);
        if (auto why = s.start(); !why.empty()) return r.failed(why);
        r.idleMiB = residentMiB(s.proc->pid());
        if (m_config.idleAndMeter)
            r.idle = measurePhase(s, [&] { std::this_thread::sleep_for(std::chrono::seconds(phaseSeconds)); });
        if (auto why = s.startRecognition(); !why.empty()) return r.failed(why);
        if (m_config.idleAndMeter) r.meter = measureMeter(s, phaseSeconds, r.meterSlicesDropped);
        if (!waitForRecogniser(s)) return r.failed("the recogniser was not dialled again after the meter phase");
        bool allSpoken = true;
        ThreadWatch threads(s.proc->pid());
        r.talk = measurePhase(s, [&] {
            for (int i = 0; i < sentences; ++i) allSpoken = say(s, i, std::chrono::milliseconds(paceMs)) && allSpoken;
        });
        r.talk.sentences = sentences;
        r.talkMiB = residentMiB(s.proc->pid());
        int spoken = sentences;
        if (m_config.idleAndMeter && stallSeconds > 0) {
            // The translator stalls for a while, then answers everything that waited; the talk
            // goes on meanwhile.
            m_translator.hold(true);
            const auto stallEnds = Clock::now() + std::chrono::seconds(stallSeconds);
            while (Clock::now() < stallEnds && spoken < static_cast<int>(m_talk.size()))
                allSpoken = say(s, spoken++, std::chrono::milliseconds(paceMs)) && allSpoken;
            m_translator.hold(false);
            for (int i = 0; i < 3 && spoken < static_cast<int>(m_talk.size()); ++i)
                allSpoken = say(s, spoken++, std::chrono::milliseconds(paceMs)) && allSpoken;
        }
        const bool translated = eventually([&] { return m_translator.answered(spoken, m_config.languages) || !s.proc->running(); },
                                           30s, 20ms);
        r.threadsCreated = threads.stop();
        if (!allSpoken) return r.failed("the recogniser could not speak every sentence\n" + s.proc->logTail(20));
        if (!translated) return r.failed("not every language was translated\n" + s.proc->logTail(20));
        if (!s.proc->running()) return r.failed("the console ended\n" + s.proc->logTail(20));
        r.ok = true;
        close(*s.proc);
        return r;
    }

    // A fast speaker: n sentences, one every paceMs, each as three interim results and its final.
    // Every window is read through the test driver while the talk goes on, from the stream's own
    // record of what it drew: each sentence's number must stand in every window at some time.
    // Then the seconds from the last final until each window shows the last sentence: the speaker
    // window its text, each language window the translator's last answer for it.
    FastResult fastTalk(int n, int paceMs) {
        FastResult r;
        auto fail = [&](std::string why) {
            r.failure = std::move(why);
            return r;
        };
        r.sentences = n;
        r.paceMs = paceMs;
        Session s(*this);
        if (auto why = s.start(); !why.empty()) return fail(why);
        if (auto why = s.startRecognition(); !why.empty()) return fail(why);
        if (!waitForRecogniser(s)) return fail("the recogniser was never dialled");
        const std::size_t windows = m_windows.size();
        std::vector<std::set<int>> seen(windows);
        std::vector<std::uint64_t> drawnRead(windows, 0);
        std::vector<std::string> shown(windows);
        // Reads every window once; what each drew since the last reading goes into seen.
        auto readAll = [&] {
            for (std::size_t w = 0; w < windows; ++w) {
                const auto widget = s.driver->one(m_windows[w].front(), KitMatch::ID("subtitle_stream"));
                if (!widget) continue;
                shown[w] = widget->text;
                std::vector<std::string> texts{widget->text};
                const json details = widget->raw.value("details", json());
                const json drawn = details.is_object() ? details.value("drawn", json()) : json();
                if (drawn.is_object() && drawn.contains("texts") && drawn["texts"].is_array()) {
                    const std::uint64_t lastNumber = drawn.value("last", std::uint64_t{0});
                    const std::uint64_t first = lastNumber + 1 - drawn["texts"].size();
                    for (std::size_t i = 0; i < drawn["texts"].size(); ++i)
                        if (first + i > drawnRead[w] && drawn["texts"][i].is_string())
                            texts.push_back(drawn["texts"][i].get<std::string>());
                    drawnRead[w] = lastNumber;
                }
                for (const auto& t : texts) {
                    static const std::regex number("[0-9]+");
                    for (auto it = std::sregex_iterator(t.begin(), t.end(), number); it != std::sregex_iterator(); ++it)
                        seen[w].insert(std::atoi(it->str().c_str()));
                }
            }
        };
        m_speaker->setShape(std::chrono::milliseconds(paceMs) / 4, 3);
        std::atomic<bool> talking{true};
        bool allSpoken = true;
        std::thread speaker([&] {
            for (int i = 0; i < n; ++i) allSpoken = say(s, i, std::chrono::milliseconds(paceMs)) && allSpoken;
            // Until the last final went out.
            allSpoken = eventually([&] { return m_speaker->finals() >= n || !s.proc->running(); }, 30s, 2ms) && allSpoken;
            talking = false;
        });
        while (talking.load()) {
            readAll();
            std::this_thread::sleep_for(50ms);
        }
        speaker.join();
        if (!allSpoken || !s.proc->running()) return fail("the recogniser could not speak every sentence\n" + s.proc->logTail(20));
        const auto lastFinal = m_speaker->lastFinal();
        const std::string lastSentence = withoutSpaces(m_talk[static_cast<std::size_t>(n - 1)].source);
        r.lastShownAfter.assign(windows, -1);
        // What each window is to show last: the speaker's last sentence; in each language the
        // translator's last answer, once the text it translated holds the last sentence's end.
        const std::u32string lastRunes = orvanta::core::utf8::toRunes(lastSentence);
        const std::string lastEnd = orvanta::core::utf8::fromRunes(lastRunes.substr(lastRunes.size() > 4 ? lastRunes.size() - 4 : 0));
        auto expected = [&](std::size_t w) -> std::optional<std::string> {
            if (w == 0) return lastSentence;
            const auto [source, answer] = m_translator.last(static_cast<int>(w - 1));
            if (!withoutSpaces(source).ends_with(lastEnd)) return std::nullopt;
            return withoutSpaces(answer);
        };
        const auto deadline = Clock::now() + 30s;
        for (;;) {
            readAll();
            const double after = seconds(Clock::now() - lastFinal);
            bool all = true;
            for (std::size_t w = 0; w < windows; ++w) {
                const auto want = expected(w);
                const bool there = want && !want->empty() && withoutSpaces(shown[w]).ends_with(*want);
                if (there && r.lastShownAfter[w] < 0) r.lastShownAfter[w] = after;
                if (!there) r.lastShownAfter[w] = -1;  // the first moment from which it stays
                all = all && there;
            }
            if (all || Clock::now() > deadline) break;
            std::this_thread::sleep_for(20ms);
        }
        r.unseen.resize(windows);
        for (std::size_t w = 0; w < windows; ++w)
            for (int i = 1; i <= n; ++i)
                if (!seen[w].count(i)) r.unseen[w].push_back(i);
        if (!s.proc->running()) return fail("the console ended\n" + s.proc->logTail(20));
        m_speaker->setStep(150ms);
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
        if (!m_translator.answered(n, m_config.languages)) return fail("not every language was translated\n" + s.proc->logTail(20));
        r.lateMiB = residentMiB(s.proc->pid());
        if (!fresh.m_translator.answered(r.tenth, fresh.m_config.languages))
            return fail("the fresh console did not translate every language\n" + f.proc->logTail(20));
        r.earlyCpu = median(early);
        r.lateCpu = median(late);
        r.freshCpu = median(freshEarly);
        r.ok = true;
        close(*s.proc);
        fresh.close(*f.proc);
        return r;
    }

private:
    // One start of the console, logged in with its subtitle windows up.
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
            const int windows = static_cast<int>(stage.m_windows.size());
            if (!driver->waitFor([&] { return stage.subtitleWindowsShown(*driver) == windows || !proc->running(); }, 60s) ||
                !proc->running())
                return "the " + std::to_string(windows) + " subtitle windows did not come up\n" + proc->logTail(20);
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
        std::string languages;
        for (const auto* t : m_targets) languages += (languages.empty() ? "" : "\n") + std::string(t->console);
        json prefs = {{"ui.proj_window_visible", true}, {"ui.target_langs", languages}, {"ui.dashscope_region", "singapore"}};
        if (m_config.textSize > 0) prefs["ui.proj_text_size"] = m_config.textSize;
        prepareConsoleHome(home, prefs);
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
        return eventually([&] { return m_speaker->finals() >= i || !s.proc->running(); }, 30s, 2ms) && s.proc->running();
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
        std::vector<Drawn> out(m_windows.size() + 1);
        auto take = [](Drawn& d, const KitWindow& w) {
            if (w.frames < d.frames) return;
            d = {w.frames, w.presented, w.presentedPartly, w.pixelsRedrawn, w.rect ? w.rect->width * w.rect->height : 0.0,
                 w.presentedFromMemory, w.presentedByCpu};
        };
        for (const auto& w : driver.windows()) {
            if (!w.visible) continue;
            if (w.title == kMainTitle) take(out.back(), w);
            for (std::size_t i = 0; i < m_windows.size(); ++i)
                if (std::find(m_windows[i].begin(), m_windows[i].end(), w.title) != m_windows[i].end()) take(out[i], w);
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
                               f1[i].pixels - f0[i].pixels, f1[i].area, f1[i].fromMemory - f0[i].fromMemory,
                               f1[i].byCpu - f0[i].byCpu});
        return p;
    }

    int subtitleWindowsShown(KitDriver& driver) {
        int n = 0;
        const auto ws = driver.windows();
        for (const auto& names : m_windows)
            if (std::any_of(ws.begin(), ws.end(), [&](const KitWindow& w) {
                    return w.visible && w.mapped && std::find(names.begin(), names.end(), w.title) != names.end();
                }))
                ++n;
        return n;
    }

    std::string m_binary;
    Config m_config;
    TempDir m_dir;
    int m_homes = 0;
    X11Driver m_x;
    const std::vector<Utterance> m_talk;
    std::vector<const orvanta::bench::TalkTarget*> m_targets;
    std::vector<std::vector<std::string>> m_windows;
    Translator m_translator;
    std::shared_ptr<Speaker> m_speaker;
    Connections m_connections;
    AccountServer m_account;
    HttpStubServer m_probe;
    WsStandinServer m_asr;
    ChatStubServer m_chat;
};

void printPhase(const Stage& stage, const char* name, const Phase& p) {
    std::printf("  %-6s %.3f of a core over %.1f s", name, p.share(), p.wall);
    if (p.sentences > 0) std::printf(" (%.0f ms a sentence)", p.perSentence() * 1000);
    std::printf("; presents/s %.0f, Mpx/s %.2f; frames/s", p.presentsPerSecond(), p.megapixelsPerSecond());
    for (std::size_t i = 0; i + 1 < p.drawn.size(); ++i) std::printf(" %s %.1f", stage.windowLabel(i).c_str(), p.fps(i));
    if (!p.drawn.empty()) std::printf(" console %.1f", p.fps(p.drawn.size() - 1));
    std::printf("\n");
    bool any = false;
    for (std::size_t i = 0; i < p.drawn.size(); ++i) any = any || p.drawnShare(i) > 0;
    if (!any) return;
    std::printf("         share of the window each frame drew:");
    for (std::size_t i = 0; i + 1 < p.drawn.size(); ++i) std::printf(" %s %.3f", stage.windowLabel(i).c_str(), p.drawnShare(i));
    std::printf(" console %.3f\n", p.drawnShare(p.drawn.size() - 1));
    std::printf("         window areas (kilopixels):");
    for (std::size_t i = 0; i + 1 < p.drawn.size(); ++i) std::printf(" %s %.0f", stage.windowLabel(i).c_str(), p.drawn[i].area / 1000);
    std::printf(" console %.0f\n", p.drawn.back().area / 1000);
    std::printf("         frames presented whole per second:");
    for (std::size_t i = 0; i + 1 < p.drawn.size(); ++i) std::printf(" %s %.1f", stage.windowLabel(i).c_str(), p.wholeFps(i));
    std::printf(" console %.1f\n", p.wholeFps(p.drawn.size() - 1));
    std::printf("         frames put from pixels kept before, per second:");
    for (std::size_t i = 0; i + 1 < p.drawn.size(); ++i) std::printf(" %s %.1f", stage.windowLabel(i).c_str(), p.memoryFps(i));
    std::printf(" console %.1f\n", p.memoryFps(p.drawn.size() - 1));
    std::printf("         frames drawn without GL, per second:");
    for (std::size_t i = 0; i + 1 < p.drawn.size(); ++i) std::printf(" %s %.1f", stage.windowLabel(i).c_str(), p.cpuFps(i));
    std::printf(" console %.1f\n", p.cpuFps(p.drawn.size() - 1));
}

void print(const Stage& stage, const Result& r) {
    if (!r.ok) {
        std::printf("%s, %s: FAILED: %s\n", stage.binary().c_str(), stage.config().name.c_str(), r.failure.c_str());
        return;
    }
    std::printf("%s, %s\n", stage.binary().c_str(), stage.config().name.c_str());
    if (stage.config().idleAndMeter) {
        printPhase(stage, "idle", r.idle);
        printPhase(stage, "meter", r.meter);
        if (r.meterSlicesDropped > 0)
            std::printf("         (%d slices of the meter phase left out: the console dialled the silent recogniser again in them)\n",
                        r.meterSlicesDropped);
    }
    printPhase(stage, "talk", r.talk);
    if (stage.config().idleAndMeter)
        std::printf("  the meter: %.4f of a core over idle; the talk: %.3f of a core (%.3f over idle); resident %.1f MiB idle, %.1f after the talk\n",
                    r.meter.share() - r.idle.share(), r.talk.share(), r.talk.share() - r.idle.share(), r.idleMiB, r.talkMiB);
    std::printf("  threads created from the talk's start to its end%s: %d (%s)\n",
                stage.config().idleAndMeter ? ", a stall of the translator included" : "", total(r.threadsCreated),
                describe(r.threadsCreated).c_str());
}

void print(const Stage& stage, const FastResult& r) {
    if (!r.ok) {
        std::printf("%s: FAILED: %s\n", stage.binary().c_str(), r.failure.c_str());
        return;
    }
    std::printf("%s, %d sentences, one every %.2f s: %d sentences never shown; the last shown after its final:",
                stage.binary().c_str(), r.sentences, r.paceMs / 1000.0, r.lost());
    for (std::size_t w = 0; w < r.lastShownAfter.size(); ++w)
        std::printf(" %s %s", stage.windowLabel(w).c_str(),
                    r.lastShownAfter[w] < 0 ? "never" : (std::to_string(std::lround(r.lastShownAfter[w] * 100) / 100.0).substr(0, 4) + " s").c_str());
    std::printf("\n");
    for (std::size_t w = 0; w < r.unseen.size(); ++w)
        if (!r.unseen[w].empty()) {
            std::printf("  %s never showed:", stage.windowLabel(w).c_str());
            for (int i : r.unseen[w]) std::printf(" %d", i);
            std::printf("\n");
        }
}

// The medians over the rounds of one binary's figures in one configuration.
struct Figures {
    double talk = 0, perSentence = 0, meterOverIdle = 0, idle = 0, idleMiB = 0, talkMiB = 0;
    double presents = 0, megapixels = 0;
    int threads = 0;  // the most any round's talk created
    std::vector<double> talkFps;
    int rounds = 0;
};

Figures medians(const std::vector<Result>& rs) {
    Figures f;
    std::vector<double> talk, perSentence, meter, idle, idleMiB, talkMiB, presents, megapixels;
    std::vector<std::vector<double>> fps;
    for (const auto& r : rs) {
        if (!r.ok) continue;
        ++f.rounds;
        talk.push_back(r.talk.share());
        perSentence.push_back(r.talk.perSentence());
        meter.push_back(r.meter.share() - r.idle.share());
        idle.push_back(r.idle.share());
        idleMiB.push_back(r.idleMiB);
        talkMiB.push_back(r.talkMiB);
        presents.push_back(r.talk.presentsPerSecond());
        megapixels.push_back(r.talk.megapixelsPerSecond());
        f.threads = std::max(f.threads, total(r.threadsCreated));
        fps.resize(r.talk.drawn.size());
        for (std::size_t i = 0; i < r.talk.drawn.size(); ++i) fps[i].push_back(r.talk.fps(i));
    }
    f.talk = median(talk);
    f.perSentence = median(perSentence);
    f.meterOverIdle = median(meter);
    f.idle = median(idle);
    f.idleMiB = median(idleMiB);
    f.talkMiB = median(talkMiB);
    f.presents = median(presents);
    f.megapixels = median(megapixels);
    for (auto& v : fps) f.talkFps.push_back(median(v));
    return f;
}

int usage(const char* self) {
    std::fprintf(stderr,
                 "usage: %s [--sentences N] [--repeat N] [--phase S] [--pace MS] [--starts N] [--long N] [--wide N] [--large SIZE]"
                 " [--fast N] [--stall S] [--configs four,wide,large] [--bare <kit_bare_window>] <console> [<base console>]\n",
                 self);
    return 2;
}

// One row of the closing table: this build's figure, the base's, their ratio and the goal.
void row(const char* what, double a, std::optional<double> b, const char* format, const char* goal) {
    std::printf("  %-58s ", what);
    std::printf(format, a);
    if (b) {
        std::printf("  base ");
        std::printf(format, *b);
        if (*b > 0) std::printf("  (%.2fx)", a / *b);
    }
    std::printf("  goal %s\n", goal);
}

}  // namespace

int main(int argc, char** argv) {
    int sentences = 30, repeat = 3, phase = 8, pace = 3200, starts = 9, longTalk = 0, wide = 12, large = 72, fast = 0,
        stall = 6;
    std::string bare, only = "four,wide,large";
    std::vector<std::string> binaries;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        static const std::map<std::string, int*> kNumbers = {
            {"--sentences", &sentences}, {"--repeat", &repeat}, {"--phase", &phase}, {"--pace", &pace},
            {"--starts", &starts},       {"--long", &longTalk}, {"--wide", &wide},   {"--large", &large},
            {"--fast", &fast},           {"--stall", &stall}};
        if (auto it = kNumbers.find(a); it != kNumbers.end() && i + 1 < argc) {
            const bool mayBeZero = a == "--long" || a == "--starts" || a == "--wide" || a == "--large" || a == "--fast" ||
                                   a == "--stall";
            *it->second = std::max(mayBeZero ? 0 : 1, std::atoi(argv[++i]));
        } else if (a == "--configs" && i + 1 < argc) {
            only = argv[++i];
        } else if (a == "--bare" && i + 1 < argc) {
            bare = fs::absolute(argv[++i]).string();
        } else if (a.starts_with("-")) {
            return usage(argv[0]);
        } else {
            binaries.push_back(fs::absolute(a).string());
        }
    }
    if (binaries.empty() || binaries.size() > 2) return usage(argv[0]);
    wide = std::min(wide, static_cast<int>(orvanta::bench::talkTargets().size()));
    if (bare.empty()) {
        // Beside this program in the build's bench/.
        const fs::path beside = fs::path(argv[0]).parent_path() / "kit_bare_window";
        if (fs::exists(beside)) bare = fs::absolute(beside).string();
    }
    // The first configuration is the four windows' whatever --configs says (the fast and long talks
    // and the table's ratios are of it); the others only where named.
    const bool four = only.find("four") != std::string::npos;
    std::vector<Config> configs{{"four windows", 3, 0, four, four}};
    if (only.find("wide") == std::string::npos) wide = 0;
    if (only.find("large") == std::string::npos) large = 0;
    if (wide > 0) configs.push_back({std::to_string(wide + 1) + " windows", wide, 0, false});
    if (large > 0) configs.push_back({"four windows, text size " + std::to_string(large), 3, large, false});
    std::printf("the console replaying a talk of %d sentences, one every %d ms: four subtitle windows each in its own language"
                " (idle and meter phases of %d s, a stall of the translator of %d s)%s%s; %d rounds, %d starts%s%s\n",
                sentences, pace, phase, stall, wide > 0 ? (", " + std::to_string(wide + 1) + " windows").c_str() : "",
                large > 0 ? (", four windows at text size " + std::to_string(large)).c_str() : "", repeat, starts,
                fast > 0 ? (", a fast speaker of " + std::to_string(fast) + " sentences").c_str() : "",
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
    const int talkLength = std::max({sentences + 40, longTalk, fast});
    // stages[c][b]: configuration c of binary b.
    std::vector<std::vector<std::unique_ptr<Stage>>> stages(configs.size());
    for (std::size_t c = 0; c < configs.size(); ++c)
        for (const auto& b : binaries) stages[c].push_back(std::make_unique<Stage>(b, talkLength, configs[c]));
    bool allOk = true;

    // The first frame: the binaries take turns, each start right after a bare window's.
    std::vector<double> bareTimes;
    std::vector<std::vector<double>> firstTimes(binaries.size());
    for (int k = 0; k < starts; ++k)
        for (std::size_t b = 0; b < binaries.size(); ++b) {
            if (!bare.empty())
                if (auto t = bareWindowToShow(bare, x)) bareTimes.push_back(*t);
            if (auto t = stages[0][b]->firstFrame()) firstTimes[b].push_back(*t);
        }
    auto slowest = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); };
    if (starts > 0) {
        std::printf("first frame (login overlay drawn), median of %d starts: bare toolkit window %.2f s", starts, median(bareTimes));
        for (std::size_t b = 0; b < binaries.size(); ++b)
            std::printf("; %s %.2f s, slowest %.2f s (%zu seen)", b == 0 ? "this build" : "base", median(firstTimes[b]),
                        slowest(firstTimes[b]), firstTimes[b].size());
        std::printf("\n");
        for (std::size_t b = 0; b < binaries.size(); ++b)
            if (!bareTimes.empty() && !firstTimes[b].empty())
                std::printf("  %s: first frame / bare window's %.2f, the slowest %.2f\n", binaries[b].c_str(),
                            median(firstTimes[b]) / median(bareTimes), slowest(firstTimes[b]) / median(bareTimes));
        std::fflush(stdout);
    }

    // results[c][b]: the rounds of configuration c of binary b.
    std::vector<std::vector<std::vector<Result>>> results(configs.size(), std::vector<std::vector<Result>>(binaries.size()));
    for (int round = 1; round <= repeat; ++round) {
        std::printf("== round %d of %d\n", round, repeat);
        for (std::size_t c = 0; c < configs.size(); ++c)
            for (std::size_t b = 0; b < binaries.size() && configs[c].rounds; ++b) {
                results[c][b].push_back(stages[c][b]->measure(sentences, phase, pace, stall));
                print(*stages[c][b], results[c][b].back());
                std::fflush(stdout);
                allOk = allOk && results[c][b].back().ok;
            }
    }
    std::vector<std::vector<Figures>> figures(configs.size());
    std::printf("== medians of %d rounds\n", repeat);
    for (std::size_t c = 0; c < configs.size(); ++c)
        for (std::size_t b = 0; b < binaries.size(); ++b) {
            figures[c].push_back(medians(results[c][b]));
            if (!configs[c].rounds) continue;
            const Figures& f = figures[c].back();
            std::printf("%s, %s (%d rounds)\n  talk %.3f of a core, %.0f ms a sentence; presents/s %.0f; Mpx/s %.2f; threads created %d",
                        binaries[b].c_str(), configs[c].name.c_str(), f.rounds, f.talk, f.perSentence * 1000, f.presents,
                        f.megapixels, f.threads);
            if (configs[c].idleAndMeter)
                std::printf("; meter %.4f over idle; idle %.4f; resident %.1f MiB idle, %.1f after the talk", f.meterOverIdle, f.idle,
                            f.idleMiB, f.talkMiB);
            std::printf("; talk frames/s");
            for (std::size_t i = 0; i < f.talkFps.size(); ++i)
                std::printf(" %s %.1f", stages[c][b]->windowLabel(i).c_str(), f.talkFps[i]);
            std::printf("\n");
        }
    std::fflush(stdout);

    std::vector<std::vector<FastResult>> fastResults(binaries.size());
    if (fast > 0) {
        std::printf("== a fast speaker: %d sentences, four windows\n", fast);
        for (int paceMs : {480, 320})
            for (std::size_t b = 0; b < binaries.size(); ++b) {
                fastResults[b].push_back(stages[0][b]->fastTalk(fast, paceMs));
                print(*stages[0][b], fastResults[b].back());
                std::fflush(stdout);
                allOk = allOk && fastResults[b].back().ok;
            }
    }

    // The figures the console is held to, this build beside the base.
    std::printf("== this build%s\n", binaries.size() == 2 ? " and the base, same run" : "");
    auto of = [&](std::size_t c, std::size_t b) -> const Figures* {
        return c < figures.size() && b < figures[c].size() && figures[c][b].rounds > 0 ? &figures[c][b] : nullptr;
    };
    auto both = [&](auto get) -> std::pair<double, std::optional<double>> {
        std::optional<double> base;
        if (binaries.size() == 2) base = get(1);
        return {get(0), base};
    };
    if (of(0, 0)) {
        auto [a, b] = both([&](std::size_t k) { return of(0, k) ? of(0, k)->talk : 0.0; });
        row("four windows at a real pace, share of a core", a, b, "%.3f", "<= 0.05");
        std::tie(a, b) = both([&](std::size_t k) { return of(0, k) ? of(0, k)->meterOverIdle : 0.0; });
        row("the meter over idle, share of a core", a, b, "%.4f", "<= 0.005");
        std::tie(a, b) = both([&](std::size_t k) { return of(0, k) ? static_cast<double>(of(0, k)->threads) : 0.0; });
        row("threads created during a talk, a stall included (most of a round)", a, b, "%.0f", "0");
    }
    if (wide > 0 && of(1, 0)) {
        auto [a, b] = both([&](std::size_t k) { return of(1, k) ? of(1, k)->talk : 0.0; });
        row((std::to_string(wide + 1) + " windows, share of a core").c_str(), a, b, "%.3f", "<= 0.12");
        if (of(0, 0)) {
            std::tie(a, b) = both([&](std::size_t k) {
                return of(0, k) && of(1, k) ? (of(1, k)->perSentence - of(0, k)->perSentence) * 1000 / (wide - 3) : 0.0;
            });
            row("each added window, ms of CPU a sentence", a, b, "%.1f", "<= 30");
        }
    }
    const std::size_t largeAt = wide > 0 ? 2 : 1;
    if (large > 0 && of(largeAt, 0) && of(0, 0)) {
        auto [a, b] = both([&](std::size_t k) { return of(largeAt, k) && of(0, k) ? of(largeAt, k)->talk / of(0, k)->talk : 0.0; });
        row(("text size " + std::to_string(large) + " / the shipped size, four windows").c_str(), a, b, "%.2f", "<= 1.25");
    }
    if (starts > 0 && !bareTimes.empty()) {
        auto [a, b] = both([&](std::size_t k) { return slowest(firstTimes[k]) / median(bareTimes); });
        row(("the slowest of " + std::to_string(starts) + " starts / a bare toolkit window's").c_str(), a, b, "%.2f", "<= 2");
    }
    if (fast > 0)
        for (std::size_t p = 0; p < 2; ++p) {
            auto okAt = [&](std::size_t k) { return p < fastResults[k].size() && fastResults[k][p].ok; };
            auto [a, b] = both([&](std::size_t k) { return okAt(k) ? static_cast<double>(fastResults[k][p].lost()) : -1.0; });
            const std::string pace = p == 0 ? "0.48" : "0.32";
            row(("a sentence every " + pace + " s: sentences never shown in a window").c_str(), a, b, "%.0f", "0");
            std::tie(a, b) = both([&](std::size_t k) { return okAt(k) ? fastResults[k][p].slowest() : -1.0; });
            row(("a sentence every " + pace + " s: the last shown in every window after its final, s").c_str(), a, b, "%.2f",
                "<= 2");
        }
    std::fflush(stdout);

    if (longTalk > 0) {
        std::printf("== a talk of %d sentences: the first and last tenth at one sentence every %d ms, the rest five times as fast\n",
                    longTalk, pace);
        std::printf("   its last tenth spoken beside the first tenth of a fresh console of the same build\n");
        for (auto& stage : stages[0]) {
            Stage fresh(stage->binary(), longTalk, configs[0]);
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
