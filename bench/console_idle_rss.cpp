// Resident memory of the idle console with four subtitle windows, for one or more console
// binaries in the same run (an older build against the current one, say).
//
//   console_idle_rss [--samples N] [--settle S] [--repeat N] <console binary> [<console binary> ...]
//
// Needs a display with a window manager (scripts/run-tests --run starts one). Each binary is
// started in turn with a temporary home: the stand-in account server and region probe on
// 127.0.0.1, preferences that show the projection with English, Japanese and Korean, and a saved
// login that fills the login overlay. The run taps the overlay's login button with the real
// pointer (the only input it synthesises, so it needs no test hooks in the program), waits until
// the speaker window and the three language windows are mapped and the console is idle, and
// takes the median of N readings of VmRSS, RssAnon and RssFile from /proc/<pid>/status. With two
// binaries it prints the first minus the second. --settle S waits S more seconds of idle before
// the readings; CONSOLE_IDLE_RSS_KEEP_SMAPS=<file> keeps the console's /proc/<pid>/smaps as it
// stood after them, to see which mappings hold the memory.
//
//   make bench-idle-rss BASE=<older build>/orvanta REPEAT=3
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "console/console_process.hpp"
#include "support/account_server.hpp"
#include "support/eventually.hpp"
#include "support/http_stub_server.hpp"
#include "console_bench.hpp"
// Xlib last: its macros collide with names above.
#include "kit/x11_driver.hpp"

using namespace orvanta::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

using namespace orvanta::bench;

namespace {


struct Memory {
    double rss = 0, anon = 0, file = 0;  // MiB
};

// VmRSS, RssAnon and RssFile of a process, in MiB.
std::optional<Memory> readMemory(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    if (!in) return std::nullopt;
    Memory m;
    for (std::string line; std::getline(in, line);) {
        auto field = [&](const char* name, double& out) {
            const std::string prefix = std::string(name) + ":";
            if (line.rfind(prefix, 0) == 0) out = std::strtod(line.c_str() + prefix.size(), nullptr) / 1024.0;
        };
        field("VmRSS", m.rss);
        field("RssAnon", m.anon);
        field("RssFile", m.file);
    }
    return m;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Result {
    std::string binary;
    bool ok = false;
    std::string failure;
    int subtitleWindows = 0;
    std::vector<std::string> titles;  // every mapped window of the console
    bool idle = false;
    double idleCpuPercent = 0;
    double secondsToWindows = 0;
    Memory median;
    Memory low, high;  // the spread of the readings
    int threads = 0;
};

int threadCount(pid_t pid) {
    std::error_code ec;
    int n = 0;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        ++n;
    return n;
}

class Run {
public:
    Run(std::string binary, int samples, int settle) : m_binary(std::move(binary)), m_samples(samples), m_settle(settle) {
        char tmpl[] = "/tmp/console-idle-rss.XXXXXX";
        m_home = ::mkdtemp(tmpl) ? fs::path(tmpl) : fs::path();
    }
    ~Run() {
        std::error_code ec;
        if (!m_cwd.empty()) fs::current_path(m_cwd, ec);
        if (!m_home.empty()) fs::remove_all(m_home, ec);
    }

    Result measure() {
        Result r;
        r.binary = m_binary;
        if (m_home.empty()) return fail(r, "no temporary home");
        if (!m_x.ok()) return fail(r, "no X display (DISPLAY=" + std::string(std::getenv("DISPLAY") ?: "") + ")");
        prepareHome();
        AccountServer account;
        HttpStubServer probe;
        standInAccountAndProbe(account, probe);

        // The console looks for configuration files in its working folder first: the home's, empty.
        std::error_code ec;
        m_cwd = fs::current_path(ec);
        fs::current_path(m_home, ec);
        const auto t0 = Clock::now();
        ConsoleOptions options = consoleAt(m_binary, m_home, account, probe);
        options.extraEnv = {"ORVANTA_CONFIG_DIR=" + (m_home / "config").string()};
        ConsoleProcess proc(m_home, options);
        if (!proc.started()) return fail(r, "the console did not start");
        std::optional<::Window> main;
        if (!eventually([&] { return (main = m_x.findWindow(kMainTitle, proc.pid())).has_value() || !proc.running(); }, 30s, 100ms) ||
            !main)
            return fail(r, "the console window never came up\n" + proc.logTail(20));

        // The saved login fills the overlay; its login button is tapped until the account server
        // sees the login.
        bool loggedIn = false;
        for (int attempt = 0; attempt < 5 && !loggedIn && proc.running(); ++attempt) {
            auto button = loginButton(*main);
            if (!button) {
                std::this_thread::sleep_for(300ms);
                continue;
            }
            m_x.moveTo(button->first, button->second);
            X11Driver::pause(150);
            m_x.button(true);
            X11Driver::pause(60);
            m_x.button(false);
            // The pointer stays on the button: a release is only a tap while it is still there.
            loggedIn = account.waitForCount("/api/v1/login", 1, 5s);
        }
        if (!loggedIn) return fail(r, "no login reached the account server\n" + proc.logTail(20));
        m_x.moveTo(0, 0);

        if (!eventually([&] { return subtitleWindowsShown(proc.pid()) == static_cast<int>(kSubtitleWindows.size()) || !proc.running(); },
                        30s, 100ms) ||
            !proc.running())
            return fail(r, "the four subtitle windows did not come up (saw " + std::to_string(subtitleWindowsShown(proc.pid())) +
                               ")\n" + proc.logTail(20));
        r.secondsToWindows = std::chrono::duration<double>(Clock::now() - t0).count();

        // Idle: two consecutive seconds under 5% of a core with resident memory moving less than
        // 1 MiB, within 60 s.
        int quiet = 0;
        std::optional<Memory> last = readMemory(proc.pid());
        const auto idleDeadline = Clock::now() + 60s;
        while (quiet < 2 && Clock::now() < idleDeadline && proc.running()) {
            const double c0 = cpuSeconds(proc.pid());
            const auto w0 = Clock::now();
            std::this_thread::sleep_for(1s);
            const double cpu = 100 * (cpuSeconds(proc.pid()) - c0) / std::chrono::duration<double>(Clock::now() - w0).count();
            auto now = readMemory(proc.pid());
            const bool still = now && last && std::abs(now->rss - last->rss) < 1.0;
            quiet = cpu < 5 && still ? quiet + 1 : 0;
            r.idleCpuPercent = cpu;
            last = now;
        }
        r.idle = quiet >= 2;
        if (!proc.running()) return fail(r, "the console ended\n" + proc.logTail(20));

        std::this_thread::sleep_for(std::chrono::seconds(m_settle));
        std::vector<double> rss, anon, file;
        for (int i = 0; i < m_samples; ++i) {
            if (i) std::this_thread::sleep_for(1s);
            auto m = readMemory(proc.pid());
            if (!m) return fail(r, "/proc/<pid>/status unreadable");
            rss.push_back(m->rss);
            anon.push_back(m->anon);
            file.push_back(m->file);
        }
        r.median = {median(rss), median(anon), median(file)};
        r.low = {*std::min_element(rss.begin(), rss.end()), *std::min_element(anon.begin(), anon.end()),
                 *std::min_element(file.begin(), file.end())};
        r.high = {*std::max_element(rss.begin(), rss.end()), *std::max_element(anon.begin(), anon.end()),
                  *std::max_element(file.begin(), file.end())};
        r.threads = threadCount(proc.pid());
        r.subtitleWindows = subtitleWindowsShown(proc.pid());
        r.titles = mappedTitles(proc.pid());
        if (const char* keep = std::getenv("CONSOLE_IDLE_RSS_KEEP_SMAPS"); keep && *keep) {
            // procfs files report no size: read through, not copied.
            std::ifstream smaps("/proc/" + std::to_string(proc.pid()) + "/smaps");
            std::ofstream(keep) << smaps.rdbuf();
        }
        r.ok = true;

        // Closed through the window manager, as the operator does.
        m_x.sendDeleteWindow(*main);
        if (proc.waitExit(20s) < 0) std::fprintf(stderr, "console_idle_rss: %s did not end on close\n", m_binary.c_str());
        return r;
    }

private:
    Result& fail(Result& r, std::string why) {
        r.failure = std::move(why);
        return r;
    }

    void prepareHome() {
        fs::create_directories(m_home / "config");
        prepareConsoleHome(m_home, {{"ui.proj_window_visible", true}, {"ui.target_langs", "英语\n日语\n韩语"}});
    }

    // The login overlay's button: the first run of at least 16 rows of the accent colour down the
    // middle of the window (the card is centred over the console; the window's separators are
    // thinner), once two captures a moment apart agree (the console grows to its least size after
    // its first frames). Root coordinates.
    std::optional<std::pair<int, int>> loginButton(::Window main) {
        auto accent = [](std::uint32_t p) {
            const int red = (p >> 16) & 0xff, green = (p >> 8) & 0xff, blue = p & 0xff;
            return blue > 180 && blue > red + 80 && blue > green + 40;
        };
        std::pair<int, int> last{-1, -1};
        for (int tries = 0; tries < 40; ++tries) {
            auto g = m_x.geometry(main);
            std::pair<int, int> found{-1, -1};
            if (g.width > 0 && g.height > 0) {
                const int x = g.width / 2;
                const auto px = m_x.capture(main, x, 0, 1, g.height);
                const int rows = static_cast<int>(px.size());
                for (int y = 0, run = 0; y < rows; ++y) {
                    run = accent(px[y]) ? run + 1 : 0;
                    if (run < 16) continue;
                    int end = y;
                    while (end + 1 < rows && accent(px[end + 1])) ++end;
                    found = {g.x + x, g.y + (y - run + 1 + end) / 2};
                    break;
                }
            }
            if (found.first >= 0 && found == last) return found;
            last = found;
            std::this_thread::sleep_for(250ms);
        }
        return std::nullopt;
    }

    std::vector<std::string> mappedTitles(pid_t pid) {
        std::vector<std::string> out;
        collect(DefaultRootWindow(m_x.display()), pid, out);
        std::sort(out.begin(), out.end());
        return out;
    }
    void collect(::Window w, pid_t pid, std::vector<std::string>& out) {
        if (m_x.windowPid(w) == pid) {
            XWindowAttributes a{};
            auto name = m_x.windowName(w);
            if (!name.empty() && XGetWindowAttributes(m_x.display(), w, &a) && a.map_state == IsViewable) out.push_back(name);
        }
        ::Window root, parent, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(m_x.display(), w, &root, &parent, &children, &n)) return;
        for (unsigned i = 0; i < n; ++i) collect(children[i], pid, out);
        if (children) XFree(children);
    }
    int subtitleWindowsShown(pid_t pid) {
        auto titles = mappedTitles(pid);
        int n = 0;
        for (const auto& names : kSubtitleWindows)
            if (std::any_of(names.begin(), names.end(),
                            [&](const std::string& t) { return std::find(titles.begin(), titles.end(), t) != titles.end(); }))
                ++n;
        return n;
    }

    std::string m_binary;
    int m_samples;
    int m_settle;  // seconds of idle before the readings
    fs::path m_home, m_cwd;
    X11Driver m_x;
};

void print(const Result& r) {
    if (!r.ok) {
        std::printf("%s: FAILED: %s\n", r.binary.c_str(), r.failure.c_str());
        return;
    }
    std::printf("%s\n  VmRSS %.1f MiB (%.1f-%.1f)  RssAnon %.1f MiB (%.1f-%.1f)  RssFile %.1f MiB (%.1f-%.1f)\n",
                r.binary.c_str(), r.median.rss, r.low.rss, r.high.rss, r.median.anon, r.low.anon, r.high.anon,
                r.median.file, r.low.file, r.high.file);
    std::printf("  subtitle windows %d of 4; mapped windows %zu:", r.subtitleWindows, r.titles.size());
    for (const auto& t : r.titles) std::printf(" [%s]", t.c_str());
    std::printf("\n  threads %d; windows up %.1f s after start; %s (last second %.1f%% of a core)\n", r.threads,
                r.secondsToWindows, r.idle ? "idle" : "NOT idle within 60 s", r.idleCpuPercent);
}

}  // namespace

int main(int argc, char** argv) {
    int samples = 5, repeat = 1, settle = 0;
    std::vector<std::string> binaries;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--samples" || a == "--repeat" || a == "--settle") && i + 1 < argc) {
            int& value = a == "--samples" ? samples : a == "--repeat" ? repeat : settle;
            value = std::max(a == "--settle" ? 0 : 1, std::atoi(argv[++i]));
        } else if (a.starts_with("-")) {
            std::fprintf(stderr, "usage: %s [--samples N] [--settle S] [--repeat N] <console binary> [<console binary> ...]\n", argv[0]);
            return 2;
        } else {
            binaries.push_back(fs::absolute(a).string());
        }
    }
    if (binaries.empty()) {
        std::fprintf(stderr, "usage: %s [--samples N] [--settle S] [--repeat N] <console binary> [<console binary> ...]\n", argv[0]);
        return 2;
    }
    std::printf("idle console, four subtitle windows: median of %d readings of /proc/<pid>/status, 1 s apart\n", samples);
    bool allOk = true;
    for (int round = 1; round <= repeat; ++round) {
        if (repeat > 1) std::printf("== round %d of %d\n", round, repeat);
        std::vector<Result> results;
        for (const auto& b : binaries) {
            results.push_back(Run(b, samples, settle).measure());
            print(results.back());
            std::fflush(stdout);
            allOk = allOk && results.back().ok && results.back().subtitleWindows == 4;
        }
        if (results.size() == 2 && results[0].ok && results[1].ok) {
            const auto& a = results[0].median;
            const auto& b = results[1].median;
            std::printf("first minus second: VmRSS %+.1f MiB  RssAnon %+.1f MiB  RssFile %+.1f MiB  (second/first VmRSS %.2f)\n",
                        a.rss - b.rss, a.anon - b.anon, a.file - b.file, b.rss / a.rss);
        }
    }
    return allOk ? 0 : 1;
}
