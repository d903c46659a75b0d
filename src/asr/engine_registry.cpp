/*
 * Holds the recognition engine choices in one compile-time table and hands out read-only views of
 * it: the whole table as a span, or a pointer to the row that an id or a label matches.
 */
#include "asr/engine_registry.hpp"

#include <array>

#include "asr/dashscope_config.hpp"

namespace orvanta::asr {

namespace {

constexpr std::array<EngineChoice, 4> kChoices{{
    {kEngineQwen, "Qwen3-ASR", "Qwen3 ASR", "Qwen3ASR", "", "qwen_asr_session", EngineKind::QwenRealtime,
     SummaryForm::WithRegion},
    {kEngineQwenAudio3, "Qwen-Audio-3.0（语义断句/热词/上下文）", "QwenAudio3", "QwenAudio3", kDefaultInferenceModel,
     "ds_inference_session", EngineKind::DashScopeInference, SummaryForm::DisplayName},
    {kEngineFunASR, "Fun-ASR（语义断句/上下文）", "FunASR", "FunASR", kFunASRModel, "ds_inference_session",
     EngineKind::DashScopeInference, SummaryForm::DisplayName},
    {kEngineAzure, "Azure Speech", "Azure ASR", "AzureASR", "", "azure_asr_session", EngineKind::Sidecar,
     SummaryForm::Selected},
}};

}  // namespace

std::span<const EngineChoice> engineChoices() { return kChoices; }

// The result points into the static table, so callers may keep it and must not free it.
const EngineChoice* findEngineChoice(std::string_view id) {
    for (const auto& c : kChoices)
        if (c.id == id) return &c;
    return nullptr;
}

// Only the full option text matches: "FunASR", which is a labelName, finds nothing.
const EngineChoice* findEngineChoiceByLabel(std::string_view selectLabel) {
    for (const auto& c : kChoices)
        if (c.selectLabel == selectLabel) return &c;
    return nullptr;
}

}  // namespace orvanta::asr
