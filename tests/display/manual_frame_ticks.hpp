#pragma once
// Display frames for tests and benchmarks: time moves only through advance(), which runs one
// frame, calling every registered tick on the calling thread (which stands for the UI thread).
#include <chrono>
#include <functional>
#include <vector>

#include "display/stream/source_stream_model.hpp"

namespace orvanta::display::testing {

class ManualFrameTicks final : public FrameTicks {
public:
    std::chrono::steady_clock::time_point now() const override { return m_now; }
    bool start(std::function<bool()> tick) override {
        m_ticks.push_back(std::move(tick));
        return true;
    }

    // Moves time on by d and runs one frame.
    void advance(std::chrono::steady_clock::duration d) {
        m_now += d;
        std::vector<std::function<bool()>> ticks;
        ticks.swap(m_ticks);
        std::vector<std::function<bool()>> kept;
        for (auto& t : ticks)
            if (t()) kept.push_back(std::move(t));
        // Ticks registered during the frame run from the next one on.
        kept.insert(kept.end(), std::make_move_iterator(m_ticks.begin()), std::make_move_iterator(m_ticks.end()));
        m_ticks = std::move(kept);
    }

    std::size_t running() const { return m_ticks.size(); }

private:
    std::chrono::steady_clock::time_point m_now{std::chrono::hours(1)};
    std::vector<std::function<bool()>> m_ticks;
};

}  // namespace orvanta::display::testing
