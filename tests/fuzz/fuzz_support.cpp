/*
 * Cuts the fuzzer's bytes into fields and supplies what surrounds a target: files, log, thread
 * counts, time and the abort on a failed check. Input is a cursor over borrowed bytes, so its
 * views are valid only as long as the fuzzer's buffer. InstantClock adds each positive wait to one
 * counter that both of its time readings use, and its timers come back already fired, re-arming
 * through the same clock. A thread check needs threadCount before the work and waitForThreads with
 * that number after it.
 */
#include "fuzz/fuzz_support.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/log.hpp"
#include "core/tasks.hpp"

namespace orvanta::fuzz {

std::uint8_t Input::byte() {
    if (m_rest.empty()) return 0;
    auto b = static_cast<std::uint8_t>(m_rest.front());
    m_rest.remove_prefix(1);
    return b;
}

std::size_t Input::choice(std::size_t count) {
    // The cast wraps bytes below '0' upwards and so keeps the index in range: '/' becomes 255,
    // which for a count of 11 gives 2. count must not be zero.
    return static_cast<std::uint8_t>(byte() - '0') % count;
}

std::string_view Input::take(std::size_t n) {
    std::string_view out = m_rest.substr(0, n);
    // Removes what was really taken, not n, as removing more than is left is undefined.
    m_rest.remove_prefix(out.size());
    return out;
}

std::string_view Input::until(char separator) {
    std::size_t at = m_rest.find(separator);
    if (at == std::string_view::npos) return rest();
    std::string_view out = m_rest.substr(0, at);
    m_rest.remove_prefix(at + 1);
    return out;
}

std::string_view Input::rest() {
    std::string_view out = m_rest;
    m_rest = {};
    return out;
}

// A final line feed adds no empty last line, but an empty line in the middle is kept: "a\n\nb\n"
// gives a, an empty text and b.
std::vector<std::string_view> Input::lines() {
    std::vector<std::string_view> out;
    while (!m_rest.empty()) out.push_back(until('\n'));
    return out;
}

namespace {

std::filesystem::path makeScratch() {
    std::filesystem::path base;
    if (const char* env = std::getenv("ORVANTA_FUZZ_SCRATCH"); env && *env) {
        base = env;
    } else if (::access("/dev/shm", W_OK) == 0) {
        base = "/dev/shm";
    } else {
        base = std::filesystem::temp_directory_path();
    }
    std::filesystem::create_directories(base);
    std::string pattern = (base / "orvanta-fuzz.XXXXXX").string();
    // mkdtemp writes the chosen name over the six X's in place, so pattern names the real folder
    // only after this call.
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("fuzz: mkdtemp");
        std::abort();
    }
    return pattern;
}

}  // namespace

const std::filesystem::path& scratchDir() {
    static const std::filesystem::path dir = [] {
        auto d = makeScratch();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratchDir(), ec);
        });
        return d;
    }();
    return dir;
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "fuzz: cannot write %s\n", path.c_str());
        std::abort();
    }
}

void quietLog(std::function<void(std::string_view line)> watch) {
    if (watch) {
        core::setLogSink(std::move(watch));
    } else {
        core::setLogSink([](std::string_view) {});
    }
}

std::size_t threadCount() {
    // Kept task threads waiting for work are not busy with anything.
    std::size_t n = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
        // A thread that ended since the listing leaves name empty and counts as busy for this
        // pass; waitForThreads corrects that with its next count.
        std::ifstream comm(it->path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != core::kIdleTaskThreadName) ++n;
    }
    return n;
}

bool waitForThreads(std::size_t n, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (threadCount() > n) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

namespace {

class FiredTimer final : public core::Timer {
public:
    FiredTimer(InstantClock& clock, std::function<void()> fn) : m_clock(clock), m_fn(std::move(fn)) {}
    bool stop() override { return false; }
    // Hands over a copy of the callback, so the timer can be reset again; the callback has run by
    // the time this returns.
    bool reset(core::Duration d) override {
        // A fired timer that is re-armed fires again, at once.
        (void)m_clock.afterFunc(d, m_fn);
        return false;
    }

private:
    InstantClock& m_clock;
    std::function<void()> m_fn;
};

}  // namespace

std::chrono::steady_clock::time_point InstantClock::now() const {
    return std::chrono::steady_clock::time_point(std::chrono::hours(1)) + std::chrono::nanoseconds(m_elapsedNs.load());
}

std::chrono::system_clock::time_point InstantClock::wallNow() const {
    // 2024-01-01 00:00:00 UTC plus the time waited so far.
    return std::chrono::system_clock::time_point(std::chrono::seconds(1704067200)) +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(m_elapsedNs.load()));
}

std::unique_ptr<core::Timer> InstantClock::afterFunc(core::Duration d, std::function<void()> fn) {
    if (d > core::Duration::zero()) {
        // Time moves before the callback runs, so the callback sees the moment it was due. Zero
        // and negative waits leave the time alone, which keeps it from going backwards.
        m_elapsedNs.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
    }
    // Has to come before the move below, which would leave fn empty and the callback unrun.
    if (fn) fn();
    return std::make_unique<FiredTimer>(*this, std::move(fn));
}

void failCheck(const char* expression, const char* file, int line, std::string_view detail) {
    // The detail is printed with its length, since a string_view need not end in a null byte.
    std::fprintf(stderr, "%s:%d: broken promise: %s\n  %.*s\n", file, line, expression, static_cast<int>(detail.size()),
                 detail.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace orvanta::fuzz

// Every target starts with the log silenced; a target that sets up more defines its own.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int*, char***) {
    orvanta::fuzz::quietLog();
    return 0;
}
