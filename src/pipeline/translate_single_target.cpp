#include "pipeline/translate_single_target.hpp"

#include <fmt/format.h>

#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "pipeline/clock_wait.hpp"
#include "pipeline/translation_text.hpp"
#include "textfix/mojibake.hpp"
#include "textfix/unicode_props.hpp"
#include "translate/client_options.hpp"
#include "translate/translator.hpp"
#include "core/clock_waits.hpp"

namespace orvanta::pipeline {
namespace {

bool isCancelledErr(const core::Error& err, std::string_view lower) {
    return err.is(core::errc::cancelled) || lower.find("context canceled") != std::string_view::npos;
}

bool isTimedOutErr(const core::Error& err, std::string_view lower) {
    return err.is(core::errc::deadline_exceeded) || lower.find("deadline exceeded") != std::string_view::npos ||
           lower.find("timeout") != std::string_view::npos;
}

using std::chrono::milliseconds;

// An attempt is given time by the length of its text, since a longer text takes longer to
// translate and stream back:
constexpr std::size_t kMediumTextRunes = 60;
constexpr std::size_t kLongTextRunes = 120;
constexpr milliseconds kShortTextTimeout{1800};
constexpr milliseconds kMediumTextTimeout{2500};
constexpr milliseconds kLongTextTimeout{3000};
// and more by its languages: into Arabic, Japanese and Thai always the larger extra; into German,
// English, French and Russian the larger one from this length on, the smaller below it; and the
// smaller one again from an Arabic or Thai source.
constexpr std::size_t kLongEuropeanTextRunes = 80;
constexpr milliseconds kLargeLanguageExtra{900};
constexpr milliseconds kSmallLanguageExtra{500};

}  // namespace

std::chrono::milliseconds targetTranslationTimeout(std::string_view source, std::string_view target,
                                                   std::string_view text) {
    std::size_t n = core::utf8::runeCount(core::trim(text));
    milliseconds timeout = n >= kLongTextRunes     ? kLongTextTimeout
                           : n >= kMediumTextRunes ? kMediumTextTimeout
                                                   : kShortTextTimeout;
    std::string t = textfix::unicodeLower(core::trim(target));
    if (t == "ar" || t == "ja" || t == "th") {
        timeout += kLargeLanguageExtra;
    } else if (t == "de" || t == "en" || t == "fr" || t == "ru") {
        timeout += n >= kLongEuropeanTextRunes ? kLargeLanguageExtra : kSmallLanguageExtra;
    }
    std::string s = textfix::unicodeLower(core::trim(source));
    if (s == "ar" || s == "th") timeout += kSmallLanguageExtra;
    return timeout;
}

SingleTargetResult translateSingleTarget(const core::ContextPtr& ctx, const std::shared_ptr<translate::Translator>& tr,
                                         std::string_view source, std::string_view target, TranslationSwitch enabled,
                                         std::string_view text, core::Clock& clock) {
    SingleTargetResult res;
    if (target.empty()) {
        res.text = std::string(kUnsupportedLanguageMarker);
        return res;
    }
    if (source == target) {
        res.text = std::string(text);
        res.success = !core::trim(text).empty();
        return res;
    }
    if (enabled == TranslationSwitch::Off) {
        res.text = std::string(kTranslationOffMarker);
        return res;
    }
    if (!tr) {
        res.text = std::string(kNoTranslatorMarker);
        return res;
    }
    const auto timeout = targetTranslationTimeout(source, target, text);
    core::ContextPtr requestCtx = ctx ? ctx : core::background();

    core::Error lastErr;
    bool cancelled = false, lastExpired = false;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        if (attempt == 2) {
            // A first attempt whose time ran out gets its second one, whatever took the time.
            if (requestCtx->done() ||
                (!lastExpired && !isRetryableSingleTargetErr(textfix::unicodeLower(core::trim(lastErr.text())))))
                break;
            if (!core::waitFor(clock, requestCtx, kSingleTargetRetryPause)) {
                lastErr = core::canceledError();
                cancelled = true;
                break;
            }
        }
        core::Result<std::string> out;
        bool expired = false;
        {
            ClockTimeout attemptCtx(clock, requestCtx, timeout);
            out = tr->Translate(attemptCtx.context(), source, target, text);
            expired = attemptCtx.expired() && !requestCtx->done();
        }
        if (out) {
            res.text = std::string(core::trim(textfix::FixMojibake(*out)));
            res.success = !res.text.empty();
            return res;
        }
        // The attempt's clock ran out: whatever the translator made of the cancellation, it is a
        // time-out, unless the service's rate limit took the time (the translator names it).
        lastExpired = expired;
        if (!expired)
            lastErr = out.error();
        else if (isRateLimitedErr(textfix::unicodeLower(core::trim(out.error().text()))))
            lastErr = core::Error(out.error().text());
        else
            lastErr = core::deadlineError();
        std::string lower = textfix::unicodeLower(core::trim(lastErr.text()));
        if (isCancelledErr(lastErr, lower)) {
            cancelled = true;
            break;
        }
    }
    std::string lower = textfix::unicodeLower(core::trim(lastErr.text()));
    res.cancelled = cancelled;
    res.timedOut = !cancelled && isTimedOutErr(lastErr, lower);
    res.errorText = formatTranslateErr(&lastErr);
    res.text = fmt::format("(翻译失败: {})", res.errorText);
    return res;
}

}  // namespace orvanta::pipeline
