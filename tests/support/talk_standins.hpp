#pragma once
// Stand-ins that hold a talk with the console: a realtime recogniser that speaks a talk script in
// the text-so-far-plus-unsure-tail convention (each interim result carries the settled text of the
// sentence and an unsure tail, the final the whole sentence), settling clause by clause, word by
// word or character by character as a named option; an inference recogniser that finalises clause
// by clause; and a chat translator that answers each request with the script's translations of
// the clauses the request carries. Each speaks its service's wire contract
// (qwen_realtime_service.hpp, dashscope_inference_service.hpp, chat_stub_server.hpp); the script
// only decides what is heard when.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/chat_stub_server.hpp"
#include "support/dashscope_inference_service.hpp"
#include "support/qwen_realtime_service.hpp"
#include "support/sound_variables.hpp"
#include "support/talk_script.hpp"
#include "support/ws_standin_server.hpp"

namespace orvanta::testing {

// The first half of a text's runes.
inline std::string firstHalf(const std::string& s) {
    std::size_t runes = 0;
    for (unsigned char c : s) runes += (c & 0xC0) != 0x80;
    std::size_t keep = (runes + 1) / 2, seen = 0, i = 0;
    for (; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && seen++ == keep) break;
    }
    return s.substr(0, i);
}

// How the realtime recogniser stood in settles the text of a sentence, each interim result
// carrying the settled text so far and an unsure tail, the final the whole sentence.
enum class Settling {
    Clauses,     // (settled "", unsure half of c1), (c1, half of c2), (c1 c2, "")
    Words,       // one more word of the sentence settled per result, the rest of its clause unsure
    Characters,  // one more character per result, as a streaming recogniser settles its text
};

// The realtime recogniser's events for a talk, each due a moment after the talk began; a
// sentence's results are spread evenly over its time, the final follows the last of them.
class RealtimeTalk {
public:
    RealtimeTalk(const std::vector<TalkSentence>& talk, std::chrono::milliseconds perSentence,
                 Settling settling = Settling::Clauses) {
        auto at = std::chrono::milliseconds(0);
        for (const auto& sentence : talk) {
            std::vector<std::pair<std::string, std::string>> results;  // (settled, stash)
            std::string settled;
            if (settling == Settling::Clauses) {
                for (const auto& clause : sentence) {
                    results.emplace_back(settled, halfOf(clause.source));
                    settled += clause.source;
                }
            } else {
                for (const auto& clause : sentence) {
                    std::vector<std::string> units = settling == Settling::Words ? wordsOf(clause) : runesOf(clause.source);
                    std::string inClause;
                    for (const auto& unit : units) {
                        inClause += unit;
                        results.emplace_back(settled + inClause, clause.source.substr(inClause.size()));
                    }
                    settled += clause.source;
                }
            }
            results.emplace_back(settled, "");
            const auto step = perSentence / static_cast<int>(results.size() + 1);
            for (const auto& [text, stash] : results) {
                add(at, interim(text, stash));
                at += step;
            }
            add(at, qwen_realtime::transcriptionCompleted(settled));
            at += perSentence - step * static_cast<int>(results.size());
        }
    }

    // A named option: once the talk has been spoken, it begins again after this pause, for as
    // long as the session lasts (a demonstration left running). Without it the talk is spoken once.
    void repeatAfter(std::chrono::milliseconds pause) {
        std::lock_guard lock(m_mu);
        m_repeatAfter = pause;
    }

    // The stand-in's session: the talk begins with the first audio frame; with every frame the
    // events that fell due go out.
    void serve(WsPeer& p) {
        std::optional<std::chrono::steady_clock::time_point> began;
        qwen_realtime::serve(p, [&](const std::string&) {
            const auto now = std::chrono::steady_clock::now();
            if (!began) began = now;
            std::vector<std::string> due;
            std::lock_guard lock(m_mu);
            if (m_repeatAfter && !m_events.empty() && m_next == m_events.size() &&
                *began + m_events.back().first + *m_repeatAfter <= now) {
                began = now;
                m_next = 0;
            }
            while (m_next < m_events.size() && *began + m_events[m_next].first <= now)
                due.push_back(m_events[m_next++].second);
            return due;
        });
    }
    bool spoken() const {
        std::lock_guard lock(m_mu);
        return m_next == m_events.size();
    }

private:
    static std::string interim(const std::string& text, const std::string& stash) {
        return qwen_realtime::transcriptionText(text, stash);
    }
    static std::string halfOf(const std::string& s) { return firstHalf(s); }
    static std::vector<std::string> wordsOf(const TalkClause& c) {
        return c.words.empty() ? std::vector<std::string>{c.source} : c.words;
    }
    static std::vector<std::string> runesOf(const std::string& s) {
        std::vector<std::string> out;
        for (unsigned char ch : s) {
            if ((ch & 0xC0) != 0x80 || out.empty()) out.emplace_back();
            out.back() += static_cast<char>(ch);
        }
        return out;
    }
    void add(std::chrono::milliseconds at, std::string event) { m_events.emplace_back(at, std::move(event)); }

    mutable std::mutex m_mu;
    std::vector<std::pair<std::chrono::milliseconds, std::string>> m_events;
    std::size_t m_next = 0;
    std::optional<std::chrono::milliseconds> m_repeatAfter;
};

// The inference recogniser's events for a talk: it finalises clause by clause. Each clause goes out
// as an interim of its first half and then as its own final sentence (sentence_end), with a
// sentence id of its own; the talk begins with the first audio frame after the task started.
class InferenceTalk {
public:
    InferenceTalk(const std::vector<TalkSentence>& talk, std::chrono::milliseconds perSentence) {
        auto at = std::chrono::milliseconds(0);
        std::int64_t id = 0;
        for (const auto& sentence : talk) {
            const auto step = perSentence / static_cast<int>(2 * sentence.size());
            for (const auto& clause : sentence) {
                ++id;
                m_events.push_back({at, id, firstHalf(clause.source), false});
                at += step;
                m_events.push_back({at, id, clause.source, true});
                at += step;
            }
        }
    }

    void serve(WsPeer& p) {
        std::optional<std::chrono::steady_clock::time_point> began;
        dashscope_inference::serve(p, [&](const std::string&) {
            const auto now = std::chrono::steady_clock::now();
            if (!began) began = now;
            std::vector<dashscope_inference::Sentence> due;
            std::lock_guard lock(m_mu);
            while (m_next < m_events.size() && *began + m_events[m_next].at <= now) {
                const Event& e = m_events[m_next++];
                due.push_back({e.text, e.end, e.id});
            }
            return due;
        });
    }
    bool spoken() const {
        std::lock_guard lock(m_mu);
        return m_next == m_events.size();
    }

private:
    struct Event {
        std::chrono::milliseconds at;
        std::int64_t id;
        std::string text;
        bool end;
    };
    mutable std::mutex m_mu;
    std::vector<Event> m_events;
    std::size_t m_next = 0;
};

// The chat translator's answer: the language the system prompt names, and for the text to
// translate (after the context block, when there is one) the translations of the talk's clauses
// it carries, in order, joined as the language joins clauses.
inline ChatReply answerFromTalk(const std::vector<TalkSentence>& talk, const nlohmann::json& body) {
    auto message = [&](std::size_t i) {
        const nlohmann::json* m = body.is_object() && body.contains("messages") ? &body["messages"] : nullptr;
        if (!m || !m->is_array() || m->size() <= i || !(*m)[i].is_object()) return std::string();
        return (*m)[i].value("content", std::string());
    };
    const std::string system = message(0);
    int language = -1;
    for (std::size_t i = 0; i < kTalkLanguages.size(); ++i)
        if (system.find(std::string("翻译为 ") + kTalkLanguages[i].prompt + "。") != std::string::npos)
            language = static_cast<int>(i);
    if (language < 0) return ChatReply::plain(400, "no known target language in the prompt");
    std::string text = message(1);
    constexpr std::string_view kMarker = "待翻译文本：\n";
    if (auto at = text.find(kMarker); at != std::string::npos) text = text.substr(at + kMarker.size());
    std::string answer;
    for (std::size_t from = 0;;) {
        // The clause that starts first from here on (the longest of those that start there).
        const TalkClause* next = nullptr;
        std::size_t nextAt = std::string::npos;
        for (const auto& sentence : talk) {
            for (const auto& clause : sentence) {
                auto at = text.find(clause.source, from);
                if (at == std::string::npos) continue;
                if (at < nextAt || (at == nextAt && clause.source.size() > next->source.size())) {
                    next = &clause;
                    nextAt = at;
                }
            }
        }
        if (!next) break;
        from = nextAt + next->source.size();
        if (!answer.empty()) answer += kTalkLanguages[language].joiner;
        answer += next->translations[language];
    }
    if (answer.empty()) return ChatReply::plain(400, "no clause of the talk in: " + text);
    return ChatReply::sse({chatDelta(answer), "data: [DONE]\n\n"});
}

}  // namespace orvanta::testing
