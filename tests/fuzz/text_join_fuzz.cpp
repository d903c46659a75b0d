// What the text pipeline does with recognised and translated text: the punctuation cut-off and
// the sentence-start guard over a stream of interim snapshots, snapshot differences, joining,
// text windows, the clean-up and sanitising of translations, and the operator's word filters.
//
// Input: a configuration byte, then one snapshot per line; the first byte of each line is the
// time that passed before it arrived.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "display/stream/chunk_join.hpp"
#include "fuzz/fuzz_support.hpp"
#include "pipeline/protected_text.hpp"
#include "pipeline/sentence_cutoff.hpp"
#include "pipeline/stream_accumulator.hpp"
#include "pipeline/translation_result_sanitize.hpp"
#include "pipeline/translation_text.hpp"
#include "support/manual_clock.hpp"

namespace {

using namespace orvanta;
using namespace std::chrono_literals;
namespace utf8 = core::utf8;

// Replays the input as a series of timed snapshots. The cut-off and the guard live through all
// lines of one run and so build up state, while the pair, text and filter checks see only the
// current text and, where they take two, the one before it. Each line's first byte moves a manual
// clock and then serves as the number those checks derive limits, languages and script kinds from.
// Results cast to void are discarded; the remaining checks compare joins, window lengths and
// parsed filter lists.
std::string shown(std::string_view s) { return core::quote(s); }

// Picked by a number modulo the array size, so entries can be added, though that changes which
// language a given input selects.
const char* const kLanguages[] = {"zh", "en", "ja", "ko", "th", "ar", "ru", "fr", "de", "vi", "yue", "hi", "my", "km"};

// The rule the stream widget lays pieces out by must be the one the pipeline joins strings by.
void checkJoin(std::string_view left, std::string_view right) {
    std::string joined = pipeline::JoinRecognizedChunk(left, right);
    std::string_view l = core::trim(left), r = core::trim(right);
    // With a blank side there is no seam to decode runes from, so nothing is claimed about the
    // join.
    if (l.empty() || r.empty()) return;
    auto last = utf8::decodeLast(l, l.size());
    // Zero stands for no rune before the last one. For "ab" the second call decodes the text
    // ending at offset 1 and gives 'a'; for "a" the size test fails and zero is used.
    char32_t beforeLast = last.size < l.size() ? utf8::decodeLast(l, l.size() - last.size).rune : 0;
    char32_t first = utf8::decode(r, 0).rune;
    std::string expected =
        std::string(l) + (display::joinNeedsSpace(beforeLast, last.rune, first) ? " " : "") + std::string(r);
    FUZZ_CHECK(joined == expected, shown(left) + " + " + shown(right) + " gave " + shown(joined));
}

void checkPair(std::string_view prev, std::string_view next, int n) {
    (void)pipeline::computeNormalizedForwardTail(prev, next);
    (void)pipeline::computeLenientForwardTail(prev, next);
    (void)pipeline::computeNormalizedSuffixPrefixTail(prev, next, n % 8);
    (void)pipeline::computeNormalizedSharedPrefixLen(prev, next);
    (void)pipeline::computeSnapshotAppend(prev, next);
    checkJoin(prev, next);
    (void)pipeline::appendRecognizedTextBounded(prev, next, n);
    (void)pipeline::shouldSuppressRapidAudienceCommit(prev, next, std::chrono::milliseconds(n * 7));
    const char* lang = kLanguages[static_cast<std::size_t>(n) % std::size(kLanguages)];
    // Dividing by three lets the two languages differ: n = 31 gives index 3, "ko", for lang and
    // index 10, "yue", for other.
    const char* other = kLanguages[static_cast<std::size_t>(n / 3) % std::size(kLanguages)];
    (void)pipeline::sanitizeTranslatedOutput(other, lang, prev, next);
}

void checkText(std::string_view text, int n) {
    std::string window = pipeline::trimTrailingTextWindowPreferBoundary(text, n);
    // A limit of zero is still run, but nothing is claimed for it. For larger limits the window is
    // compared with the trimmed text, not with n itself.
    if (n > 0) {
        FUZZ_CHECK(utf8::runeCount(window) <= utf8::runeCount(core::trim(text)), shown(text));
    }
    (void)pipeline::normalizeASRRecognizedText(text);
    (void)pipeline::hasSentenceEnd(text);
    (void)pipeline::isLikelyFillerUtterance(text);
    (void)pipeline::isLikelyFillerSequence(text);
    (void)pipeline::collapseExcessiveRepeatUnits(text);
    (void)pipeline::isWindowSuppressedTranslationText(text);
    (void)pipeline::sanitizeTranslationChunk(text);
    (void)pipeline::looksLikeMetaResponse(text);
    const char* lang = kLanguages[static_cast<std::size_t>(n) % std::size(kLanguages)];
    (void)pipeline::filterByTargetScriptWhitelist(text, lang);
    // The modulo gives the values 0 up to Latin, so an enumerator placed after Latin would not be
    // reached.
    auto kind = static_cast<pipeline::ScriptKind>(n % (static_cast<int>(pipeline::ScriptKind::Latin) + 1));
    // Fragments taken from the text are fed back as search terms, so the replacement is run on
    // pieces that came from the same text.
    for (const auto& fragment : pipeline::extractScriptFragments(text, kind)) {
        (void)pipeline::replaceStandaloneFragment(text, fragment);
    }
    utf8::forEachRune(text, [](char32_t r, std::size_t, std::size_t) {
        (void)pipeline::scriptKindForRune(r);
        (void)pipeline::isSentenceCutoffMark(r);
    });
}

// The same stored text is parsed both as a word list and as a rule list.
void checkFilters(std::string_view stored, std::string_view text) {
    auto words = pipeline::parseSensitiveWords(stored);
    auto rules = pipeline::parseReplacementRules(stored);
    for (const auto& rule : rules) FUZZ_CHECK(!rule.From.empty(), shown(stored));
    // What is written back reads back the same.
    FUZZ_CHECK(pipeline::parseSensitiveWords(pipeline::formatSensitiveWords(words)) == words, shown(stored));
    // The parsed lists are compared, not the texts, so formatting may differ from what was stored
    // as long as it parses to equal rules.
    FUZZ_CHECK(pipeline::parseReplacementRules(pipeline::formatReplacementRules(rules)) == rules, shown(stored));
    (void)pipeline::applyReplacementRules(text, rules);
    (void)pipeline::filterSensitiveText(text, words);
    (void)pipeline::applyProtectedText(text, rules, words);
    (void)pipeline::applyGlossaryToTranslation(text, rules);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    std::uint8_t config = in.byte();
    // Bit 0 clear makes the first value true, bits 1 and 2 give 1 to 4, and bits 3 to 5 give steps
    // of 150 up to 1050. A byte of 45 yields false, 3 and 750.
    pipeline::SentenceCutoffConfig cfg{(config & 1) == 0, 1 + ((config >> 1) & 3), ((config >> 3) & 7) * 150};
    // The cut-off receives this clock when built, while the guard is given the time with each
    // Filter call, so both follow the same simulated time.
    testing::ManualClock clock;
    pipeline::sentencePunctuationCutoff cutoff(cfg, clock);
    pipeline::sentenceStartGuard guard(std::chrono::milliseconds(180));

    std::vector<std::string_view> lines = in.lines();
    std::string_view prev;
    int step = 0;
    for (std::string_view line : lines) {
        // The cast keeps bytes above 127 from turning negative. A line "Ahello" has wait 65, which
        // advances the clock by 40 ms and leaves "hello". An empty line has wait 0, so time stands
        // still and the reset below is taken.
        std::uint8_t wait = line.empty() ? 0 : static_cast<std::uint8_t>(line.front());
        std::string_view text = line.empty() ? line : line.substr(1);
        clock.advance(std::chrono::milliseconds((wait % 32) * 40));

        // The session runner's walk over interim snapshots.
        pipeline::CutoffCheck check = cutoff.Check(text);
        if (check.ok) {
            // A reported cut must consume runes and carry text, otherwise committing it would make
            // no progress.
            FUZZ_CHECK(check.runesConsumed > 0 && !check.cut.empty(), shown(text));
            cutoff.commitCut(check);
            FUZZ_CHECK(static_cast<std::size_t>(cutoff.consumedRunes()) <= utf8::runeCount(text), shown(text));
        }
        (void)cutoff.remainder(text);
        (void)guard.Filter(text, clock.now());
        // Both objects start afresh together, and only after this snapshot has gone through them,
        // so the effect begins with the next line.
        if (wait % 7 == 0) {
            cutoff.reset();
            guard.rearm();
        }

        checkPair(prev, text, wait);
        checkText(text, wait);
        // Runs on the first line and every fourth one after it, with the previous snapshot acting
        // as the stored filter text; on the first line that is empty.
        if (step % 4 == 0) checkFilters(prev, text);
        prev = text;
        ++step;
    }
    return 0;
}
