// Toolkit figures under Xvfb (DISPLAY must be set), each against a baseline of the same run:
//  1. idle CPU of a console-like window plus four undecorated windows with static text while the
//     UI-task pump animation ticks, over 10 s, against the same windows whose backgrounds change
//     every frame (each frame redrawn whole);
//  2. setter-to-present latency: a label's SetText from another thread until the new pixels can
//     be read back from the X server, against one frame interval (16.7 ms);
//  3. the cost of a redraw of a console-sized window (1227x820, the console's fonts): CPU per
//     redraw for a change of the whole window (the baseline), of the 50-bar level meter and its
//     label, and of one status line, and redraws per second while the meter alone changes;
//  4. resident memory of the idle program with the console's fonts in the atlas.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/ui_tasks.hpp"
#include "display/styles/app_font_theme.hpp"
#include "kit/app.hpp"
#include "kit/canvas.hpp"
#include "kit/detail/core.hpp"
#include "kit/layouts.hpp"
#include "kit/widgets.hpp"
#include "kit/x11_driver.hpp"

using namespace orvanta;
using Clock = std::chrono::steady_clock;

namespace {
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// Percent of one core used over the duration.
double cpuPercent(std::chrono::seconds duration) {
    double c0 = cpuSeconds();
    auto t0 = Clock::now();
    std::this_thread::sleep_for(duration);
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    return 100.0 * (cpuSeconds() - c0) / wall;
}

// A line of /proc/self/status in MiB ("VmRSS", "RssAnon").
double statusMiB(const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024.0;
    return 0;
}

// A window shaped like the control console: rows of captions, selects and buttons, language
// check boxes, style sliders, the 50-bar level meter with its label, a status line and a
// multi-line transcript.
struct ConsoleLike {
    kit::WindowPtr window;
    std::shared_ptr<kit::Rectangle> background;
    std::vector<std::shared_ptr<kit::Rectangle>> bars;
    std::shared_ptr<kit::Label> level, status;

    explicit ConsoleLike(kit::App& app) {
        window = app.NewWindow("bench 控制台重绘");
        kit::Objects rows;
        const char* captions[] = {"识别引擎", "源语言", "翻译服务", "字幕窗口", "显示模式", "麦克风"};
        for (const char* c : captions) {
            rows.push_back(kit::NewHBox({std::make_shared<kit::Label>(c),
                                         std::make_shared<kit::Select>(std::vector<std::string>{"中文", "英语", "日语"}),
                                         std::make_shared<kit::Button>("刷新"), std::make_shared<kit::Spacer>(),
                                         std::make_shared<kit::Button>("设置")}));
        }
        kit::Objects langs;
        const char* names[] = {"英语", "日语", "韩语", "法语", "德语", "俄语", "西班牙语", "葡萄牙语", "阿拉伯语", "泰语"};
        for (const char* n : names) langs.push_back(std::make_shared<kit::Check>(n));
        rows.push_back(kit::NewGrid(5, langs));
        for (const char* s : {"字号", "行数", "透明度"})
            rows.push_back(kit::NewHBox({std::make_shared<kit::Label>(s), std::make_shared<kit::Slider>(18, 96, 1)}));
        kit::Objects barObjects;
        for (int i = 0; i < 50; i++) {
            auto bar = std::make_shared<kit::Rectangle>(core::Rgba{60, 60, 60, 255});
            bar->SetStrokeColor({55, 55, 55, 255});
            bar->SetStrokeWidth(1);
            bar->SetMinSize({0, 28});
            bars.push_back(bar);
            barObjects.push_back(bar);
        }
        level = std::make_shared<kit::Label>("拾音强度：0%");
        rows.push_back(level);
        rows.push_back(kit::NewPadded(kit::NewGrid(50, barObjects)));
        status = std::make_shared<kit::Label>("状态：识别中 - 已连接服务");
        rows.push_back(status);
        auto transcript = std::make_shared<kit::Entry>(kit::EntryKind::MultiLine);
        std::string text;
        for (int i = 0; i < 8; i++) text += "这是第" + std::to_string(i + 1) + "句识别出的原文，后面跟着它的英语翻译 and its English translation.\n";
        transcript->SetText(text);
        transcript->SetMinRows(8);
        rows.push_back(transcript);
        rows.push_back(std::make_shared<kit::Button>("启动Qwen3ASR"));
        background = std::make_shared<kit::Rectangle>(core::Rgba{250, 250, 250, 255});
        window->SetContent(kit::NewStack({background, std::make_shared<kit::Scroll>(kit::NewVBox(rows))}));
        window->Resize({1227, 820});
        window->SetPositionBeforeShow(20, 20);
        window->Show();
    }
    std::uint64_t frames() const { return window->core().framesPresented.load(); }
};

struct Phase {
    double cpuMsPerRedraw = 0, redrawsPerSecond = 0, changesPerSecond = 0;
};

// Runs change(i) at the rate for the duration and returns CPU per presented frame above the idle
// rate, and frames per second.
Phase measurePhase(const ConsoleLike& c, double idleCpuPerSecond, int ratePerSecond, std::chrono::seconds duration,
                   const std::function<void(int)>& change) {
    std::uint64_t f0 = c.frames();
    double c0 = cpuSeconds();
    auto t0 = Clock::now();
    auto period = std::chrono::microseconds(1000000 / ratePerSecond);
    int n = 0;
    for (auto next = t0; Clock::now() - t0 < duration; next += period) {
        std::this_thread::sleep_until(next);
        change(n++);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the last change drawn
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    double cpu = cpuSeconds() - c0 - idleCpuPerSecond * wall;
    std::uint64_t frames = c.frames() - f0;
    Phase p;
    p.cpuMsPerRedraw = frames ? 1000.0 * std::max(0.0, cpu) / static_cast<double>(frames) : 0;
    p.redrawsPerSecond = static_cast<double>(frames) / wall;
    p.changesPerSecond = n / wall;
    return p;
}
}  // namespace

int main() {
    if (!std::getenv("DISPLAY")) {
        std::puts("kit_idle_latency: DISPLAY is not set; run under Xvfb");
        return 0;
    }
    auto app = kit::App::New("com.orvanta.bench");
    // The console's own font set-up: the CJK font of the system for every console face.
    display::setCJKFontIfNeeded(app.get(), "");
    std::vector<kit::WindowPtr> windows;
    std::vector<std::shared_ptr<kit::Rectangle>> backgrounds;
    auto status = std::make_shared<kit::Label>("状态：音频采集等待手动开启");
    auto console = app->NewWindow("bench 主控制台");
    backgrounds.push_back(std::make_shared<kit::Rectangle>(core::Rgba{250, 250, 250, 255}));
    console->SetContent(kit::NewStack(
        {backgrounds.back(), kit::NewVBox({status, std::make_shared<kit::Button>("启动Qwen3ASR"),
                                           std::make_shared<kit::Select>(std::vector<std::string>{"中文", "英语"}),
                                           std::make_shared<kit::Slider>(18, 96, 1), std::make_shared<kit::Spacer>()})}));
    console->Resize({900, 820});
    console->SetPositionBeforeShow(980, 20);
    console->Show();
    windows.push_back(console);
    for (int i = 0; i < 4; i++) {
        auto w = app->CreateUndecoratedWindow("bench 投屏翻译 - " + std::to_string(i));
        auto text = std::make_shared<kit::Text>("这是一行静态字幕 subtitle " + std::to_string(i), core::Rgba{255, 230, 140, 255});
        text->SetTextSize(24);
        backgrounds.push_back(std::make_shared<kit::Rectangle>(core::Rgba{0, 0, 0, 160}));
        w->SetContent(kit::NewStack({backgrounds.back(), kit::NewCenter(text)}));
        w->Resize({720, 96});
        w->SetPositionBeforeShow(1000 + i * 40, 300 + i * 110);
        w->Show();
        windows.push_back(w);
    }
    ConsoleLike big(*app);
    core::UITaskQueues queues;
    auto pump = std::make_shared<kit::Animation>(std::chrono::milliseconds(2), [&](float) { queues.pump(); });
    pump->Start();

    double idle = 0, busy = 0, rssIdle = 0, anonIdle = 0, idleRedrawsPerSecond = 0;
    Phase full, meter, line;
    std::uint64_t othersDuringMeter = 0;
    std::vector<double> latencies;
    std::thread driver([&] {
        std::this_thread::sleep_for(std::chrono::seconds(3));  // font atlas, first frames
        rssIdle = statusMiB("VmRSS");
        anonIdle = statusMiB("RssAnon");
        std::uint64_t f0 = big.frames();
        idle = cpuPercent(std::chrono::seconds(10));
        idleRedrawsPerSecond = static_cast<double>(big.frames() - f0) / 10.0;
        int tick = 0;
        auto repaint = std::make_shared<kit::Animation>(std::chrono::seconds(1), [&](float) {
            tick++;
            for (auto& b : backgrounds) {
                core::Rgba c = b->FillColor();
                c.r = static_cast<std::uint8_t>(tick % 2 ? c.r | 1 : c.r & ~1);
                b->SetFillColor(c);
            }
        });
        repaint->Start();
        busy = cpuPercent(std::chrono::seconds(5));
        repaint->Stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));

        // Redraw cost of the console-sized window; the pump's own cost is taken off each phase.
        double idlePerSecond = idle / 100.0;
        const auto phase = std::chrono::seconds(4);
        full = measurePhase(big, idlePerSecond, 20, phase, [&](int i) {
            big.background->SetFillColor(i % 2 ? core::Rgba{250, 250, 250, 255} : core::Rgba{246, 246, 246, 255});
        });
        std::uint64_t others0 = 0;
        for (size_t k = 0; k < windows.size(); k++) others0 += windows[k]->core().framesPresented.load();
        meter = measurePhase(big, idlePerSecond, 25, phase, [&](int i) {
            // The meter as the capture panel drives it: the lit bars and the percentage move.
            int lit = 10 + (i * 7) % 30;
            for (int b = 0; b < 50; b++) {
                core::Rgba want = b < lit ? core::Rgba{80, 200, 120, 255} : core::Rgba{60, 60, 60, 255};
                big.bars[static_cast<size_t>(b)]->SetFillColor(want);
                big.bars[static_cast<size_t>(b)]->Refresh();
            }
            big.level->SetText("拾音强度：" + std::to_string(lit * 2) + "%");
        });
        for (size_t k = 0; k < windows.size(); k++) othersDuringMeter += windows[k]->core().framesPresented.load();
        othersDuringMeter -= others0;
        line = measurePhase(big, idlePerSecond, 24, phase, [&](int i) {
            big.status->SetText(i % 2 ? "状态：识别中 - 已连接服务" : "状态：识别中 - 正在翻译");
        });

        testing::X11Driver x;
        auto xw = x.findWindow("bench 主控制台");
        if (xw) {
            for (int i = 0; i < 120; i++) {
                std::this_thread::sleep_for(std::chrono::milliseconds(37 + (i * 7) % 23));
                kit::PointF p = console->Canvas().AbsolutePositionOf(*status);
                kit::SizeF s = status->Size();
                auto before = x.capture(*xw, static_cast<int>(p.x), static_cast<int>(p.y), static_cast<int>(s.width), static_cast<int>(s.height));
                auto t0 = Clock::now();
                status->SetText(i % 2 ? "状态：音频采集等待手动开启" : "状态：识别中 - 已连接服务");
                for (;;) {
                    auto now = x.capture(*xw, static_cast<int>(p.x), static_cast<int>(p.y), static_cast<int>(s.width), static_cast<int>(s.height));
                    if (now != before) break;
                    if (Clock::now() - t0 > std::chrono::seconds(1)) break;
                }
                latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
        }
        app->Quit();
    });
    auto st = app->Run();
    driver.join();
    if (!st) {
        std::printf("kit_idle_latency: %s\n", st.error().text().c_str());
        return 1;
    }
    std::sort(latencies.begin(), latencies.end());
    auto pct = [&](double q) { return latencies.empty() ? 0.0 : latencies[static_cast<size_t>(q * (latencies.size() - 1))]; };
    std::printf("idle CPU (console + 4 undecorated + console-sized window, pump ticking): %.2f%% of a core\n", idle);
    std::printf("baseline, same windows redrawn whole every frame:       %.2f%% of a core\n", busy);
    std::printf("idle / baseline: %.3f\n", busy > 0 ? idle / busy : 0.0);
    std::printf("setter-to-present latency over %zu changes: p50 %.1f ms, p95 %.1f ms, max %.1f ms\n", latencies.size(),
                pct(0.5), pct(0.95), latencies.empty() ? 0.0 : latencies.back());
    std::printf("p95 / frame interval (16.7 ms): %.2f\n", pct(0.95) / 16.667);
    std::printf("console-sized window (1227x820), CPU per redraw above idle:\n");
    std::printf("  whole window changes (baseline): %.2f ms, %.1f redraws/s for %.1f changes/s\n", full.cpuMsPerRedraw,
                full.redrawsPerSecond, full.changesPerSecond);
    std::printf("  level meter and its label:       %.2f ms, %.1f redraws/s for %.1f changes/s\n", meter.cpuMsPerRedraw,
                meter.redrawsPerSecond, meter.changesPerSecond);
    std::printf("  one status line:                 %.2f ms, %.1f redraws/s for %.1f changes/s\n", line.cpuMsPerRedraw,
                line.redrawsPerSecond, line.changesPerSecond);
    std::printf("  meter / whole window: %.3f; status line / whole window: %.3f\n",
                full.cpuMsPerRedraw > 0 ? meter.cpuMsPerRedraw / full.cpuMsPerRedraw : 0.0,
                full.cpuMsPerRedraw > 0 ? line.cpuMsPerRedraw / full.cpuMsPerRedraw : 0.0);
    std::printf("  redraws of the other five windows while the meter moved: %llu; idle redraws/s: %.2f\n",
                static_cast<unsigned long long>(othersDuringMeter), idleRedrawsPerSecond);
    std::printf("idle resident memory with the console's fonts: VmRSS %.1f MiB, RssAnon %.1f MiB\n", rssIdle, anonIdle);
    return 0;
}
