#pragma once
// One attempt-and-retry translation of one text into one target language.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/context.hpp"

namespace orvanta::translate {
class Translator;
}

namespace orvanta::pipeline {

struct SingleTargetResult {
    std::string text;
    bool success = false;
    bool cancelled = false;
    bool timedOut = false;
    std::string errorText;
};

inline constexpr std::chrono::milliseconds kSingleTargetRetryPause{300};

enum class TranslationSwitch { Off, On };

// The per-attempt time-out: 1.8 s to 4.4 s by text length and languages.
std::chrono::milliseconds targetTranslationTimeout(std::string_view source, std::string_view target,
                                                   std::string_view text);

// Runs on the target's own task; time-outs and the retry pause are measured on the clock.
SingleTargetResult translateSingleTarget(const core::ContextPtr& ctx, const std::shared_ptr<translate::Translator>& tr,
                                         std::string_view source, std::string_view target, TranslationSwitch enabled,
                                         std::string_view text, core::Clock& clock = core::systemClock());

}  // namespace orvanta::pipeline
