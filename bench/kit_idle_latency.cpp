// Toolkit figures under Xvfb (DISPLAY must be set):
//  1. idle CPU of a console-like window plus four undecorated windows with static text while the
//     UI-task pump animation ticks, over 10 s, against the same windows forced to redraw every
//     frame (the baseline measured in the same run);
//  2. setter-to-present latency: a label's SetText from another thread until the new pixels can
//     be read back from the X server, against one frame interval (16.7 ms).
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/ui_tasks.hpp"
#include "kit/app.hpp"
#include "kit/canvas.hpp"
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
}  // namespace

int main() {
    if (!std::getenv("DISPLAY")) {
        std::puts("kit_idle_latency: DISPLAY is not set; run under Xvfb");
        return 0;
    }
    auto app = kit::App::New("com.orvanta.bench");
    std::vector<kit::WindowPtr> windows;
    auto status = std::make_shared<kit::Label>("状态：音频采集等待手动开启");
    auto console = app->NewWindow("bench 主控制台");
    console->SetContent(kit::NewVBox({status, std::make_shared<kit::Button>("启动Qwen3ASR"),
                                      std::make_shared<kit::Select>(std::vector<std::string>{"中文", "英语"}),
                                      std::make_shared<kit::Slider>(18, 96, 1), std::make_shared<kit::Spacer>()}));
    console->Resize({900, 820});
    console->Show();
    windows.push_back(console);
    for (int i = 0; i < 4; i++) {
        auto w = app->CreateUndecoratedWindow("bench 投屏翻译 - " + std::to_string(i));
        auto text = std::make_shared<kit::Text>("这是一行静态字幕 subtitle " + std::to_string(i), core::Rgba{255, 230, 140, 255});
        text->SetTextSize(24);
        w->SetContent(kit::NewStack({std::make_shared<kit::Rectangle>(core::Rgba{0, 0, 0, 160}), kit::NewCenter(text)}));
        w->Resize({720, 96});
        w->SetPositionBeforeShow(100 + i * 40, 100 + i * 110);
        w->Show();
        windows.push_back(w);
    }
    core::UITaskQueues queues;
    auto pump = std::make_shared<kit::Animation>(std::chrono::milliseconds(2), [&](float) { queues.pump(); });
    pump->Start();

    double idle = 0, busy = 0;
    std::vector<double> latencies;
    std::thread driver([&] {
        std::this_thread::sleep_for(std::chrono::seconds(2));  // font atlas, first frames
        idle = cpuPercent(std::chrono::seconds(10));
        for (auto& w : windows) w->SetAnimating(true);
        busy = cpuPercent(std::chrono::seconds(5));
        for (auto& w : windows) w->SetAnimating(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));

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
    std::printf("idle CPU (console + 4 undecorated windows, pump ticking): %.2f%% of a core\n", idle);
    std::printf("baseline, same windows redrawn every frame:             %.2f%% of a core\n", busy);
    std::printf("idle / baseline: %.3f\n", busy > 0 ? idle / busy : 0.0);
    std::printf("setter-to-present latency over %zu changes: p50 %.1f ms, p95 %.1f ms, max %.1f ms\n", latencies.size(),
                pct(0.5), pct(0.95), latencies.empty() ? 0.0 : latencies.back());
    std::printf("p95 / frame interval (16.7 ms): %.2f\n", pct(0.95) / 16.667);
    return 0;
}
