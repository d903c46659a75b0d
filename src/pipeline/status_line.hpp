#pragma once
// The pipeline's own texts on the console's status line: its states ("状态：识别中", "状态：翻译中...",
// "状态：等待输入"), the recognition activity and a request's outcome or standing failure. Everyone
// else writes the same line: an action's answer, a failure of the recogniser, the audio or the
// account. A pipeline text replaces one the pipeline wrote itself at once, and anyone else's text
// only once that has stood kOthersTextStands, so that the operator can read what answers an action
// however fast the talk goes. A translation failure held back meanwhile is shown when the time is
// up: a speaker who then pauses does not leave it untold.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.hpp"
#include "core/ui_tasks.hpp"

namespace orvanta::pipeline {

struct ConsoleLabels;

inline constexpr std::chrono::seconds kOthersTextStands{3};

class ProgressStatusLine {
public:
    // failureStands: whether a translation failure stands, which the pipeline's texts then name
    // (UI thread).
    ProgressStatusLine(const ConsoleLabels& labels, core::Clock& clock, core::TaskSink& ui,
                       std::function<bool()> failureStands);
    ProgressStatusLine(const ProgressStatusLine&) = delete;
    ProgressStatusLine& operator=(const ProgressStatusLine&) = delete;
    ~ProgressStatusLine();

    // UI thread.
    void show(std::string text);

private:
    // When the text on the line now was written, when someone other than the pipeline wrote it.
    std::optional<std::chrono::steady_clock::time_point> othersTextSince(std::uint64_t revision);
    void holdFailure(std::string text, std::chrono::steady_clock::time_point until);

    const ConsoleLabels& m_labels;
    core::Clock& m_clock;
    core::TaskSink& m_ui;
    std::function<bool()> m_failureStands;

    static constexpr std::uint64_t kNone = ~std::uint64_t{0};
    std::uint64_t m_ownRevision = kNone;  // the line's revision right after the pipeline's last text
    // Without the line's own time of writing: when the pipeline first saw someone else's text.
    std::uint64_t m_seenRevision = kNone;
    std::chrono::steady_clock::time_point m_seenAt{};
    // The failure text held back while someone else's text stands, and its timer.
    std::string m_held;
    std::unique_ptr<core::Timer> m_heldTimer;
    std::uint64_t m_heldSeq = 0;
};

}  // namespace orvanta::pipeline
