#pragma once
// The scripted talk the benchmarks replay: numbered Chinese sentences of 8 to 16 words with their
// English, Japanese and Korean translations, the same text on every run.
#include <random>
#include <string>
#include <vector>

namespace orvanta::bench {

struct Utterance {
    std::string source;
    std::string en, ja, ko;
};

inline const char* kEnWords[] = {"the",     "market",  "growth",  "team",   "quarter",  "plan",    "customer",
                          "product", "launch",  "budget",  "design", "research", "partner", "region",
                          "service", "quality", "results", "we",     "will",     "expect",  "improve",
                          "deliver", "review",  "strong",  "next",   "year"};
inline const char* kZhWords[] = {"市场", "增长", "团队", "季度", "计划", "客户", "产品", "发布", "预算", "设计",
                          "研究", "伙伴", "地区", "服务", "质量", "结果", "我们", "将会", "期待", "改进"};
inline const char* kJaWords[] = {"市場", "成長", "チーム",     "四半期", "計画",     "顧客", "製品", "発売",   "予算",
                          "設計", "研究", "パートナー", "地域",   "サービス", "品質", "結果", "私たち", "改善"};
inline const char* kKoWords[] = {"시장", "성장", "팀",     "분기", "계획",   "고객", "제품", "출시", "예산",
                          "설계", "연구", "파트너", "지역", "서비스", "품질", "결과", "우리", "개선"};

template <std::size_t N>
inline std::string sentence(std::mt19937& rng, const char* (&words)[N], int count, const char* sep, const char* end) {
    // No word twice in a row: recognition repair folds repeated words into one.
    std::string s;
    std::size_t prev = N;
    for (int i = 0; i < count; ++i) {
        std::size_t w = rng() % N;
        if (w == prev) w = (w + 1) % N;
        prev = w;
        if (i) s += sep;
        s += words[w];
    }
    return s + end;
}

inline std::vector<Utterance> makeTalk(int n) {
    std::mt19937 rng(2024);
    std::vector<Utterance> talk;
    for (int i = 0; i < n; ++i) {
        int len = 8 + static_cast<int>(rng() % 9);
        Utterance u;
        u.source = "第" + std::to_string(i + 1) + "点，" + sentence(rng, kZhWords, len, "", "。");
        u.en = "Point " + std::to_string(i + 1) + ": " + sentence(rng, kEnWords, len, " ", ".");
        u.ja = std::to_string(i + 1) + "番目、" + sentence(rng, kJaWords, len, "の", "。");
        u.ko = std::to_string(i + 1) + "번째 " + sentence(rng, kKoWords, len, " ", ".");
        talk.push_back(std::move(u));
    }
    return talk;
}

}  // namespace orvanta::bench
