#pragma once
// What the fuzz targets share: reading the fuzzer's bytes, a private scratch folder, a clock whose
// waits return at once, a quiet log, and the check that turns a broken promise into a crash.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"

namespace orvanta::fuzz {

// The input as a sequence of fields. Reads past the end give zeros and empty texts, so a target
// never has to check lengths.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : m_rest(reinterpret_cast<const char*>(data), size) {}

    std::uint8_t byte();
    // The selector of one of count parsers: the first byte counted from '0', so that seed files
    // start with a readable digit.
    std::size_t choice(std::size_t count);
    // Up to n bytes.
    std::string_view take(std::size_t n);
    // Up to the next separator (dropped), or everything left.
    std::string_view until(char separator);
    std::string_view rest();
    // The rest, split at line feeds.
    std::vector<std::string_view> lines();
    bool empty() const { return m_rest.empty(); }

private:
    std::string_view m_rest;
};

// A folder of this process's own, removed when it ends: $ORVANTA_FUZZ_SCRATCH, else /dev/shm
// (the fuzz loop writes settings files at every input), else the temporary folder.
const std::filesystem::path& scratchDir();
// Writes the bytes to the file (created or truncated), creating its folder.
void writeFile(const std::filesystem::path& path, std::string_view bytes);

// Drops the standard log: the libraries log every refusal, and the fuzzer would spend its time
// writing them. A target may watch the lines through the hook. The default LLVMFuzzerInitialize
// of this library calls it; a target that defines its own calls it there.
void quietLog(std::function<void(std::string_view line)> watch = {});

// The busy threads of this process (kept task threads waiting for work not counted), and a wait until at most n are left (false when the limit passed
// first). A target whose input starts threads waits for them: a thread still exiting when the
// input returns holds memory the leak check would count as lost.
std::size_t threadCount();
bool waitForThreads(std::size_t n, std::chrono::milliseconds limit);

// A clock whose timers fire at once on the caller's thread and move its time forward, so that
// back-off and pacing waits cost nothing.
class InstantClock final : public core::Clock {
public:
    std::chrono::steady_clock::time_point now() const override;
    std::chrono::system_clock::time_point wallNow() const override;
    std::unique_ptr<core::Timer> afterFunc(core::Duration d, std::function<void()> fn) override;

private:
    std::atomic<std::int64_t> m_elapsedNs{0};
};

[[noreturn]] void failCheck(const char* expression, const char* file, int line, std::string_view detail);

}  // namespace orvanta::fuzz

// A promise of the code under test; a broken one aborts, which the fuzzer reports as a finding.
#define FUZZ_CHECK(cond, detail)                                                   \
    do {                                                                           \
        if (!(cond)) ::orvanta::fuzz::failCheck(#cond, __FILE__, __LINE__, (detail)); \
    } while (0)
