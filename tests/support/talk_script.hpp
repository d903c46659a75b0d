#pragma once
// A short talk in Chinese as a recogniser hears it, clause by clause, with what a translator
// answers for each clause in six languages: real sentences with spaces, commas and full stops.
#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace orvanta::testing {

// The audience languages of the talk, in the console's names, the names a chat prompt gives them
// and how two of their clauses meet in running text.
struct TalkLanguage {
    const char* console;  // "英语"
    const char* prompt;   // "English"
    const char* joiner;   // between two clauses
};
inline constexpr std::array<TalkLanguage, 6> kTalkLanguages{{
    {"英语", "English", " "},
    {"日语", "Japanese", ""},
    {"韩语", "Korean", " "},
    {"泰语", "Thai", " "},
    {"阿拉伯语", "Arabic", " "},
    {"俄语", "Russian", " "},
}};

struct TalkClause {
    std::string source;
    std::array<std::string, kTalkLanguages.size()> translations;  // in kTalkLanguages' order
};
using TalkSentence = std::vector<TalkClause>;

inline std::vector<TalkSentence> talkSentences() {
    return {
        {{"大家好，",
          {"Hello everyone,", "皆様、こんにちは。", "여러분, 안녕하세요.", "สวัสดีทุกท่าน", "مرحباً بالجميع،",
           "Здравствуйте, дорогие гости,"}},
         {"欢迎来到今天的发布会。",
          {"welcome to today's launch event.", "本日の発表会へようこそ。", "오늘 발표회에 오신 것을 환영합니다.",
           "ยินดีต้อนรับสู่งานเปิดตัวในวันนี้", "أهلاً بكم في حفل الإطلاق اليوم.",
           "добро пожаловать на сегодняшнюю презентацию."}}},
        {{"今天我想和大家分享，",
          {"Today I would like to share with you", "本日は皆様に、", "오늘은 여러분께", "วันนี้ผมอยากจะแบ่งปัน",
           "أود اليوم أن أشارككم", "Сегодня я хочу рассказать вам"}},
         {"我们在推理优化方面的工作。",
          {"our work on inference optimization.", "推論最適化に関する私たちの取り組みをご紹介します。",
           "추론 최적화에 관한 저희의 작업을 소개하겠습니다.", "งานของเราด้านการเพิ่มประสิทธิภาพ Inference",
           "عملنا في تحسين الاستدلال.", "о нашей работе по оптимизации вывода."}}},
        {{"首先，", {"First,", "まず、", "먼저,", "ก่อนอื่น", "أولاً،", "Во-первых,"}},
         {"请看这张图。",
          {"please look at this chart.", "こちらの図をご覧ください。", "이 그림을 봐 주십시오.", "โปรดดูแผนภาพนี้",
           "يرجى النظر إلى هذا الرسم.", "посмотрите, пожалуйста, на этот график."}}},
        {{"延迟降低了一半，",
          {"Latency fell by half,", "レイテンシは半分になり、", "지연 시간은 절반으로 줄었고,",
           "ความหน่วงลดลงครึ่งหนึ่ง", "انخفض زمن الاستجابة إلى النصف،", "Задержка снизилась вдвое,"}},
         {"吞吐量提高了三倍。",
          {"and throughput tripled.", "スループットは三倍になりました。", "처리량은 세 배로 늘었습니다.",
           "และปริมาณงานเพิ่มขึ้นสามเท่า", "وتضاعفت الإنتاجية ثلاث مرات.", "а пропускная способность выросла втрое."}}},
    };
}

// A long talk for a fast speaker: n numbered sentences, each a numbered first clause and one of
// the second clauses above, so that every sentence can be told apart on the screen.
inline std::vector<TalkSentence> numberedTalk(std::size_t n) {
    const auto base = talkSentences();
    std::vector<TalkSentence> out;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string k = std::to_string(i + 1);
        TalkClause first{"第" + k + "点，",
                         {"Point " + k + ",", "第" + k + "点、", "제" + k + "점,", "ข้อ " + k, "النقطة " + k + "،",
                          "Пункт " + k + ","}};
        out.push_back({first, base[i % base.size()][1]});
    }
    return out;
}

// The whole talk as one language's audience reads it: every clause once, in order.
inline std::string talkText(const std::vector<TalkSentence>& talk, int language) {
    std::string out;
    for (const auto& sentence : talk) {
        for (const auto& clause : sentence) {
            const std::string& piece = language < 0 ? clause.source : clause.translations[language];
            if (!out.empty() && language >= 0) out += kTalkLanguages[language].joiner;
            out += piece;
        }
    }
    return out;
}

}  // namespace orvanta::testing
