#pragma once
// The recognition engines the operator can choose between: each choice's id, the names the console
// shows for it, the DashScope model it selects and which built engine serves it. The console reads
// its engine select, its labels, its button texts and its session tasks from this table.
#include <span>
#include <string_view>

namespace orvanta::asr {

// Which engine object serves a choice (the two DashScope models share one engine).
enum class EngineKind { QwenRealtime, DashScopeInference, Sidecar };

// How the console's one-line summary names the selected engine.
enum class SummaryForm {
    WithRegion,   // "<select label> (<region label>)"
    Selected,     // "<select label> (已选择)"
    DisplayName,  // the start-up's engine display name
};

struct EngineChoice {
    std::string_view id;           // "ui.asr_engine" and the session control's engine id
    std::string_view selectLabel;  // the engine select's option
    std::string_view labelName;    // the engine's name in labels and status texts
    std::string_view shortName;    // the start/stop button's name, and the DashScope runner's
    std::string_view model;        // the DashScope model the choice sets; empty for the others
    std::string_view taskName;     // the background task of its session runner
    EngineKind kind;
    SummaryForm summary;
};

inline constexpr std::string_view kEngineQwen = "qwen";
inline constexpr std::string_view kEngineFunASR = "fun_asr";
inline constexpr std::string_view kEngineQwenAudio3 = "qwen_audio3";
inline constexpr std::string_view kEngineAzure = "azure";
inline constexpr std::string_view kEngineNone = "none";

// Every choice, in the order the engine select offers those whose engine exists.
std::span<const EngineChoice> engineChoices();
// Exact, case-sensitive look-ups; null for anything else ("none" included).
const EngineChoice* findEngineChoice(std::string_view id);
const EngineChoice* findEngineChoiceByLabel(std::string_view selectLabel);

// The name texts use when no engine is selected or its engine is missing.
inline constexpr std::string_view kNoEngineName = "ASR";

}  // namespace orvanta::asr
