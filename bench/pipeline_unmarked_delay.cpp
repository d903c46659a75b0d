// How long committed speech waits before it is sent for translation when the recogniser sets no
// clause marks. A realtime recogniser settles Chinese two characters at a time and the console
// commits what settled every 150 ms, the whole sentence ending in a final; the same talk is spoken
// twice through the real text pipeline: once with its clause marks (the baseline: a piece goes out
// at the first mark after it) and once without any. The delay of a character is the time from its
// commit to the first translation request that carries it; the figures are the unmarked talk's
// delays as ratios to the marked talk's, measured in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/ui_tasks.hpp"
#include "core/utf8.hpp"
#include "pipeline/text_pipeline.hpp"
#include "translating_pipeline.hpp"
#include "translate/translator.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace pl = orvanta::pipeline;

constexpr auto kCommitSpacing = 150ms;
constexpr std::size_t kRunesPerCommit = 2;

// Sentences of a talk, each clause ending in its mark.
const std::vector<std::vector<std::string>> kTalk{
    {"今天我们要介绍的新产品，", "在推理速度方面有了很大的提升，", "同时功耗也降低了一半。"},
    {"下面请大家看这张图，", "左边是去年的版本，", "右边是今年的新版本。"},
    {"我们在三个城市做了测试，", "结果都比预期要好，", "用户的反馈也非常积极。"},
    {"接下来我想谈谈价格，", "基础版的售价保持不变，", "专业版会便宜一些。"},
    {"最后感谢各位的到来，", "欢迎大家会后来展台体验，", "我们的同事会为大家演示。"},
};

bool isClauseMark(char32_t r) { return r == U'，' || r == U'。'; }

std::string withoutMarks(const std::string& text) {
    std::string out;
    orvanta::core::utf8::forEachRune(text, [&](char32_t r, std::size_t, std::size_t) {
        if (!isClauseMark(r)) orvanta::core::utf8::append(out, r);
    });
    return out;
}

class RecordingTranslator final : public orvanta::translate::Translator {
public:
    std::string Name() const override { return "recording-stand-in"; }
    orvanta::core::Result<std::string> Translate(const orvanta::core::ContextPtr&, std::string_view,
                                                 std::string_view, std::string_view text) override {
        std::lock_guard lock(mu);
        requests.emplace_back(Clock::now(), std::string(text));
        return std::string("translated");
    }
    std::mutex mu;
    std::vector<std::pair<Clock::time_point, std::string>> requests;
};

struct NullSurface final : pl::SubtitleSurface {
    void SetStreaming(const std::string&, const std::string&, pl::JoinSpacing) override {}
    void SetStreamingLockedCues(const std::vector<std::string>&, const std::string&) override {}
};

struct Delays {
    std::vector<double> ms;  // per committed character
    std::size_t requests = 0;
    std::size_t unsent = 0;
};

// One run of the talk: the delay of every committed character.
Delays speak(bool marked) {
    auto translator = std::make_shared<RecordingTranslator>();
    orvanta::bench::TranslatingPipeline<NullSurface> bench(translator, {"英语"}, pl::DisplayMode::FollowRead);
    auto& ui = bench.ui;
    auto& intake = bench.pipeline->intake();

    // Each committed character with the time of its commit, in the order spoken.
    std::string spoken;
    std::vector<std::pair<std::size_t, Clock::time_point>> committedAt;  // byte offset in spoken
    auto pumpUntil = [&](Clock::time_point until) {
        while (Clock::now() < until) {
            ui.pump();
            std::this_thread::sleep_for(1ms);
        }
    };
    auto commit = [&](const std::string& text, std::string_view source, bool direct) {
        intake.spaceNextCommit(direct ? orvanta::asr::CommitSpacing::Direct : orvanta::asr::CommitSpacing::ByScript);
        intake.countFinalProduced();
        intake.applyASRResult(source, "中文", text, true);
        intake.countFinalApplied();
    };
    auto next = Clock::now();
    for (const auto& clauses : kTalk) {
        std::string sentence;
        for (const auto& c : clauses) sentence += marked ? c : withoutMarks(c);
        const std::u32string runes = orvanta::core::utf8::toRunes(sentence);
        for (std::size_t at = 0; at < runes.size(); at += kRunesPerCommit) {
            pumpUntil(next);
            std::string piece =
                orvanta::core::utf8::fromRunes(std::u32string_view(runes).substr(at, kRunesPerCommit));
            const auto now = Clock::now();
            orvanta::core::utf8::forEachRune(piece, [&](char32_t r, std::size_t off, std::size_t) {
                if (!isClauseMark(r)) committedAt.emplace_back(spoken.size() + off, now);
            });
            spoken += piece;
            commit(piece, "qwen_asr_result_interim_commit", at > 0);
            next += kCommitSpacing;
        }
        // The recogniser ends the sentence after a short silence.
        pumpUntil(next);
        commit(sentence, "qwen_asr_result_final", false);
        next += 2 * kCommitSpacing;
    }
    pumpUntil(next + 500ms);
    bench.join();

    // Each request carries the next stretch of the spoken text.
    std::vector<std::pair<std::size_t, Clock::time_point>> sentFrom;  // byte offset -> request time
    std::size_t cursor = 0;
    for (const auto& [at, text] : translator->requests) {
        const auto found = spoken.find(text, cursor);
        if (found == std::string::npos) continue;
        sentFrom.emplace_back(found, at);
        cursor = found + text.size();
    }
    Delays d;
    d.requests = translator->requests.size();
    for (const auto& [offset, at] : committedAt) {
        auto it = std::upper_bound(sentFrom.begin(), sentFrom.end(), offset,
                                   [](std::size_t o, const auto& s) { return o < s.first; });
        if (it == sentFrom.begin()) {
            ++d.unsent;
            continue;
        }
        --it;
        d.ms.push_back(std::chrono::duration<double, std::milli>(it->second - at).count());
    }
    std::sort(d.ms.begin(), d.ms.end());
    return d;
}

double percentile(const std::vector<double>& sorted, int p) {
    if (sorted.empty()) return -1;
    return sorted[std::min(sorted.size() - 1, sorted.size() * static_cast<std::size_t>(p) / 100)];
}

}  // namespace

int main() {
    orvanta::core::setLogSink([](std::string_view) {});
    const Delays marked = speak(true);
    const Delays unmarked = speak(false);
    std::printf("commits of %zu characters every %lld ms, %zu sentences\n", kRunesPerCommit,
                static_cast<long long>(kCommitSpacing.count()), kTalk.size());
    std::printf("requests: marked %zu, unmarked %zu; characters never sent: %zu, %zu\n", marked.requests,
                unmarked.requests, marked.unsent, unmarked.unsent);
    for (int p : {50, 95, 100}) {
        const double m = percentile(marked.ms, p), u = percentile(unmarked.ms, p);
        std::printf("delay p%-3d unmarked / marked: %.2f\n", p, m > 0 ? u / m : -1.0);
    }
    return 0;
}
