/*
 * Snapshots four environment variables on construction and writes them back on destruction, so it
 * must be constructed before the test changes them.
 */
#pragma once
// The test's sound-server variables, put back when it ends: a private daemon's would outlive it.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::testing {

struct SoundVariablesRestored {
    static constexpr const char* kNames[] = {"PULSE_SERVER", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH",
                                             "PULSE_CONFIG_PATH"};
    // Same order as kNames; nullopt means the variable was unset, which differs from set but
    // empty.
    std::vector<std::optional<std::string>> saved;
    SoundVariablesRestored() {
        for (const char* n : kNames) {
            const char* v = std::getenv(n);
            // Copies the text, since a later setenv may invalidate getenv's pointer.
            saved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    ~SoundVariablesRestored() {
        for (std::size_t i = 0; i < saved.size(); ++i) {
            if (saved[i]) ::setenv(kNames[i], saved[i]->c_str(), 1);
            else ::unsetenv(kNames[i]);
        }
    }
    // A copy would restore the variables a second time, at its own end.
    SoundVariablesRestored(const SoundVariablesRestored&) = delete;
    SoundVariablesRestored& operator=(const SoundVariablesRestored&) = delete;
};

}  // namespace orvanta::testing
