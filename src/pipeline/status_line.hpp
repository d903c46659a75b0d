#pragma once
// The pipeline's own texts on the console's status line: its states ("状态：识别中", "状态：翻译中...",
// "状态：等待输入"), the recognition activity and a request's outcome or standing failure. Everyone
// else writes the same line: an action's answer, a failure of the recogniser, the audio or the
// account.
//
// What the line says must be true and readable while a talk goes on:
// - a text of the pipeline stands kOwnTextStands before another of its texts replaces it; the
//   newest one waiting meanwhile is shown when the time is up, so a state that changes several
//   times a second is still read, and the last one is never lost;
// - the idle state ("等待输入") is shown only once nothing has been heard or translated for
//   kQuietBeforeIdle: a request that ends between two sentences of a talk does not make the line
//   say that the console waits for input while the speaker talks, and what the idle pipeline sees
//   meanwhile (a recogniser's activity) does not leave the line without it once all is quiet;
// - anyone else's text stands kOthersTextStands before the pipeline's texts replace it, so that the
//   operator can read what answers an action however fast the talk goes. A translation failure
//   held back meanwhile is shown when the time is up: a speaker who then pauses does not leave it
//   untold.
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
inline constexpr std::chrono::milliseconds kOwnTextStands{1000};
inline constexpr std::chrono::seconds kQuietBeforeIdle{2};

class ProgressStatusLine {
public:
    // failureStands: whether a translation failure stands, which the pipeline's texts then name;
    // idleText: the idle state's text as it reads when it is shown (UI thread, both).
    ProgressStatusLine(const ConsoleLabels& labels, core::Clock& clock, core::TaskSink& ui,
                       std::function<bool()> failureStands, std::function<std::string()> idleText);
    ProgressStatusLine(const ProgressStatusLine&) = delete;
    ProgressStatusLine& operator=(const ProgressStatusLine&) = delete;
    ~ProgressStatusLine();

    // UI thread, all four.
    // A text of what the pipeline did or saw (recognition activity, a request's outcome).
    void show(std::string text);
    // A state the pipeline is in now, other than the idle one (recognising, translating).
    void showState(std::string text);
    // The pipeline has become idle: its text follows once the quiet has lasted.
    void showIdle();
    // Something was heard (a recognition result reached the pipeline).
    void noteHeard();

private:
    // Puts a text of the pipeline on the line by the rules of the line.
    void put(std::string text);
    // When the text on the line now was written, when someone other than the pipeline wrote it.
    std::optional<std::chrono::steady_clock::time_point> othersTextSince(std::uint64_t revision);
    void holdFailure(std::string text, std::chrono::steady_clock::time_point until);
    void holdOwn(std::string text, std::chrono::steady_clock::time_point until);
    void armIdle();

    const ConsoleLabels& m_labels;
    core::Clock& m_clock;
    core::TaskSink& m_ui;
    std::function<bool()> m_failureStands;
    std::function<std::string()> m_idleText;

    static constexpr std::uint64_t kNone = ~std::uint64_t{0};
    std::uint64_t m_ownRevision = kNone;  // the line's revision right after the pipeline's last text
    std::chrono::steady_clock::time_point m_ownWrittenAt{};
    // Without the line's own time of writing: when the pipeline first saw someone else's text.
    std::uint64_t m_seenRevision = kNone;
    std::chrono::steady_clock::time_point m_seenAt{};
    // The failure text held back while someone else's text stands, and its timer.
    std::string m_held;
    std::unique_ptr<core::Timer> m_heldTimer;
    std::uint64_t m_heldSeq = 0;
    // The pipeline's newest text waiting for its last one to have stood, and its timer.
    std::string m_waiting;
    std::unique_ptr<core::Timer> m_waitingTimer;
    std::uint64_t m_waitingSeq = 0;
    // The last time something was heard or the pipeline said what it does; the idle state waits
    // for the quiet after it.
    std::chrono::steady_clock::time_point m_lastActivity{};
    bool m_idle = false;        // the pipeline's state is the idle one
    bool m_idleWanted = false;  // and its text is still to be shown
    std::unique_ptr<core::Timer> m_idleTimer;
    std::uint64_t m_idleSeq = 0;
};

}  // namespace orvanta::pipeline
