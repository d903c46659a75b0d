// What the audience sees during a talk: the real console started as the README says (from the
// repository's root, with the shipped configs/), a microphone on a private sound server, and only
// the recogniser and the translator stood in. Every subtitle window's drawn lines are read through
// the test driver while the talk goes on and after it: each sentence once, in order, with the
// spaces of its language and none inside a word, no line that starts with closing punctuation, and
// the newest sentence whole once the talk is over.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "audio/pulse_fixture.hpp"
#include "core/strings.hpp"
#include "support/console_settings.hpp"
#include "support/talk_standins.hpp"
// Xlib last (through the fixture): its macros collide with names above.
#include "console_scenario.hpp"
#include "support/screen_layout.hpp"

namespace orvanta::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSpeakerTitle = "原文窗口（流式）";

std::string windowTitle(int language) {
    return language < 0 ? std::string(kSpeakerTitle) : std::string("投屏翻译 - ") + kTalkLanguages[language].console;
}
std::string languageName(int language) { return language < 0 ? std::string("原文") : kTalkLanguages[language].prompt; }

std::vector<std::string> linesOf(const std::string& shown) {
    std::vector<std::string> out;
    std::istringstream in(shown);
    for (std::string line; std::getline(in, line);) {
        auto b = line.find_first_not_of(' '), e = line.find_last_not_of(' ');
        if (b != std::string::npos) out.push_back(line.substr(b, e - b + 1));
    }
    return out;
}
std::string withoutSpaces(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\n') out += c;
    return out;
}
// Lines break by the Unicode line-breaking rules, which keep closing punctuation on the line before.
bool startsWithClosingMark(const std::string& line) {
    for (const char* mark : {",", ".", "!", "?", ";", ":", ")", "，", "。", "、", "！", "？", "；", "：", "）", "」", "』", "،", "؟"})
        if (line.starts_with(mark)) return true;
    return false;
}

// What is wrong with the lines a window drew, against the whole talk in its language, as pairs of
// the kind of fault and the line that shows it. Each line is a stretch of the talk as written (its
// spaces kept, none added inside a word), and the lines together are one stretch of it (nothing
// twice, nothing out of order).
std::vector<std::pair<std::string, std::string>> faultsOf(const std::vector<std::string>& lines, const std::string& talk) {
    std::vector<std::pair<std::string, std::string>> faults;
    std::string joined;
    for (const auto& line : lines) {
        if (talk.find(line) == std::string::npos) faults.emplace_back("a line not in the talk as written", line);
        if (startsWithClosingMark(line))
            faults.emplace_back("a line starts with closing punctuation", line);
        joined += line;
    }
    if (withoutSpaces(talk).find(withoutSpaces(joined)) == std::string::npos)
        faults.emplace_back("the lines are not one stretch of the talk (repeated or out of order)", joined);
    return faults;
}

// The talk as one language's audience may read it. A translation that only repeats words the
// cue before it ended with (중요합니다. after 오늘의 주제는 중요합니다.) is shown once, with that cue,
// unless the two went out in one request: each choice of such clauses gives a text the lines may be
// a stretch of. Each byte of a text's spaceless form names its clause (numbered through the talk)
// and its place in that clause's spaceless text.
struct TalkVariant {
    std::string written;
    std::string bare;
    std::vector<std::pair<std::size_t, std::size_t>> at;
};
std::vector<std::string> clausesIn(const std::vector<TalkSentence>& talk, int language) {
    std::vector<std::string> out;
    for (const auto& sentence : talk)
        for (const auto& clause : sentence) out.push_back(language < 0 ? clause.source : clause.translations[language]);
    return out;
}
std::vector<bool> mergeableClauses(const std::vector<std::string>& clauses, int language) {
    std::vector<bool> out(clauses.size(), false);
    for (std::size_t i = 1; language >= 0 && i < clauses.size(); ++i)
        out[i] = clauses[i - 1].find(clauses[i]) != std::string::npos;
    return out;
}
std::vector<TalkVariant> talkVariants(const std::vector<TalkSentence>& talk, int language) {
    const auto clauses = clausesIn(talk, language);
    const auto mergeable = mergeableClauses(clauses, language);
    std::vector<std::size_t> optional;
    for (std::size_t i = 0; i < clauses.size(); ++i)
        if (mergeable[i]) optional.push_back(i);
    std::vector<TalkVariant> out;
    for (std::size_t choice = 0; choice < (std::size_t{1} << optional.size()); ++choice) {
        TalkVariant v;
        for (std::size_t i = 0, k = 0; i < clauses.size(); ++i) {
            if (k < optional.size() && optional[k] == i && ((choice >> k++) & 1)) continue;
            if (!v.written.empty() && language >= 0) v.written += kTalkLanguages[language].joiner;
            v.written += clauses[i];
            const std::string bare = withoutSpaces(clauses[i]);
            for (std::size_t b = 0; b < bare.size(); ++b) v.at.emplace_back(i, b);
            v.bare += bare;
        }
        out.push_back(std::move(v));
    }
    return out;
}
// The faults of the lines against the text of the talk they fit best.
std::vector<std::pair<std::string, std::string>> faultsAgainst(const std::vector<std::string>& lines,
                                                               const std::vector<TalkVariant>& variants) {
    std::vector<std::pair<std::string, std::string>> best;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        auto faults = faultsOf(lines, variants[i].written);
        if (i == 0 || faults.size() < best.size()) best = std::move(faults);
        if (best.empty()) break;
    }
    return best;
}

// How the recogniser stood in delivers a talk.
enum class Recogniser {
    Realtime,            // interim text so far plus an unsure tail settling clause by clause, then the
                         // whole sentence as the final
    RealtimeWords,       // the same, settling one word more per result
    RealtimeCharacters,  // the same, settling one character more per result
    Inference,           // clause by clause, each clause its own final
};
const char* recogniserName(Recogniser r) {
    switch (r) {
        case Recogniser::Realtime: return "a realtime recogniser settling clauses";
        case Recogniser::RealtimeWords: return "a realtime recogniser settling words";
        case Recogniser::RealtimeCharacters: return "a realtime recogniser settling characters";
        case Recogniser::Inference: return "an inference recogniser finalising clauses";
    }
    return "";
}

// Whether the text is whole clauses of the talk, one after another (a request the translator can
// answer as a translator would: nothing in it cut inside a word, a number or an address).
bool wholeClausesOf(const std::vector<TalkSentence>& talk, std::string_view text) {
    while (!text.empty()) {
        std::size_t longest = 0;
        for (const auto& sentence : talk)
            for (const auto& clause : sentence)
                if (text.starts_with(clause.source)) longest = std::max(longest, clause.source.size());
        if (longest == 0) return false;
        text.remove_prefix(longest);
    }
    return true;
}

// The audience languages of a talk, as indices into kTalkLanguages.
using TalkLanguages = std::vector<int>;
// Six audience windows that lie apart on the screen beside the console, in six scripts.
const TalkLanguages& sixLanguages() {
    static const TalkLanguages six = [] {
        TalkLanguages out;
        for (const char* name : {"英语", "日语", "韩语", "泰语", "阿拉伯语", "俄语"})
            for (int i = 0; i < static_cast<int>(kTalkLanguages.size()); ++i)
                if (std::string(kTalkLanguages[i].console) == name) out.push_back(i);
        return out;
    }();
    return six;
}
// Every target language the console offers: twenty windows and the speaker's, more than a screen
// holds apart (they lie over one another; each still draws its own lines).
const TalkLanguages& everyLanguage() {
    static const TalkLanguages all = [] {
        TalkLanguages out;
        for (int i = 0; i < static_cast<int>(kTalkLanguages.size()); ++i) out.push_back(i);
        return out;
    }();
    return all;
}

class AudienceScenario : public ConsoleScenario {
protected:
    void SetUp() override {
        ConsoleScenario::SetUp();
        useShippedConfigs();
    }

    // The console with its microphone, the recogniser and the translator of the talk, all six
    // languages selected and the projection on; recognition started.
    void startTalk(const std::vector<TalkSentence>& talk, std::chrono::milliseconds perSentence,
                   Recogniser recogniser = Recogniser::Realtime, const TalkLanguages& languages = sixLanguages()) {
        m_talk = talk;
        m_languages = languages;
        m_daemon = std::make_unique<audio::testing::PrivateDaemon>((home() / "pulse").string());
        ASSERT_TRUE(m_daemon->start()) << m_daemon->log();
        m_mic = std::make_unique<audio::testing::ToneSource>("orvanta_talk_mic", 48000, 1, "Talk_Microphone");
        ASSERT_TRUE(m_mic->ok()) << m_mic->sinkModule.error() << " " << m_mic->sourceModule.error();
        std::string engine;
        nlohmann::json recogniserRow;
        if (recogniser != Recogniser::Inference) {
            const Settling settling = recogniser == Recogniser::RealtimeWords        ? Settling::Words
                                      : recogniser == Recogniser::RealtimeCharacters ? Settling::Characters
                                                                                     : Settling::Clauses;
            auto talker = std::make_shared<RealtimeTalk>(talk, perSentence, settling);
            m_spoken = [talker] { return talker->spoken(); };
            m_asr = std::make_unique<WsStandinServer>([talker](WsPeer& p) { talker->serve(p); });
            recogniserRow = qwenRealtimeProviderRow(m_asr->url("/api-ws/v1/realtime"), "qwen-talk-key");
            engine = "qwen";
            m_asrName = "Qwen3ASR";
        } else {
            auto talker = std::make_shared<InferenceTalk>(talk, perSentence);
            m_spoken = [talker] { return talker->spoken(); };
            m_asr = std::make_unique<WsStandinServer>([talker](WsPeer& p) { talker->serve(p); });
            recogniserRow = funASRProviderRow(m_asr->url("/api-ws/v1/inference"), "ds-talk-key");
            engine = "fun_asr";
            m_asrName = "FunASR";
        }
        m_chat = std::make_unique<ChatStubServer>("sk-talk-chat");
        m_chat->answerWith([talk](const nlohmann::json& body) { return answerFromTalk(talk, body); });
        // The keys and endpoints come with the login.
        account.setProviders(kOperator, nlohmann::json::array({recogniserRow, chatTranslatorProviderRow(
                                                                    m_chat->endpoint(), "sk-talk-chat", "gpt-talk")}));
        std::string targets;
        for (int l : m_languages) targets += (targets.empty() ? "" : "\n") + std::string(kTalkLanguages[l].console);
        // No window geometry saved: every subtitle window opens at its first size and place.
        writePrefs({{"ui.proj_window_visible", true},
                    {"ui.dashscope_region", "singapore"},
                    {"ui.asr_engine", engine},
                    {"ui.translator_provider", "chat_completions"},
                    {"ui.target_langs", targets},
                    {"single_window_mode_enabled", m_single}});

        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_NO_FATAL_FAILURE(login());
        KitDriver& d = driver();
        ASSERT_TRUE(d.waitFor([&] {
            if (m_single)
                return shown(kSingleTitle) &&
                       d.find(kSingleTitle, KitMatch::ID("subtitle_stream")).size() == m_languages.size() + 1;
            for (int l : windows())
                if (!shown(windowTitle(l))) return false;
            return true;
        })) << "not every subtitle window came up";
        // Placed on their first show: all on the work area, wide enough, none covering another.
        std::vector<std::string> layout;
        if (!m_single && windowsLieApart()) {
            ASSERT_TRUE(d.waitFor([&] { return (layout = layoutFaults()).empty(); })) << joinLines(layout);
        }
        const auto asrButton = KitMatch::Contains("启动").ofKind("button").inLayer("content");
        ASSERT_TRUE(settled(kMainTitle, asrButton)) << d.lastError();
        // The tone is the speaker's voice: the console streams audio while it hears it.
        m_player = audio::testing::playRaw(m_mic->sink, audio::testing::writeTone(home().string(), 440, 0.6, 120));
        ASSERT_TRUE(d.tap(kMainTitle, asrButton)) << d.lastError();
        ASSERT_TRUE(m_asr->waitForConnections(1)) << "the recognition never dialled its stand-in\n" << statusLine();
    }

    // What is wrong with where the console and the subtitle windows lie, read from the X server.
    std::vector<std::string> layoutFaults() {
        std::vector<std::string> faults;
        auto boxOf = [&](const std::string& title, const std::string& name) -> std::optional<ScreenBox> {
            auto w = x11Window(title);
            return w ? outerBox(x11().display(), *w, name) : std::nullopt;
        };
        auto console = boxOf(kMainTitle, "the console");
        if (!console) faults.push_back("the console has no window on the screen");
        std::vector<ScreenBox> windows;
        auto speaker = boxOf(kSpeakerTitle, "the speaker window");
        if (!speaker) speaker = boxOf("原文窗口", "the speaker window");
        if (speaker)
            windows.push_back(*speaker);
        else
            faults.push_back("the speaker window is not on the screen");
        for (int l : m_languages) {
            if (auto box = boxOf(windowTitle(l), "the " + languageName(l) + " window"))
                windows.push_back(*box);
            else
                faults.push_back("the " + languageName(l) + " window is not on the screen");
        }
        if (!faults.empty()) return faults;
        return firstShowFaults(*console, windows, workAreaBox(x11().display()));
    }
    static std::string joinLines(const std::vector<std::string>& lines) {
        std::string out;
        for (const auto& l : lines) out += "\n" + l;
        return out;
    }

    std::string talkIn(int language) const { return talkText(m_talk, language); }
    std::string shownIn(int language) {
        return driver().text(windowTitle(language), KitMatch::ID("subtitle_stream")).value_or("");
    }
    // One reading of the window's stream, its text and how its lines were drawn in one answer, so
    // that the seven windows are read often enough to see a sentence that stands for half a second.
    // taken: the number of the last drawn text the reader has taken from the window's stream, which
    // keeps every later one until it is taken.
    std::optional<KitWidget> readingOf(int language, std::uint64_t taken) {
        return driver().oneTaking(windowTitle(language), KitMatch::ID("subtitle_stream"), taken);
    }
    // What is wrong with how the window drew its lines, as the stream tells the driver.
    std::vector<std::pair<std::string, std::string>> drawingFaultsOf(const std::optional<KitWidget>& w, int language) {
        std::vector<std::pair<std::string, std::string>> faults;
        if (!w || !w->raw.contains("details") || !w->raw["details"].is_object()) return faults;
        const auto& lines = w->raw["details"]["lines"];
        if (!lines.is_array()) return faults;
        const bool rightToLeft = language >= 0 && std::string(kTalkLanguages[language].prompt) == "Arabic";
        for (const auto& l : lines) {
            const std::string text = l.value("text", std::string());
            if (l.value("missing_glyphs", 0) > 0) faults.emplace_back("glyphs drawn from a missing face", text);
            if (!text.empty() && l.value("align", std::string()) != (rightToLeft ? "right" : "left"))
                faults.emplace_back(rightToLeft ? "a right-to-left line not against the right edge"
                                                : "a line not against the left edge",
                                    text);
        }
        return faults;
    }

    // The last clause of the talk in the language.
    std::string lastClause(int language) const {
        const auto& c = m_talk.back().back();
        return language < 0 ? c.source : c.translations[language];
    }

    // Reads every window until each shows the end of the talk, checking every reading; the
    // faults found, one window after another. seen collects, per window, each reading's text;
    // alongside (when given) runs with every reading, for what a test checks over the talk besides.
    std::string watchUntilTheEnd(std::map<int, std::vector<std::string>>* seen = nullptr,
                                 const std::function<void()>& alongside = {}) {
        std::map<int, std::vector<std::pair<std::string, std::string>>> faults;
        std::map<int, std::string> last;
        std::map<int, std::uint64_t> drawnRead;  // per window: the number of the last drawn text taken in
        std::map<int, std::vector<TalkVariant>> variants;
        for (int l : windows()) variants[l] = talkVariants(m_talk, l);
        auto fault = [&](int l, std::string kind, std::string line) {
            // The first reading of each kind of fault is enough to tell it.
            if (std::none_of(faults[l].begin(), faults[l].end(), [&](const auto& g) { return g.first == kind; }))
                faults[l].emplace_back(std::move(kind), std::move(line));
        };
        // What stands on the screen stands still: a window that has drawn some lines draws as many
        // or more from then on (its cues only grow), and the speaker line's end never goes back
        // in the talk (a commit only moves text from the live tail into the committed part).
        std::map<int, std::size_t> mostLines;
        std::map<int, std::string> previous;
        std::size_t speakerFrom = 0, speakerEnd = 0;
        const std::string spoken = withoutSpaces(talkIn(-1));
        auto standsStill = [&](int l, const std::string& text) {
            const auto lines = linesOf(text);
            if (lines.size() < mostLines[l])
                fault(l, "the window drew fewer lines than it had shown", previous[l] + " -> " + text);
            mostLines[l] = std::max(mostLines[l], lines.size());
            if (l < 0) {
                const std::string bare = withoutSpaces(text);
                std::size_t at = spoken.find(bare, speakerFrom);
                if (at == std::string::npos) at = spoken.find(bare);
                if (!bare.empty() && at != std::string::npos) {
                    if (at + bare.size() < speakerEnd)
                        fault(l, "the speaker line lost characters it showed", previous[l] + " -> " + text);
                    speakerFrom = at;
                    speakerEnd = std::max(speakerEnd, at + bare.size());
                } else if (bare.empty() && speakerEnd > 0) {
                    fault(l, "the speaker line lost characters it showed", previous[l] + " -> (nothing)");
                }
            }
            previous[l] = text;
        };
        auto see = [&](int l, const std::string& shown) {
            standsStill(l, shown);
            if (!seen) return;
            std::string joined;
            for (const auto& line : linesOf(shown)) joined += line + "\n";
            if ((*seen)[l].empty() || (*seen)[l].back() != joined) (*seen)[l].push_back(joined);
        };
        // Every text the window drew since the last reading, from the stream's own record of
        // them, so that a reader slowed on a loaded machine misses none that stood in between.
        auto seeDrawn = [&](int l, const std::optional<KitWidget>& reading) {
            if (!reading || !reading->raw.contains("details") || !reading->raw["details"].is_object()) return false;
            const auto& drawn = reading->raw["details"].value("drawn", nlohmann::json());
            if (!drawn.is_object() || !drawn.contains("texts") || !drawn["texts"].is_array()) return false;
            const auto& texts = drawn["texts"];
            const std::uint64_t lastNumber = drawn.value("last", std::uint64_t{0});
            const std::uint64_t first = lastNumber + 1 - texts.size();
            // Texts drawn since the last reading that the record no longer holds.
            if (first > drawnRead[l] + 1) {
                m_unread[l] += first - drawnRead[l] - 1;
                fault(l, "drawn texts the reader missed",
                      std::to_string(first - drawnRead[l] - 1) + " before «" + texts[0].get<std::string>() + "»");
            }
            for (std::size_t i = 0; i < texts.size(); ++i)
                if (first + i > drawnRead[l] && texts[i].is_string()) see(l, texts[i].get<std::string>());
            drawnRead[l] = lastNumber;
            return true;
        };
        auto readAll = [&] {
            if (alongside) alongside();
            bool ended = true;
            for (int l : windows()) {
                const auto reading = readingOf(l, drawnRead[l]);
                const std::string shown = reading ? reading->text : std::string();
                const auto lines = linesOf(shown);
                for (const auto& [kind, line] : faultsAgainst(lines, variants[l])) fault(l, kind, line);
                // How each line was drawn: no glyph from a missing face; Arabic against the right edge.
                for (const auto& [kind, line] : drawingFaultsOf(reading, l)) fault(l, kind, line);
                last[l] = shown;
                std::string joined;
                for (const auto& line : lines) joined += line + "\n";
                if (!seeDrawn(l, reading)) see(l, shown);
                // The last clause whole at the end, or, in a window too small for it, its end.
                const std::string drawn = withoutSpaces(joined), last = withoutSpaces(lastClause(l));
                ended = ended && m_spoken() && !drawn.empty() && (drawn.ends_with(last) || last.ends_with(drawn));
            }
            return ended;
        };
        const bool ended = driver().waitFor(readAll);
        std::string out;
        if (!ended) {
            out += "\nthe talk's end never stood in every window; what they drew last:";
            for (const auto& [l, text] : last) out += "\n" + languageName(l) + ":\n" + text;
        }
        for (const auto& [l, f] : faults)
            for (const auto& [kind, line] : f) out += "\n" + languageName(l) + " window: " + kind + ": «" + line + "»";
        return out;
    }

    // The requests the translator received that are not whole clauses of the talk: each one
    // holds the source as spoken, cut only where a clause ends.
    std::vector<std::string> requestsCutInside() const {
        std::vector<std::string> out;
        constexpr std::string_view kMarker = "待翻译文本：\n";
        for (const auto& body : m_chat->bodies()) {
            if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array() ||
                body["messages"].size() < 2 || !body["messages"][1].is_object())
                continue;
            std::string text = body["messages"][1].value("content", std::string());
            if (auto at = text.find(kMarker); at != std::string::npos) text = text.substr(at + kMarker.size());
            if (!wholeClausesOf(m_talk, text) && std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
        }
        return out;
    }

    // The clauses of the talk (1-based sentence, clause) that no reading of the window showed
    // whole: each reading is one stretch of the talk (checked while reading), so where it stood
    // in the talk marks what was on the screen; a clause counts as shown when all of it was, in
    // one reading or spread over several (a clause broken over the lines of a small window). A
    // clause the audience sees merged into the one before it need not be shown on its own.
    // firstOnly: only the first clause of each sentence.
    std::vector<std::string> unshownClauses(const std::vector<std::string>& readings, int l, bool firstOnly) const {
        const auto variants = talkVariants(m_talk, l);
        const auto clauses = clausesIn(m_talk, l);
        const auto mergeable = mergeableClauses(clauses, l);
        std::vector<std::vector<bool>> drawn;
        for (const auto& c : clauses) drawn.emplace_back(withoutSpaces(c).size(), false);
        std::size_t from = 0;  // the clause where the last reading began
        for (const auto& reading : readings) {
            const std::string r = withoutSpaces(reading);
            if (r.empty()) continue;
            for (const auto& v : variants) {
                std::size_t start = 0;
                while (start < v.at.size() && v.at[start].first < from) ++start;
                std::size_t at = v.bare.find(r, start);
                if (at == std::string::npos) at = v.bare.find(r);
                if (at == std::string::npos) continue;
                for (std::size_t b = at; b < at + r.size(); ++b) drawn[v.at[b].first][v.at[b].second] = true;
                from = v.at[at].first;
                break;
            }
        }
        std::vector<std::string> missing;
        for (std::size_t i = 0, n = 0; i < m_talk.size(); ++i) {
            for (std::size_t j = 0; j < m_talk[i].size(); ++j, ++n) {
                if ((firstOnly && j > 0) || mergeable[n]) continue;
                if (!std::all_of(drawn[n].begin(), drawn[n].end(), [](bool b) { return b; }))
                    missing.push_back(std::to_string(i + 1) + "." + std::to_string(j + 1));
            }
        }
        return missing;
    }

    // The speaker window (-1) and the window of every language of the talk.
    std::vector<int> windows() const {
        std::vector<int> out{-1};
        out.insert(out.end(), m_languages.begin(), m_languages.end());
        return out;
    }
    // Six windows lie apart beside the console on the test screen; twenty do not.
    bool windowsLieApart() const { return m_languages.size() <= sixLanguages().size(); }

    static constexpr const char* kSingleTitle = "单窗口投屏";

    // What is wrong with the single window's rows in one reading: a line whose painted pixels
    // reach out of its row (the window's rows cut it) or out of the window.
    std::vector<std::string> singleWindowGlyphFaults(int& inked) {
        std::vector<std::string> faults;
        const auto window = driver().window(kSingleTitle);
        for (const auto& row : driver().find(kSingleTitle, KitMatch::ID("subtitle_stream"))) {
            if (!row.rect || !row.raw.contains("details") || !row.raw["details"].is_object()) continue;
            const auto& lines = row.raw["details"].value("lines", nlohmann::json::array());
            for (const auto& line : lines) {
                if (!line.is_object() || !line.contains("ink")) continue;
                const auto& ink = line["ink"];
                ++inked;
                const double x = row.rect->x + ink.value("x", 0.0), y = row.rect->y + ink.value("y", 0.0);
                const double right = x + ink.value("width", 0.0), bottom = y + ink.value("height", 0.0);
                auto outside = [&](const KitRect& r) {
                    return x < r.x || y < r.y || right > r.x + r.width || bottom > r.y + r.height;
                };
                const std::string text = line.value("text", std::string());
                if (outside(*row.rect))
                    faults.push_back("«" + text + "» reaches out of its row (ink " + std::to_string(int(x)) + "," +
                                     std::to_string(int(y)) + " to " + std::to_string(int(right)) + "," +
                                     std::to_string(int(bottom)) + ", row " + std::to_string(int(row.rect->y)) + " to " +
                                     std::to_string(int(row.rect->y + row.rect->height)) + ")");
                else if (window && window->rect && outside(*window->rect))
                    faults.push_back("«" + text + "» reaches out of the window");
            }
        }
        return faults;
    }

    // A talk shown in the single window: every reading until each row shows the talk's end, no
    // glyph out of its row.
    void singleWindowTalk(const TalkLanguages& languages) {
        m_single = true;
        std::vector<TalkSentence> talk = talkSentences();
        talk.resize(3);
        ASSERT_NO_FATAL_FAILURE(startTalk(talk, 1600ms, Recogniser::Realtime, languages));
        std::vector<std::string> faults;
        int inked = 0;  // lines whose painted pixels were read
        auto note = [&](const std::vector<std::string>& found) {
            for (const auto& f : found)
                if (std::find(faults.begin(), faults.end(), f) == faults.end()) faults.push_back(f);
        };
        const bool ended = driver().waitFor([&] {
            note(singleWindowGlyphFaults(inked));
            if (!m_spoken()) return false;
            const auto rows = driver().find(kSingleTitle, KitMatch::ID("subtitle_stream"));
            for (int l : windows()) {
                const std::string last = withoutSpaces(lastClause(l));
                const bool there = std::any_of(rows.begin(), rows.end(), [&](const KitWidget& r) {
                    const std::string drawn = withoutSpaces(r.text);
                    return !drawn.empty() && (drawn.ends_with(last) || last.ends_with(drawn));
                });
                if (!there) return false;
            }
            return true;
        });
        EXPECT_TRUE(ended) << "the talk's end never stood in every row of the single window";
        // Seven rows or more of three lines each fit neither screen: they show fewer lines, and
        // the window has grown wider than its first 640 px to show more of each, inside the work
        // area's width.
        const ScreenBox area = workAreaBox(x11().display());
        std::optional<ScreenBox> single;
        EXPECT_TRUE(driver().waitFor([&] {
            auto w = x11Window(kSingleTitle);
            single = w ? outerBox(x11().display(), *w, "the single window") : std::nullopt;
            return single && single->width > 640 && single->x >= area.x && single->right() <= area.right();
        })) << (single ? "the single window stands at x=" + std::to_string(single->x) + ", " +
                             std::to_string(single->width) + " px wide, in a work area of " +
                             std::to_string(area.width) + " px from x=" + std::to_string(area.x)
                       : std::string("the single window is not on the screen"));
        EXPECT_GT(inked, 0) << "no line of the single window told where its glyphs are painted";
        EXPECT_TRUE(faults.empty()) << joinLines(faults);
        closeConsole();
    }

    bool m_single = false;
    std::vector<TalkSentence> m_talk;
    TalkLanguages m_languages;
    std::string m_asrName;  // as the recognition button names the engine
    std::map<int, std::uint64_t> m_unread;  // per window: drawn texts its record dropped before a reading
    SoundVariablesRestored m_soundVariables;
    std::unique_ptr<audio::testing::PrivateDaemon> m_daemon;
    std::unique_ptr<audio::testing::ToneSource> m_mic;
    std::function<bool()> m_spoken;
    std::unique_ptr<WsStandinServer> m_asr;
    std::unique_ptr<ChatStubServer> m_chat;
    audio::testing::ChildProcess m_player;

    // A talk at a speaker's pace, in every language the console offers: every window shows each
    // clause of the talk once, in order, in its language's spacing, and every line of a window in
    // its paragraph's direction; the translator receives only whole clauses; the lines of every
    // window fill its three lines, and the windows still lie apart when the talk is over.
    void talkAtASpeakersPace(Recogniser recogniser, const TalkLanguages& languages,
                             const std::vector<TalkSentence>& talk = talkSentences()) {
        SCOPED_TRACE(recogniserName(recogniser));
        ASSERT_NO_FATAL_FAILURE(startTalk(talk, 1600ms, recogniser, languages));
        std::map<int, std::vector<std::string>> seen;
        const std::string faults = watchUntilTheEnd(&seen);
        EXPECT_TRUE(faults.empty()) << faults;
        for (int l : windows()) {
            const auto missing = unshownClauses(seen[l], l, false);
            EXPECT_TRUE(missing.empty()) << languageName(l) << " window never showed clauses " << core::join(missing, " ");
        }
        if (windowsLieApart()) { EXPECT_TRUE(layoutFaults().empty()) << joinLines(layoutFaults()); }
        // Every window's last lines: its three lines full, or the whole talk in a window that
        // holds it.
        for (int l : windows()) {
            const auto lines = linesOf(shownIn(l));
            std::string drawn;
            for (const auto& line : lines) drawn += line;
            const auto variants = talkVariants(m_talk, l);
            const bool whole = std::any_of(variants.begin(), variants.end(),
                                           [&](const TalkVariant& v) { return v.bare == withoutSpaces(drawn); });
            EXPECT_TRUE(lines.size() == 3u || whole) << languageName(l) << " window drew:\n" << shownIn(l);
        }
        EXPECT_TRUE(m_chat->problems().empty()) << m_chat->problems().front();
        const auto cut = requestsCutInside();
        EXPECT_TRUE(cut.empty()) << "requests not made of whole clauses:" << joinLines(cut);
        ASSERT_NO_FATAL_FAILURE(stopAfterTheTalk());
        closeConsole();
    }

    // The operator stops recognition once the talk is over: the stop sends for translation only
    // what no request carried, so no clause reaches the translator twice in any language.
    void stopAfterTheTalk() {
        KitDriver& d = driver();
        ASSERT_TRUE(tapButton("停止" + m_asrName)) << d.lastError();
        // The stop has run whole (its own dispatch included) once the button offers the start.
        ASSERT_TRUE(d.waitFor([&] { return button("启动" + m_asrName).has_value(); }))
            << "the stop never ended\n" << statusLine();
        // Every request the console started by then has reached the translator, one per language.
        auto started = [&] {
            const std::string text = log();
            std::size_t n = 0;
            for (std::size_t at = text.find("[翻译请求] 发送请求"); at != std::string::npos;
                 at = text.find("[翻译请求] 发送请求", at + 1))
                ++n;
            return n;
        };
        ASSERT_TRUE(d.waitFor([&] { return m_chat->bodies().size() >= started() * m_languages.size(); }))
            << m_chat->bodies().size() << " requests for " << started() << " started";
        const auto twice = clausesSentTwice();
        EXPECT_TRUE(twice.empty()) << "clauses sent for translation more than once:" << joinLines(twice);
    }

    static std::string promptLanguage(const std::string& system) {
        constexpr std::string_view kInto = "翻译为 ";
        const auto at = system.find(kInto);
        if (at == std::string::npos) return "?";
        const auto from = at + kInto.size();
        return system.substr(from, system.find("。", from) - from);
    }
    // The clauses of the talk that the translator received more often, in one language, than the
    // talk says them, each with the language.
    std::vector<std::string> clausesSentTwice() const {
        std::map<std::string, int> inTalk;
        for (const auto& sentence : m_talk)
            for (const auto& clause : sentence) ++inTalk[clause.source];
        std::map<std::pair<std::string, std::string>, int> sent;  // (prompt, clause) -> requests
        constexpr std::string_view kMarker = "待翻译文本：\n";
        for (const auto& body : m_chat->bodies()) {
            if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array() ||
                body["messages"].size() < 2 || !body["messages"][0].is_object() || !body["messages"][1].is_object())
                continue;
            const std::string system = body["messages"][0].value("content", std::string());
            std::string text = body["messages"][1].value("content", std::string());
            if (auto at = text.find(kMarker); at != std::string::npos) text = text.substr(at + kMarker.size());
            // The request's clauses as the translator reads them: the longest one at each place.
            for (std::string_view rest = text; !rest.empty();) {
                std::size_t longest = 0;
                for (const auto& [source, n] : inTalk)
                    if (rest.starts_with(source)) longest = std::max(longest, source.size());
                if (longest == 0) break;
                ++sent[{system, std::string(rest.substr(0, longest))}];
                rest.remove_prefix(longest);
            }
        }
        std::vector<std::string> out;
        for (const auto& [key, n] : sent)
            if (n > inTalk[key.second]) out.push_back(key.second + " ×" + std::to_string(n) + " into " + promptLanguage(key.first));
        return out;
    }

    // A fast speaker, a sentence every 0.48 s: no sentence is skipped in any window, none is shown
    // twice, the translator receives only whole clauses, and when the talk is over every window
    // soon shows its last sentence whole. Six windows, so that each is wide enough to hold a
    // sentence's clauses while the next answer comes (twenty on one screen are so narrow that a
    // batch of clauses fills their three lines at once, and the reader would have to catch a
    // clause in the moment between two answers).
    void talkAtAFastPace(Recogniser recogniser, std::size_t sentences, const TalkLanguages& languages) {
        SCOPED_TRACE(recogniserName(recogniser));
        ASSERT_NO_FATAL_FAILURE(startTalk(numberedTalk(sentences), 480ms, recogniser, languages));
        std::map<int, std::vector<std::string>> seen;
        const std::string faults = watchUntilTheEnd(&seen);
        EXPECT_TRUE(faults.empty()) << faults;
        for (int l : windows()) {
            const auto missing = unshownClauses(seen[l], l, true);
            EXPECT_TRUE(missing.empty()) << languageName(l) << " window never showed the first clauses of sentences "
                                         << core::join(missing, " ") << " (" << m_unread[l]
                                         << " drawn texts went unread)";
        }
        EXPECT_TRUE(m_chat->problems().empty()) << m_chat->problems().front();
        const auto cut = requestsCutInside();
        EXPECT_TRUE(cut.empty()) << "requests not made of whole clauses:" << joinLines(cut);
        closeConsole();
    }
};

// The recogniser confirms each sentence clause by clause under an unsure tail, then finalises the
// whole sentence.
TEST_F(AudienceScenario, EachSentenceOnceWithItsSpacesInEveryWindow) {
    talkAtASpeakersPace(Recogniser::Realtime, sixLanguages());
}

// The recogniser settles its text a word at a time, and the console commits what settled every
// 150 ms: every word reaches every audience whole, once.
TEST_F(AudienceScenario, WordsSettledOneByOneReachEveryWindowWholeAndOnce) {
    talkAtASpeakersPace(Recogniser::RealtimeWords, everyLanguage());
}

// The recogniser settles its text a character at a time, as a streaming recogniser does: pieces
// of one character and pieces cut inside a word, a number or an address wait for what completes
// them, and the speaker window never shows a space inside a word.
TEST_F(AudienceScenario, CharactersSettledOneByOneReachEveryWindowWholeAndOnce) {
    talkAtASpeakersPace(Recogniser::RealtimeCharacters, everyLanguage());
}

// A fresh console in its default display mode (follow-read) and a talk of short clauses, some of
// which Korean, Japanese and Thai translate into words their cue before already ended with: those
// windows keep every line they showed, as English, Russian and Arabic do.
TEST_F(AudienceScenario, ShortClausesKeepEveryWindowsLinesInTheDefaultMode) {
    talkAtASpeakersPace(Recogniser::Realtime, sixLanguages(), shortClauseTalk());
}

// The recogniser finalises each clause as a sentence of its own.
TEST_F(AudienceScenario, EachClauseFinalisedOnItsOwnReachesEveryWindowOnce) {
    talkAtASpeakersPace(Recogniser::Inference, sixLanguages());
}

// Logging out through the account pop-up after a talk: recognition ends (the recogniser's session
// closes), the translation languages are deselected so their windows go, and the speaker window
// stays with the talk's last sentence, as the logout leaves it.
TEST_F(AudienceScenario, AfterTheLogoutRecognitionHasEndedAndOnlyTheSpeakerWindowStays) {
    std::vector<TalkSentence> talk = talkSentences();
    talk.resize(2);
    ASSERT_NO_FATAL_FAILURE(startTalk(talk, 1600ms));
    const std::string faults = watchUntilTheEnd();
    ASSERT_TRUE(faults.empty()) << faults;

    KitDriver& d = driver();
    ASSERT_TRUE(d.tap(kMainTitle, KitMatch::Text("账户").ofKind("button").inLayer("content"))) << d.lastError();
    ASSERT_TRUE(d.tap(kMainTitle, KitMatch::Text("退出登录").ofKind("button").inLayer("popup"))) << d.lastError();
    ASSERT_TRUE(d.waitFor([&] { return d.window(kMainTitle)->hasLayer("overlay"); })) << "no overlay after the logout";
    EXPECT_TRUE(m_asr->waitForScriptEnd(0)) << "the recogniser's session stayed open after the logout";
    for (int l : sixLanguages())
        EXPECT_TRUE(waitShown(windowTitle(l), false)) << languageName(l) << " window stayed after the logout";
    // The speaker window's title follows the selection: it is the plain one with none selected.
    const std::string speaker = shown(kSpeakerTitle) ? kSpeakerTitle : "原文窗口";
    EXPECT_TRUE(speakerShown()) << "the speaker window went with the logout";
    ASSERT_TRUE(d.sync(speaker)) << d.lastError();
    // The last sentence stays: whole, or its end in a window too small for it.
    const std::string last = withoutSpaces(d.text(speaker, KitMatch::ID("subtitle_stream")).value_or(""));
    const std::string clause = withoutSpaces(lastClause(-1));
    EXPECT_TRUE(!last.empty() && (last.ends_with(clause) || clause.ends_with(last))) << last;
    closeConsole();
}

// The operator brings a subtitle window above the console (as a task bar does): it stays there
// while the translations of a talk arrive and every window's options are applied again; only the
// always-on-top switch sends the windows to the bottom.
TEST_F(AudienceScenario, AWindowRaisedAboveTheConsoleStaysAboveItThroughTheTalk) {
    std::vector<TalkSentence> talk = talkSentences();
    talk.resize(3);
    ASSERT_NO_FATAL_FAILURE(startTalk(talk, 1600ms));
    X11Driver& x = x11();
    const int raised = sixLanguages().front();
    const auto window = x11Window(windowTitle(raised));
    const auto console = x11MainWindow();
    ASSERT_TRUE(window && console);
    x.activate(*window);
    ASSERT_TRUE(driver().waitFor([&] { return x.stackedAbove(*window, *console) == true; }))
        << "the window manager did not raise the " << languageName(raised) << " window";
    // Through the talk, every reading: still above.
    bool lowered = false;
    const std::string faults =
        watchUntilTheEnd(nullptr, [&] { lowered = lowered || x.stackedAbove(*window, *console) != true; });
    EXPECT_FALSE(lowered) << "the " << languageName(raised) << " window went under the console during the talk";
    EXPECT_TRUE(faults.empty()) << faults;
    EXPECT_EQ(x.stackedAbove(*window, *console), true)
        << "the " << languageName(raised) << " window is under the console after the talk";
    // The operator switches always-on-top on and off again: the windows leave the top for the
    // bottom, under the console.
    KitDriver& d = driver();
    for (const auto& [label, next] : {std::pair{"窗口置顶：关闭", "窗口置顶：开启"}, std::pair{"窗口置顶：开启", "窗口置顶：关闭"}}) {
        ASSERT_TRUE(tapButton(label)) << d.lastError();
        ASSERT_TRUE(d.waitFor([&] { return button(next).has_value(); })) << "the switch never read " << next;
    }
    EXPECT_TRUE(d.waitFor([&] { return x.stackedAbove(*window, *console) == false; }))
        << "switched off always-on-top, the " << languageName(raised) << " window stayed above the console";
    closeConsole();
}

// The single window during a talk, in six and in ten languages: its rows hold every glyph they
// draw (descenders and marks above and below, the first and last letter of a line), and the
// window grows wider for rows cut to fewer lines, on the large screen and on the small one
// (console_small_screen_single_window_test).
TEST_F(AudienceScenario, TheSingleWindowsRowsHoldEveryGlyphInSixLanguages) { singleWindowTalk(sixLanguages()); }

TEST_F(AudienceScenario, TheSingleWindowsRowsHoldEveryGlyphInTenLanguages) {
    TalkLanguages ten(everyLanguage().begin(), everyLanguage().begin() + 10);
    singleWindowTalk(ten);
}

TEST_F(AudienceScenario, AFastSpeakersSentencesAreAllShown) {
    talkAtAFastPace(Recogniser::Realtime, 40, sixLanguages());
}

TEST_F(AudienceScenario, AFastSpeakersSentencesSettledWordByWordAreAllShownOnce) {
    talkAtAFastPace(Recogniser::RealtimeWords, 30, sixLanguages());
}

// The recogniser commits the first character or two of a sentence and finalises the whole of it
// right after: the sentence is shown and translated once, not its start and then all of it.
TEST_F(AudienceScenario, AFastSpeakersSentencesSettledCharacterByCharacterAreAllShownOnce) {
    talkAtAFastPace(Recogniser::RealtimeCharacters, 30, sixLanguages());
}

TEST_F(AudienceScenario, AFastSpeakersClausesFinalisedOneByOneAreAllShownOnce) {
    talkAtAFastPace(Recogniser::Inference, 30, sixLanguages());
}

}  // namespace
}  // namespace orvanta::testing
