// Cost of one commit-to-cue step (open the utterance, lock its translation in three languages,
// read the joined texts and the sentence-end latency) over a two-hour talk of 2,000 utterances.
// The figure that matters is the ratio of the last minute's cost to the first minute's, measured
// in the same run: it stays near 1 when nothing in the step grows with the store.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "pipeline/utterance_projection.hpp"
#include "support/manual_clock.hpp"

namespace {

using namespace std::chrono_literals;
using orvanta::pipeline::ProjCueStore;

struct Utterance {
    std::string source;
    std::string en, ja, ko;
};

const char* kEnWords[] = {"the",     "market",  "growth",  "team",   "quarter",  "plan",    "customer",
                          "product", "launch",  "budget",  "design", "research", "partner", "region",
                          "service", "quality", "results", "we",     "will",     "expect",  "improve",
                          "deliver", "review",  "strong",  "next",   "year"};
const char* kZhWords[] = {"市场", "增长", "团队", "季度", "计划", "客户", "产品", "发布", "预算", "设计",
                          "研究", "伙伴", "地区", "服务", "质量", "结果", "我们", "将会", "期待", "改进"};
const char* kJaWords[] = {"市場", "成長", "チーム",     "四半期", "計画",     "顧客", "製品", "発売",   "予算",
                          "設計", "研究", "パートナー", "地域",   "サービス", "品質", "結果", "私たち", "改善"};
const char* kKoWords[] = {"시장", "성장", "팀",     "분기", "계획",   "고객", "제품", "출시", "예산",
                          "설계", "연구", "파트너", "지역", "서비스", "품질", "결과", "우리", "개선"};

template <std::size_t N>
std::string sentence(std::mt19937& rng, const char* (&words)[N], int count, const char* sep, const char* end) {
    std::string s;
    for (int i = 0; i < count; ++i) {
        if (i) s += sep;
        s += words[rng() % N];
    }
    return s + end;
}

std::vector<Utterance> makeTalk(std::size_t n) {
    std::mt19937 rng(2024);
    std::vector<Utterance> talk;
    talk.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        int len = 8 + static_cast<int>(rng() % 9);
        Utterance u;
        u.source = sentence(rng, kZhWords, len, "", "。");
        u.en = "Point " + std::to_string(i) + ": " + sentence(rng, kEnWords, len, " ", ".");
        u.ja = std::to_string(i) + "番目、" + sentence(rng, kJaWords, len, "の", "。");
        u.ko = std::to_string(i) + "번째 " + sentence(rng, kKoWords, len, " ", ".");
        talk.push_back(std::move(u));
    }
    return talk;
}

}  // namespace

int main() {
    constexpr std::size_t kUtterances = 2000;
    constexpr auto kTalk = 2h;
    constexpr int kRuns = 15;
    const auto spacing = std::chrono::duration_cast<std::chrono::nanoseconds>(kTalk) / kUtterances;
    const auto talk = makeTalk(kUtterances);

    // costs[run][step] in nanoseconds
    std::vector<std::vector<double>> costs(kRuns, std::vector<double>(kUtterances));
    std::size_t sink = 0;
    for (int run = 0; run < kRuns; ++run) {
        orvanta::testing::ManualClock clock;
        ProjCueStore store(200, clock);
        for (std::size_t i = 0; i < kUtterances; ++i) {
            clock.advance(spacing);
            const auto& u = talk[i];
            auto start = std::chrono::steady_clock::now();
            auto id = store.OnSourceCommit(u.source, true);
            sink += store.SourceForUtterance(id).size();
            sink += store.PromoteCue("en", id, u.en).size();
            sink += store.PromoteCue("ja", id, u.ja).size();
            sink += store.PromoteCue("ko", id, u.ko).size();
            sink += static_cast<std::size_t>(store.SentenceEndLatencyMS(id).first);
            auto stop = std::chrono::steady_clock::now();
            costs[run][i] = std::chrono::duration<double, std::nano>(stop - start).count();
        }
        if (run == kRuns - 1) {
            std::printf("cues locked: en=%zu ja=%zu ko=%zu\n", store.LockedCues("en").size(),
                        store.LockedCues("ja").size(), store.LockedCues("ko").size());
            // For comparison: joining the three windows from scratch, as a store without the
            // running join would on every promotion.
            auto lists = {store.LockedCues("en"), store.LockedCues("ja"), store.LockedCues("ko")};
            auto t0 = std::chrono::steady_clock::now();
            for (int k = 0; k < 10; ++k) {
                for (const auto& l : lists) sink += orvanta::pipeline::joinFollowReadCues(l, 200).size();
            }
            auto t1 = std::chrono::steady_clock::now();
            std::printf("joining the three 200-cue windows from scratch: %.2f us\n",
                        std::chrono::duration<double, std::micro>(t1 - t0).count() / 10);
        }
    }

    // Per step the median over the runs, then the mean over each minute of the talk.
    std::vector<double> median(kUtterances);
    for (std::size_t i = 0; i < kUtterances; ++i) {
        std::vector<double> v;
        for (int run = 0; run < kRuns; ++run) v.push_back(costs[run][i]);
        std::nth_element(v.begin(), v.begin() + kRuns / 2, v.end());
        median[i] = v[kRuns / 2];
    }
    // Step i happens (i + 1) spacings into the talk.
    const std::size_t minutes =
        static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::minutes>(kTalk).count());
    std::vector<double> sum(minutes, 0);
    std::vector<std::size_t> count(minutes, 0);
    for (std::size_t i = 0; i < kUtterances; ++i) {
        auto at = spacing * static_cast<long>(i + 1);
        std::size_t m = std::min<std::size_t>(minutes - 1, static_cast<std::size_t>(at / std::chrono::minutes(1)));
        sum[m] += median[i];
        ++count[m];
    }
    auto minuteMean = [&](std::size_t m) { return sum[m] / static_cast<double>(count[m]); };
    double first = minuteMean(0);
    double last = minuteMean(minutes - 1);
    std::printf("utterances=%zu languages=3 minutes=%zu runs=%d\n", kUtterances, minutes, kRuns);
    for (std::size_t m : {std::size_t(0), std::size_t(10), std::size_t(36), std::size_t(60), minutes - 1}) {
        std::printf("minute %3zu: %8.2f us per step (%zu steps)\n", m, minuteMean(m) / 1000.0, count[m]);
    }
    std::printf("last/first minute cost ratio: %.2f\n", last / first);
    std::printf("(sink %zu)\n", sink % 10);
    return 0;
}
