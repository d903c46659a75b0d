// The toolkit under a real X server, window manager and compositor: input through XTest, close
// requests through the window manager protocol, pixels read back from the window.
#include <algorithm>
#include <cmath>
#include <optional>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <vector>

#include "core/files.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "gui_fixture.hpp"
#include "kit/canvas.hpp"
#include "kit/custom.hpp"
#include "kit/detail/core.hpp"
#include "kit/dialogs.hpp"
#include "kit/layouts.hpp"
#include "kit/native.hpp"
#include "kit/preferences.hpp"
#include "kit/widgets.hpp"
#include "x11_driver.hpp"

#include <GLFW/glfw3.h>

namespace orvanta::testing {
namespace {

using kit::SizeF;

// Waits until the kit window is mapped, laid out and drawn, and returns its X window.
::Window waitMapped(X11Driver& x, const kit::WindowPtr& w, const std::string& title) {
    std::optional<::Window> xw;
    EXPECT_TRUE(waitFor([&] {
        if (!w->nativeReady() || w->core().layoutGeneration.load() == 0) return false;
        xw = x.findWindow(title);
        return xw.has_value();
    })) << "window " << title << " never appeared";
    // Drawn: a redirected window shows black until its first frame is presented.
    EXPECT_TRUE(waitFor([&] {
        auto g = x.geometry(*xw);
        auto px = x.capture(*xw, g.width - 3, g.height - 3, 2, 2);
        return !px.empty() && px[0] != 0;
    })) << "window " << title << " never drew";
    X11Driver::pause(100);
    return xw.value_or(0);
}

kit::PointF absolute(const kit::WindowPtr& w, const kit::CanvasObject& obj) { return w->Canvas().AbsolutePositionOf(obj); }

// Windows that take synthesised input stay above the windows other tests open on the display.
void keepOnTop(const kit::WindowPtr& w) {
    w->setMapHook([](const kit::NativeHandle& h) { glfwSetWindowAttrib(h.glfw, GLFW_FLOATING, GLFW_TRUE); });
}

// A level meter's bars as the capture panel builds them, unlit, with the objects for a grid.
struct MeterBars {
    std::vector<std::shared_ptr<kit::Rectangle>> bars;
    kit::Objects objects;
    MeterBars(int count, float height) {
        for (int i = 0; i < count; i++) {
            auto bar = std::make_shared<kit::Rectangle>(core::Rgba{60, 60, 60, 255});
            bar->SetStrokeColor({55, 55, 55, 255});
            bar->SetStrokeWidth(1);
            bar->SetMinSize({0, height});
            bars.push_back(bar);
            objects.push_back(bar);
        }
    }
};

TEST_F(GuiTest, ButtonClickAndSliderDragRunOnTheUiThread) {
    X11Driver x;
    ASSERT_TRUE(x.ok());
    std::atomic<int> taps{0};
    std::atomic<bool> tapOffUiThread{false};
    std::mutex mu;
    std::vector<double> values;
    std::atomic<bool> slideOffUiThread{false};

    auto button = std::make_shared<kit::Button>("确定", [&] {
        if (!app->OnUIThread()) tapOffUiThread = true;
        taps++;
    });
    auto slider = std::make_shared<kit::Slider>(0, 10, 1);
    std::function<void(double)> onSlide = [&](double v) {
        if (!app->OnUIThread()) slideOffUiThread = true;
        std::lock_guard lock(mu);
        values.push_back(v);
    };
    std::string title = uniqueTitle("kit input");
    auto w = app->NewWindow(title);
    w->SetContent(kit::NewVBox({button, slider, std::make_shared<kit::Spacer>()}));
    w->Resize({420, 200});
    w->SetPositionBeforeShow(1400, 760);
    keepOnTop(w);
    w->Show();
    runWith([&] {
        ::Window xw = waitMapped(x, w, title);
        auto g = x.geometry(xw);
        // The window manager may still be placing a newly mapped window: a click that the window
        // took in without a tap found no button, and is sent again where the window stands now.
        for (int attempt = 0; attempt < 3 && taps.load() == 0; attempt++) {
            g = x.geometry(xw);
            kit::PointF bp = absolute(w, *button);
            SizeF bs = button->Size();
            x.click(g.x + static_cast<int>(bp.x + bs.width / 2), g.y + static_cast<int>(bp.y + bs.height / 2));
            waitInputTaken(w);
        }
        EXPECT_EQ(taps.load(), 1);
        X11Driver::pause(100);

        kit::PointF sp = absolute(w, *slider);
        SizeF ss = slider->Size();
        int y = g.y + static_cast<int>(sp.y + ss.height / 2);
        int x0 = g.x + static_cast<int>(sp.x) + 4, x1 = g.x + static_cast<int>(sp.x + ss.width) + 10;
        // Another test on the display may take the focus mid-drag (GLFW then releases the
        // button): such an attempt is started again from the minimum.
        for (int attempt = 0; attempt < 3; attempt++) {
            slider->SetOnChanged(nullptr);
            slider->SetValue(0);
            {
                std::lock_guard lock(mu);
                values.clear();
            }
            slider->SetOnChanged(onSlide);
            w->RequestFocus();
            X11Driver::pause(100);
            x.moveTo(x0, y);
            X11Driver::pause();
            x.button(true);
            for (int px = x0; px <= x1; px += 3) {
                x.moveTo(px, y);
                X11Driver::pause(12);
            }
            x.button(false);
            // Taken in whole before the value counts: a drag still on its way is no lost drag.
            XSync(x.display(), False);
            waitInputTaken(w);
            if (slider->Value() == 10) break;
        }
        EXPECT_EQ(slider->Value(), 10);
        X11Driver::pause(100);
    });
    EXPECT_EQ(taps.load(), 1);
    EXPECT_FALSE(tapOffUiThread.load());
    EXPECT_FALSE(slideOffUiThread.load());
    std::lock_guard lock(mu);
    ASSERT_FALSE(values.empty());
    // One call per step, in order, ending at the maximum.
    for (size_t i = 0; i < values.size(); i++) EXPECT_EQ(values[i], static_cast<double>(i + 1)) << "call " << i;
    EXPECT_EQ(values.back(), 10);
}

TEST_F(GuiTest, WindowManagerCloseRunsTheInterceptButProgrammaticCloseDoesNot) {
    X11Driver x;
    ASSERT_TRUE(x.ok());
    std::atomic<int> intercepts{0};
    std::atomic<bool> offUi{false};
    std::string title = uniqueTitle("kit close");
    auto w = app->NewWindow(title);
    w->SetContent(std::make_shared<kit::Label>("关闭"));
    w->SetCloseIntercept([&] {
        if (!app->OnUIThread()) offUi = true;
        intercepts++;
    });
    w->Show();
    runWith([&] {
        ::Window xw = waitMapped(x, w, title);
        x.sendDeleteWindow(xw);
        EXPECT_TRUE(waitFor([&] { return intercepts.load() == 1; }));
        X11Driver::pause(100);
        EXPECT_TRUE(w->nativeReady()) << "the intercept must keep the window open";
        w->Close();
        EXPECT_TRUE(waitFor([&] { return !w->nativeReady(); }));
    });
    EXPECT_EQ(intercepts.load(), 1);
    EXPECT_FALSE(offUi.load());
    EXPECT_TRUE(w->Closed());
}

// A native call that comes while the window's last holder lets it go (a drag layer's hover poll
// runs on a thread of its own and holds the window by its address) is told as the window gone;
// it throws nothing into the destructor it came from.
TEST_F(GuiTest, ANativeCallWhileTheWindowGoesIsToldAsGone) {
    struct Asked {
        std::atomic<bool> done{false}, ran{false};
        std::optional<kit::NativeUnavailable> why;
    };
    // Content that asks for the native window on its way out, inside the window's destruction.
    struct AsksOnItsWayOut : kit::Rectangle {
        AsksOnItsWayOut(kit::NativeWindow* w, std::shared_ptr<Asked> a)
            : kit::Rectangle(core::Rgba{20, 20, 20, 255}), window(w), asked(std::move(a)) {}
        ~AsksOnItsWayOut() override {
            window->runNative([a = asked](const kit::NativeHandle&) { a->ran = true; },
                              [a = asked](kit::NativeUnavailable why) { a->why = why; });
            asked->done = true;
        }
        kit::NativeWindow* window;
        std::shared_ptr<Asked> asked;
    };
    X11Driver x;
    ASSERT_TRUE(x.ok());
    auto asked = std::make_shared<Asked>();
    std::string title = uniqueTitle("kit gone");
    auto w = app->NewWindow(title);
    w->SetContent(std::make_shared<AsksOnItsWayOut>(w.get(), asked));
    w->Show();
    runWith([&] {
        waitMapped(x, w, title);
        std::weak_ptr<kit::Window> weak = w;
        w->Close();
        w.reset();
        ASSERT_TRUE(waitFor([&] { return weak.expired() && asked->done.load(); }));
    });
    EXPECT_FALSE(asked->ran.load());
    EXPECT_EQ(asked->why, kit::NativeUnavailable::NotCreated);
}

// A window held past its application's end (by a registry of its owner, by a thread of its
// content that keeps asking for its position) asks the ended application for nothing: a native
// call made while the application goes, or after, is told the application has ended, and the
// window's setters drop their work. Under AddressSanitizer the application's end freed what these
// calls reach.
TEST_F(GuiTest, AWindowHeldPastItsApplicationsEndIsToldItHasEnded) {
    X11Driver x;
    ASSERT_TRUE(x.ok());
    std::string title = uniqueTitle("kit outlived");
    auto w = app->NewWindow(title);
    w->SetContent(std::make_shared<kit::Rectangle>(core::Rgba{30, 60, 90, 255}));
    w->Show();
    // A poller like a subtitle window's hover poll: a native call after another, each waited for.
    struct Poll {
        std::mutex mu;
        std::condition_variable cv;
        int answered = 0, ran = 0;
        std::vector<kit::NativeUnavailable> unavailable;
    };
    auto poll = std::make_shared<Poll>();
    std::atomic<bool> stop{false};
    std::thread poller;
    auto ask = [&w, poll] {
        std::unique_lock lock(poll->mu);
        const int before = poll->answered;
        lock.unlock();
        w->runNative(
            [poll](const kit::NativeHandle&) {
                std::lock_guard l(poll->mu);
                ++poll->ran;
                ++poll->answered;
                poll->cv.notify_all();
            },
            [poll](kit::NativeUnavailable why) {
                std::lock_guard l(poll->mu);
                poll->unavailable.push_back(why);
                ++poll->answered;
                poll->cv.notify_all();
            });
        lock.lock();
        return poll->cv.wait_for(lock, untilTestTimeout(), [&] { return poll->answered > before; });
    };
    runWith([&] {
        waitMapped(x, w, title);
        poller = std::thread([&] {
            while (!stop.load() && ask()) {
            }
        });
        ASSERT_TRUE(eventually([&] {
            std::lock_guard l(poll->mu);
            return poll->ran > 0;
        }));
    });
    // The application goes while the poller goes on asking.
    app.reset();
    const int answeredAtTheEnd = [&] {
        std::lock_guard l(poll->mu);
        return poll->answered;
    }();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard l(poll->mu);
        return poll->answered > answeredAtTheEnd + 3;
    })) << "the poller's calls after the end were never answered";
    stop = true;
    poller.join();
    {
        std::lock_guard l(poll->mu);
        ASSERT_FALSE(poll->unavailable.empty());
        EXPECT_EQ(poll->unavailable.back(), kit::NativeUnavailable::Terminated);
    }
    // Everything the window is asked after its application's end is dropped.
    w->SetTitle(title + " again");
    w->Resize({300, 200});
    w->SetPosition(10, 10);
    w->Show();
    w->Hide();
    w->SetContent(std::make_shared<kit::Rectangle>(core::Rgba{90, 60, 30, 255}));
    w->Close();
    std::weak_ptr<kit::Window> weak = w;
    w.reset();
    EXPECT_TRUE(weak.expired()) << "the ended application still holds the window";
}

// The idle main loop sleeps until it is woken; a wake that never arrives leaves a posted task (a
// window operation, the quit of a close) unrun until some later X event. Tasks posted from other
// threads one at a time, each waited for, while the window manager's close requests and pointer
// motion keep the X connection busy, and closes whose intercept asks the main thread for work:
// none may wait for the next event.
TEST_F(GuiTest, EveryTaskPostedFromAnyThreadWakesTheIdleLoopAndEveryCloseIsObeyed) {
    X11Driver x;
    ASSERT_TRUE(x.ok());
    std::string title = uniqueTitle("kit wake");
    auto w = app->NewWindow(title);
    w->SetContent(std::make_shared<kit::Label>("唤醒"));
    std::atomic<int> closesRun{0};
    w->SetCloseIntercept([&] {
        app->core().postMain([&] { closesRun++; });
    });
    w->Show();
    constexpr int kTasks = 400, kCloses = 60;
    int lostTasks = 0, lostCloses = 0;
    runWith([&] {
        ::Window xw = waitMapped(x, w, title);
        auto g = x.geometry(xw);
        std::atomic<bool> stop{false};
        // Traffic on the display beside the wakes: pointer motion over the window.
        std::thread traffic([&] {
            X11Driver mover;
            for (int i = 0; !stop.load(); ++i) {
                mover.moveTo(g.x + 10 + i % 50, g.y + 10 + i % 30);
                X11Driver::pause(3);
            }
        });
        std::atomic<int> ran{0};
        for (int i = 0; i < kTasks; ++i) {
            std::thread poster([&] { app->core().postMain([&] { ran++; }); });
            poster.join();
            if (!waitFor([&] { return ran.load() == i + 1; }, std::chrono::seconds(5))) {
                ++lostTasks;
                waitFor([&] { return ran.load() == i + 1; }, std::chrono::seconds(30));
            }
        }
        for (int i = 0; i < kCloses; ++i) {
            x.sendDeleteWindow(xw);
            if (!waitFor([&] { return closesRun.load() == i + 1; }, std::chrono::seconds(5))) {
                ++lostCloses;
                waitFor([&] { return closesRun.load() == i + 1; }, std::chrono::seconds(30));
            }
        }
        stop = true;
        traffic.join();
    });
    EXPECT_EQ(lostTasks, 0) << "tasks that waited for a later event";
    EXPECT_EQ(lostCloses, 0) << "closes that waited for a later event";
    EXPECT_GE(app->core().wakesSeen.load(), 1u) << "the loop never slept on its own wake";
}

// Dark pixels in a region of a light window: glyphs drawn.
int inkIn(X11Driver& x, ::Window xw, const kit::PointF& p, const SizeF& s) {
    auto px = x.capture(xw, static_cast<int>(p.x), static_cast<int>(p.y), static_cast<int>(s.width), static_cast<int>(s.height));
    int ink = 0;
    for (auto c : px) {
        int lum = ((c >> 16) & 255) + ((c >> 8) & 255) + (c & 255);
        if (lum < 3 * 150) ink++;
    }
    return ink;
}

// Strongly coloured pixels: colour emoji drawn.
int colourIn(X11Driver& x, ::Window xw, const kit::PointF& p, const SizeF& s) {
    auto px = x.capture(xw, static_cast<int>(p.x), static_cast<int>(p.y), static_cast<int>(s.width), static_cast<int>(s.height));
    int n = 0;
    for (auto c : px) {
        int r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
        if (std::max({r, g, b}) - std::min({r, g, b}) > 80) n++;
    }
    return n;
}

TEST_F(GuiTest, ChineseTextIsDrawnWithRealGlyphs) {
    X11Driver x;
    ASSERT_TRUE(x.ok());
    // Same number of characters: a missing CJK font draws the fallback '?' for each one.
    auto cjk = std::make_shared<kit::Label>("主控制台投屏翻译");
    auto question = std::make_shared<kit::Label>("????????");
    auto emoji = std::make_shared<kit::Label>("💡 计费规则");
    std::string title = uniqueTitle("kit glyphs");
    auto w = app->NewWindow(title);
    w->SetContent(kit::NewVBox({cjk, question, emoji}));
    w->Resize({400, 150});
    w->SetPositionBeforeShow(1450, 40);
    keepOnTop(w);
    w->Show();
    int cjkInk = 0, qInk = 0, emojiColour = 0;
    runWith([&] {
        ::Window xw = waitMapped(x, w, title);
        waitFor([&] { return inkIn(x, xw, absolute(w, *cjk), cjk->Size()) > 0; });
        X11Driver::pause(100);
        cjkInk = inkIn(x, xw, absolute(w, *cjk), cjk->Size());
        qInk = inkIn(x, xw, absolute(w, *question), question->Size());
        emojiColour = colourIn(x, xw, absolute(w, *emoji), emoji->Size());
    });
    EXPECT_GT(emojiColour, 20) << "the emoji beyond the first plane is not drawn in colour";
    EXPECT_GT(qInk, 0);
    EXPECT_GT(cjkInk, qInk * 2) << "CJK glyphs look like fallback glyphs: " << cjkInk << " vs " << qInk;
}

TEST_F(GuiTest, InformationStacksOverACustomDialogAndEscClosesTheTopOne) {
    X11Driver x;
    ASSERT_TRUE(x.ok());
    std::string title = uniqueTitle("kit dialogs");
    auto w = app->NewWindow(title);
    w->SetContent(std::make_shared<kit::Label>("背景"));
    w->Resize({500, 400});
    w->SetPositionBeforeShow(1350, 560);
    keepOnTop(w);
    w->Show();
    std::atomic<int> infoClosed{0}, customClosed{0};
    std::atomic<bool> callbackOffUi{false};
    auto dialogs = [&] {
        std::lock_guard lock(w->core().mu);
        return w->core().dialogs.size();
    };
    runWith([&] {
        ::Window xw = waitMapped(x, w, title);
        (void)xw;
        kit::DialogPtr custom, info, locked;
        onUI([&] {
            custom = kit::ShowCustom("选择目标语言", "关闭", std::make_shared<kit::Label>("英语"), w);
            custom->SetOnClosed([&] {
                if (!app->OnUIThread()) callbackOffUi = true;
                customClosed++;
            });
            info = kit::ShowInformation("提示", "余额不足", w);
            info->SetOnClosed([&] { infoClosed++; });
        });
        EXPECT_EQ(dialogs(), 2u);
        X11Driver::pause(150);
        w->RequestFocus();
        X11Driver::pause(150);
        x.key(XK_Escape);
        EXPECT_TRUE(waitFor([&] { return infoClosed.load() == 1; }));
        EXPECT_EQ(customClosed.load(), 0);
        EXPECT_EQ(dialogs(), 1u);
        w->RequestFocus();
        X11Driver::pause(100);
        x.key(XK_Escape);
        EXPECT_TRUE(waitFor([&] { return customClosed.load() == 1; }));
        EXPECT_EQ(dialogs(), 0u);
        // Without buttons: Esc does not dismiss it; code does.
        onUI([&] { locked = kit::ShowCustomWithoutButtons("请稍候", std::make_shared<kit::Label>("登录中"), w); });
        X11Driver::pause(100);
        x.key(XK_Escape);
        X11Driver::pause(200);
        EXPECT_EQ(dialogs(), 1u);
        locked->Hide();
        EXPECT_EQ(dialogs(), 0u);
        // Cancelling a file open gives no reader and no error, on the UI thread.
        std::atomic<int> fileCalls{0};
        std::atomic<bool> gotReader{false}, gotError{false};
        onUI([&] {
            kit::ShowFileOpen(
                [&](std::shared_ptr<kit::FileReader> r, std::optional<core::Error> err) {
                    if (!app->OnUIThread()) callbackOffUi = true;
                    gotReader = r != nullptr;
                    gotError = err.has_value();
                    fileCalls++;
                },
                {".png", ".jpg"}, w);
        });
        w->RequestFocus();
        X11Driver::pause(150);
        x.key(XK_Escape);
        EXPECT_TRUE(waitFor([&] { return fileCalls.load() == 1; }));
        EXPECT_FALSE(gotReader.load());
        EXPECT_FALSE(gotError.load());
    });
    EXPECT_FALSE(callbackOffUi.load());
}

// An animation with nothing pending (the console's task pump between posts) is not ticked, even
// while others are; a poke once its work is pending has it ticked, also when the UI thread was
// asleep with no other animation to wake it.
TEST_F(GuiTest, AnAnimationWithNothingPendingIsTickedOnlyOncePoked) {
    auto pending = std::make_shared<std::atomic<bool>>(false);
    auto pumped = std::make_shared<std::atomic<int>>(0);
    auto pump = std::make_shared<kit::Animation>(std::chrono::milliseconds(2), [pumped](float) { (*pumped)++; });
    pump->SetWorkPending([pending] { return pending->load(); });
    auto frames = std::make_shared<std::atomic<int>>(0);
    auto clock = std::make_shared<kit::Animation>(std::chrono::milliseconds(100), [frames](float) { (*frames)++; });
    auto w = app->NewWindow(uniqueTitle("kit poke"));
    w->SetContent(std::make_shared<kit::Label>("等待"));
    w->Show();
    runWith([&] {
        pump->Start();
        onUI([] {});  // the UI thread has looked at its animations and sleeps with none due
        pending->store(true);
        pump->Poke();
        EXPECT_TRUE(waitFor([&] { return pumped->load() >= 1; }));
        pending->store(false);
        onUI([] {});
        const int before = pumped->load();
        clock->Start();
        EXPECT_TRUE(waitFor([&] { return frames->load() >= 30; }));
        EXPECT_LE(pumped->load(), before + 1) << "ticked while nothing was pending";
        pending->store(true);
        pump->Poke();
        EXPECT_TRUE(waitFor([&] { return pumped->load() > before + 1; }));
        clock->Stop();
        pump->Stop();
    });
}

TEST_F(GuiTest, SettersFromManyThreadsWhileDrawing) {
    X11Driver x;
    ASSERT_TRUE(x.ok());
    auto label = std::make_shared<kit::Label>("状态：等待输入");
    auto entry = std::make_shared<kit::Entry>();
    auto slider = std::make_shared<kit::Slider>(18, 96, 1);
    auto select = std::make_shared<kit::Select>(std::vector<std::string>{"中文", "英语"});
    auto check = std::make_shared<kit::Check>("阴影");
    auto rect = std::make_shared<kit::Rectangle>(core::Rgba{10, 20, 30, 255});
    rect->SetMinSize({40, 20});
    auto image = std::make_shared<kit::Image>();
    image->SetMinSize({64, 16});
    auto button = std::make_shared<kit::Button>("投屏");
    auto box = kit::NewVBox({label, entry, slider, select, check, rect, image, button});
    std::string title = uniqueTitle("kit threads");
    auto w = app->NewWindow(title);
    w->SetContent(std::make_shared<kit::Scroll>(box));
    w->Resize({480, 420});
    w->Show();
    std::atomic<int> selectCalls{0};
    select->SetOnChanged([&](const std::string&) { selectCalls++; });
    auto ticks = std::make_shared<std::atomic<int>>(0);
    auto anim = std::make_shared<kit::Animation>(std::chrono::milliseconds(100), [ticks](float) { (*ticks)++; });
    anim->Start();
    runWith([&] {
        waitMapped(x, w, title);
        const char* words[] = {"翻译", "识别", "字幕", "背景", "阿拉伯语", "马来语", "ভাষা", "言語"};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; t++) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 400; i++) {
                    std::string word = words[(i + t) % 8];
                    label->SetText("状态：" + word + std::to_string(i));
                    entry->SetText(word);
                    slider->SetValue(18 + (i % 70));
                    select->SetOptions({"中文", "英语", word});
                    select->SetSelectedSilently(word);
                    check->SetText(word);
                    rect->SetFillColor({static_cast<std::uint8_t>(i), 20, 30, 255});
                    auto px = std::make_shared<kit::ImageData>();
                    px->width = 16;
                    px->height = 4;
                    px->rgba.assign(16 * 4 * 4, static_cast<std::uint8_t>(i));
                    image->SetPixels(px);
                    button->SetImportance(i % 2 ? kit::Importance::High : kit::Importance::Medium);
                    if (i % 200 == 0) app->SetTheme(std::make_shared<kit::DefaultTheme>());
                    if (i % 50 == 0) {
                        button->Hide();
                        button->Show();
                        w->Resize({480.f + static_cast<float>(i % 3), 420});
                    }
                    if (i % 7 == 0) std::this_thread::yield();
                }
            });
        }
        for (auto& t : threads) t.join();
        // The UI thread is alive, animation ticks went on, and the last state is drawn.
        onUI([&] { select->SetSelected("英语"); });
        EXPECT_TRUE(waitFor([&] { return ticks->load() > 5; }));
        anim->Stop();
    });
    EXPECT_EQ(selectCalls.load(), 1);
    EXPECT_EQ(select->Selected(), "英语");
}


// A drag layer as the subtitle windows use it: it records what the pointer did, on which thread.
class DragLayer final : public kit::CustomWidget, public kit::Draggable, public kit::Tappable, public kit::Mouseable {
public:
    std::atomic<int> taps{0}, drags{0}, dragEnds{0}, downs{0}, ups{0};
    std::atomic<float> dx{0};
    std::atomic<bool> offUi{false};
    kit::App* app = nullptr;

    void Tapped(const kit::PointerEvent&) override { check(), taps++; }
    void Dragged(const kit::PointerEvent& e) override {
        check();
        drags++;
        dx = dx.load() + e.dx;
    }
    void DragEnd() override { check(), dragEnds++; }
    void MouseDown(const kit::PointerEvent&) override { check(), downs++; }
    void MouseUp(const kit::PointerEvent&) override { check(), ups++; }

protected:
    std::unique_ptr<kit::WidgetRenderer> CreateRenderer() override {
        struct R final : kit::WidgetRenderer {
            std::shared_ptr<kit::Rectangle> rect = std::make_shared<kit::Rectangle>(core::Rgba{0, 0, 0, 0});
            void Layout(SizeF size) override { rect->Resize(size); }
            SizeF MinSize() override { return {10, 10}; }
            void Refresh() override {}
            kit::Objects GetObjects() override { return {rect}; }
        };
        return std::make_unique<R>();
    }

private:
    void check() {
        if (!app->OnUIThread()) offUi = true;
    }
};

TEST_F(GuiTest, UndecoratedWindowRoutesPointerToTheTopmostWidgetAndResizesFromItsEdges) {
    X11Driver x;
    ASSERT_TRUE(x.ok());
    auto layer = std::make_shared<DragLayer>();
    layer->app = app.get();
    auto text = std::make_shared<kit::Text>("字幕", core::Rgba{255, 230, 140, 255});
    std::string title = uniqueTitle("kit undecorated");
    auto w = app->CreateUndecoratedWindow(title);
    w->SetContent(kit::NewStack({std::make_shared<kit::Rectangle>(core::Rgba{20, 20, 20, 255}), kit::NewCenter(text), layer}));
    w->Resize({300, 120});
    w->SetPositionBeforeShow(1500, 400);
    keepOnTop(w);
    std::atomic<int> resizeEnds{0};
    w->setResizeEndHook([&](const kit::NativeHandle&) { resizeEnds++; });
    w->Show();
    runWith([&] {
        ::Window xw = waitMapped(x, w, title);
        auto g = x.geometry(xw);
        EXPECT_EQ(g.x, 1500) << "position before show";
        EXPECT_EQ(g.y, 400);
        EXPECT_TRUE(w->createdUndecorated());
        int cx = g.x + g.width / 2, cy = g.y + g.height / 2;
        x.click(cx, cy);
        EXPECT_TRUE(waitFor([&] { return layer->taps.load() == 1; }));
        // Press, drag 30 px to the left in small steps, release.
        x.moveTo(cx, cy);
        X11Driver::pause();
        x.button(true);
        for (int i = 1; i <= 10; i++) {
            x.moveTo(cx - 3 * i, cy);
            X11Driver::pause(15);
        }
        x.button(false);
        EXPECT_TRUE(waitFor([&] { return layer->dragEnds.load() == 1; }));
        EXPECT_NEAR(layer->dx.load(), -30, 0.5);
        EXPECT_EQ(layer->taps.load(), 1) << "a drag is no tap";
        EXPECT_EQ(layer->downs.load(), 2);
        EXPECT_TRUE(waitFor([&] { return layer->ups.load() == 2; }));

        // The right edge band comes before the widget under it.
        int edgeX = g.x + g.width - 3;
        x.moveTo(edgeX, cy);
        X11Driver::pause();
        x.button(true);
        for (int i = 1; i <= 10; i++) {
            x.moveTo(edgeX + 5 * i, cy);
            X11Driver::pause(15);
        }
        X11Driver::pause(60);
        x.button(false);
        EXPECT_TRUE(waitFor([&] { return resizeEnds.load() == 1; }));
        EXPECT_TRUE(waitFor([&] { return x.geometry(xw).width == 350; })) << x.geometry(xw).width;
        EXPECT_EQ(layer->downs.load(), 2) << "the resize press reached the widget";
        EXPECT_TRUE(waitFor([&] { return w->Canvas().Size().width == 350; }));
    });
    EXPECT_FALSE(layer->offUi.load());
}

TEST_F(GuiTest, OverlayTakesAllInputUntilRemoved) {
    X11Driver x;
    ASSERT_TRUE(x.ok());
    std::atomic<int> taps{0};
    auto button = std::make_shared<kit::Button>("账户", [&] { taps++; });
    auto overlay = kit::NewCenter(std::make_shared<kit::Label>("请先登录"));
    std::string title = uniqueTitle("kit overlay");
    auto w = app->NewWindow(title);
    w->SetContent(kit::NewVBox({button, std::make_shared<kit::Spacer>()}));
    w->AddOverlay(overlay);
    w->Resize({300, 160});
    w->SetPositionBeforeShow(1500, 600);
    keepOnTop(w);
    w->Show();
    runWith([&] {
        ::Window xw = waitMapped(x, w, title);
        auto g = x.geometry(xw);
        kit::PointF bp = absolute(w, *button);
        int bx = g.x + static_cast<int>(bp.x + button->Size().width / 2), by = g.y + static_cast<int>(bp.y + button->Size().height / 2);
        x.click(bx, by);
        X11Driver::pause(200);
        EXPECT_EQ(taps.load(), 0) << "the overlay lets a click through";
        w->RemoveOverlay(overlay);
        // The pointer rests on the button: with the overlay gone it shows hovered, with no event
        // to bring the frame that ImGui needs to settle its hover.
        const std::uint32_t plain = (228u << 16) | (230u << 8) | 234u;  // the theme's "button"
        auto fill = [&] {
            auto px = x.capture(xw, static_cast<int>(bp.x) + 4, static_cast<int>(bp.y + button->Size().height / 2), 1, 1);
            return px.empty() ? 0u : px[0];
        };
        EXPECT_TRUE(waitFor([&] { return fill() != plain && fill() != 0; }, std::chrono::seconds(2)))
            << std::hex << "the button under the pointer is not drawn hovered: " << fill();
        x.click(bx, by);
        EXPECT_TRUE(waitFor([&] { return taps.load() == 1; }));
    });
}

// The event loop's end waits a while for a UI callback still running, then leaves the UI thread
// behind; the application's end then waits for that thread, which still runs on it.
TEST_F(GuiTest, AUiCallbackStillRunningAtTheEndHoldsTheApplicationsEnd) {
    std::atomic<bool> entered{false}, release{false};
    runWith([&] {
        app->RunOnUI([&] {
            entered = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        ASSERT_TRUE(eventually([&] { return entered.load(); }));
    });
    // Run has returned with the callback still held; the application goes while it runs on.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        release = true;
    });
    app.reset();
    EXPECT_TRUE(release.load()) << "the application ended before its UI thread";
    releaser.join();
}

// A path that belongs to the UI thread, reached from another thread while the UI thread runs, is
// logged once per place; before Run, on the UI thread and after Run every thread may pass. Each
// case runs in a child process of its own, since the mode is read once per process.
TEST_F(GuiTest, ExpectUIThreadLogsEachPlaceOnceReachedFromAnotherThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("ORVANTA_UI_THREAD_CHECKS", "log", 1);
            std::mutex mu;
            std::vector<std::string> lines;
            core::setLogSink([&](std::string_view line) {
                std::lock_guard lock(mu);
                lines.emplace_back(line);
            });
            kit::ExpectUIThread("before run");
            runWith([&] {
                onUI([&] { kit::ExpectUIThread("on the ui thread"); });
                kit::ExpectUIThread("layout a");
                kit::ExpectUIThread("layout a");
                std::thread([] { kit::ExpectUIThread("layout b"); }).join();
                kit::ExpectUIThread("layout a");
            });
            kit::ExpectUIThread("after run");
            core::setLogSink(nullptr);
            auto count = [&](const std::string& what) {
                std::lock_guard lock(mu);
                return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
                    return l.find("ui_thread_violation what=" + core::quote(what)) != std::string::npos;
                });
            };
            std::fprintf(stderr, "counts a=%d b=%d before=%d ui=%d after=%d\n", static_cast<int>(count("layout a")),
                         static_cast<int>(count("layout b")), static_cast<int>(count("before run")),
                         static_cast<int>(count("on the ui thread")), static_cast<int>(count("after run")));
            std::fflush(stderr);
            TearDown();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "counts a=1 b=1 before=0 ui=0 after=0");
}

TEST_F(GuiTest, ExpectUIThreadAbortsInAbortModeOnlyWhenReachedFromAnotherThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ::setenv("ORVANTA_UI_THREAD_CHECKS", "abort", 1);
            kit::ExpectUIThread("before run");
            runWith([&] {
                onUI([&] { kit::ExpectUIThread("on the ui thread"); });
                // The child ends here without its tear-down.
                std::error_code ec;
                std::filesystem::remove_all(tempDir(), ec);
                kit::ExpectUIThread("layout from a worker");
            });
        },
        "ui_thread_violation what=\"layout from a worker\"");
}

// What the X server shows of a whole window.
std::vector<std::uint32_t> windowPixels(X11Driver& x, ::Window xw) {
    auto g = x.geometry(xw);
    return x.capture(xw, 0, 0, g.width, g.height);
}

// Runs fn (given the window's native handle) on the main thread, between two frames, and returns
// its answer; false when it could not run.
bool betweenFrames(const kit::WindowPtr& w, std::function<bool(const kit::NativeHandle&)> fn) {
    auto answer = std::make_shared<std::promise<bool>>();
    auto got = answer->get_future();
    w->runNative([fn = std::move(fn), answer](const kit::NativeHandle& h) { answer->set_value(fn(h)); },
                 [answer](kit::NativeUnavailable) { answer->set_value(false); });
    return got.wait_for(untilTestTimeout()) == std::future_status::ready && got.get();
}

// The window's frame counts read between two frames: none is half way through its present, so a
// frame counted after a change is one begun after it.
struct FrameCounts {
    std::uint64_t presented = 0, partial = 0;
};
FrameCounts frameCounts(const kit::WindowPtr& w) {
    auto counts = std::make_shared<FrameCounts>();
    auto& core = w->core();
    EXPECT_TRUE(betweenFrames(w, [&core, counts](const kit::NativeHandle&) {
        *counts = {core.framesPresented.load(), core.partialFrames.load()};
        return true;
    }));
    return *counts;
}

// Until the window shows every change made so far: the UI thread has laid out what changed size,
// the main thread has drawn a frame begun after that (or wants none), and the X server has done
// all the toolkit's connection asked (the puts and copies of that frame). The frame that showed
// one change may have been drawn before the rest of it was made, so a capture right after it can
// read a window half way between two frames. A window being typed in always wants one more frame:
// it is not waited for to go idle.
void waitShown(const kit::WindowPtr& w) {
    auto& core = w->core();
    auto since = std::make_shared<std::optional<std::uint64_t>>();  // main thread only
    EXPECT_TRUE(waitFor([&] {
        auto laidOut = std::make_shared<std::promise<void>>();
        auto passed = laidOut->get_future();
        core.app.postUI([laidOut] { laidOut->set_value(); });
        if (passed.wait_for(untilTestTimeout()) != std::future_status::ready) return false;
        return betweenFrames(w, [&core, since](const kit::NativeHandle& h) {
            if (core.layoutQueued.load()) return false;
            const bool drawn = !core.wantsFrame() || (*since && core.framesBuilt.load() > **since);
            if (!*since) *since = core.framesBuilt.load();
            if (drawn) XSync(h.display, False);
            return drawn;
        });
    })) << "the window never showed its last change";
}

// The window's pixels as its frames left them, then as a whole redraw (an expose) draws them, once
// that redraw reached the screen through the compositor; and whether the redraw was whole.
struct PixelsAndWholeRedraw {
    std::vector<std::uint32_t> before, whole;
    bool redrawnWhole = false;
    std::size_t differ() const {
        if (before.size() != whole.size()) return std::max(before.size(), whole.size());
        std::size_t n = 0;
        for (std::size_t i = 0; i < whole.size(); i++) n += before[i] != whole[i];
        return n;
    }
};
PixelsAndWholeRedraw pixelsAndWholeRedraw(X11Driver& x, const kit::WindowPtr& w, ::Window xw) {
    PixelsAndWholeRedraw r;
    auto& core = w->core();
    waitShown(w);
    r.before = windowPixels(x, xw);
    const FrameCounts counts = frameCounts(w);
    XClearArea(x.display(), xw, 0, 0, 0, 0, True);
    XFlush(x.display());
    EXPECT_TRUE(waitFor([&] { return core.framesPresented.load() > counts.presented; })) << "no frame after the expose";
    r.redrawnWhole = core.partialFrames.load() == counts.partial;
    waitFor([&] {
        r.whole = windowPixels(x, xw);
        return r.whole == r.before;
    });
    return r;
}

TEST_F(GuiTest, SmallChangesRedrawOnlyTheirRectanglesAndLookLikeAWholeRedraw) {
    X11Driver x;
    ASSERT_TRUE(x.ok());
    auto label = std::make_shared<kit::Label>("拾音强度：0%");
    MeterBars meter(20, 24);
    auto& bars = meter.bars;
    auto& barObjects = meter.objects;
    auto entry = std::make_shared<kit::Entry>(kit::EntryKind::MultiLine);
    entry->SetText("第一句原文\nthe first sentence");
    // Every character is in the atlas from the start: a new one rebuilds it, which redraws all text.
    auto status = std::make_shared<kit::Label>("状态：识别中，翻译中");
    std::string title = uniqueTitle("kit damage");
    auto w = app->NewWindow(title);
    w->SetContent(kit::NewVBox({label, kit::NewGrid(20, barObjects), std::make_shared<kit::Button>("启动"),
                                std::make_shared<kit::Check>("阴影"), entry, status, std::make_shared<kit::Spacer>()}));
    w->Resize({600, 320});
    w->SetPositionBeforeShow(1300, 60);
    keepOnTop(w);
    w->Show();
    auto& core = w->core();
    runWith([&] {
        ::Window xw = waitMapped(x, w, title);
        // The window manager and the compositor expose a newly mapped window (and again when it is
        // raised into the floating layer) in their own time, and each expose makes the next frame
        // whole. The steps start once a small change of the status line is drawn partially, that
        // is once the window keeps its own pixels; it ends on the status line's first text.
        bool settled = false;
        for (int attempt = 0; attempt < 50 && !settled; attempt++) {
            for (const char* text : {"状态：识别中", "状态：识别中，翻译中"}) {
                const FrameCounts before = frameCounts(w);
                status->SetText(text);
                waitShown(w);
                ASSERT_GT(core.framesPresented.load(), before.presented) << "no frame for the status";
                settled = core.partialFrames.load() > before.partial;
            }
        }
        ASSERT_TRUE(settled) << "no small change was ever drawn partially";
        // Level-meter steps and status texts, each shown by a frame of its own.
        const core::Rgba lit{80, 200, 120, 255}, unlit{60, 60, 60, 255};
        for (int step = 0; step < 12; step++) {
            int level = (step * 7) % 20;
            // The window manager or the compositor may expose the window at any time (more so
            // on a loaded machine), and the frame after an expose is drawn whole: a step whose
            // frame was whole changes the label once more, and one of three must be partial.
            // Each try adds a dot the label draws: a frame that looks like the last one is not
            // presented at all, and a trailing space draws nothing.
            bool partialSeen = false;
            for (int attempt = 0; attempt < 3 && !partialSeen; attempt++) {
                const FrameCounts before = frameCounts(w);
                for (int b = 0; b < 20; b++) bars[static_cast<size_t>(b)]->SetFillColor(b < level ? lit : unlit);
                label->SetText("拾音强度：" + std::to_string(level * 5) + "%" + std::string(static_cast<size_t>(attempt), '.'));
                if (step % 3 == 0) status->SetText(step % 2 ? "状态：识别中" : "状态：翻译中");
                waitShown(w);
                ASSERT_GT(core.framesPresented.load(), before.presented) << "step " << step << " try " << attempt;
                partialSeen = core.partialFrames.load() > before.partial;
            }
            EXPECT_TRUE(partialSeen) << "step " << step << " redrew the whole window three times";
            // The new state reached the window: the middle bar has the colour of its level.
            auto& mid = bars[10];
            kit::PointF p = absolute(w, *mid);
            kit::SizeF s = mid->Size();
            core::Rgba want = 10 < level ? lit : unlit;
            std::uint32_t rgb = (std::uint32_t{want.r} << 16) | (std::uint32_t{want.g} << 8) | want.b;
            EXPECT_TRUE(waitFor([&] {
                auto px = x.capture(xw, static_cast<int>(p.x + s.width / 2), static_cast<int>(p.y + s.height / 2), 1, 1);
                return !px.empty() && px[0] == rgb;
            })) << "step " << step;
        }
        // An expose draws the window whole: the pixels are the same.
        auto redraw = pixelsAndWholeRedraw(x, w, xw);
        EXPECT_TRUE(redraw.redrawnWhole) << "the expose was not drawn whole";
        EXPECT_EQ(redraw.differ(), 0u) << "pixels differ between the partial redraws and a whole one";
    });
}

// A meter's bars and its label changed while nothing else changes are drawn alone: the frame
// leaves out the plain objects that draw nothing where they are and draws their rectangles only,
// and the window looks as a whole redraw draws it, a multi-line entry (which draws in a window of
// its own) disabled and enabled meanwhile too. So too with the pointer resting on a button (ImGui's
// hover of an object left out of a frame) and below a scrolled list. While an entry is being
// typed in (an item ImGui holds, which a frame that left it out would drop), every frame is
// compared whole.
TEST_F(GuiTest, AMeterChangingAloneIsDrawnAloneAndLooksLikeAWholeRedraw) {
    X11Driver x;
    ASSERT_TRUE(x.ok());
    auto label = std::make_shared<kit::Label>("拾音强度：20%");
    MeterBars meter(50, 28);
    auto button = std::make_shared<kit::Button>("开始采集", [] {});
    auto entry = std::make_shared<kit::Entry>(kit::EntryKind::SingleLine);
    entry->SetText("热词");
    kit::Objects lines;
    for (int i = 1; i <= 30; i++)
        lines.push_back(std::make_shared<kit::Label>("第" + std::to_string(i) + "句原文 the sentence, 번역 " + std::to_string(i)));
    auto scroll = std::make_shared<kit::Scroll>(kit::NewVBox(lines));
    auto scrollBox = kit::NewFixedCell(400, 120, scroll);
    // A multi-line entry draws its text in an ImGui window of its own.
    auto notes = std::make_shared<kit::Entry>(kit::EntryKind::MultiLine);
    notes->SetText("第一句原文\nthe first sentence");
    auto status = std::make_shared<kit::Label>("状态：识别中");
    std::string title = uniqueTitle("kit region");
    auto w = app->NewWindow(title);
    w->SetContent(kit::NewVBox({label, kit::NewGrid(50, meter.objects), kit::NewHBox({button, entry}), scrollBox, notes,
                                status, std::make_shared<kit::Spacer>()}));
    w->Resize({640, 420});
    w->SetPositionBeforeShow(1200, 80);
    keepOnTop(w);
    w->Show();
    auto& core = w->core();
    const core::Rgba lit{80, 200, 120, 255}, unlit{30, 30, 30, 255};
    int level = 10;
    // One meter step: the bars up to the level lit and the label's percentage (two digits: the
    // label keeps its width); true once its frame was presented.
    auto step = [&] {
        level = 10 + (level * 7 + 3) % 40;
        std::uint64_t presented = core.framesPresented.load();
        for (int b = 0; b < 50; b++) meter.bars[static_cast<size_t>(b)]->SetFillColor(b < level ? lit : unlit);
        label->SetText("拾音强度：" + std::to_string(level * 2) + "%");
        if (level % 2) notes->Disable();
        else notes->Enable();
        return waitFor([&] { return core.framesPresented.load() > presented; });
    };
    runWith([&] {
        ::Window xw = waitMapped(x, w, title);
        auto g = x.geometry(xw);
        auto centre = [&](const kit::CanvasObject& obj) {
            kit::PointF p = absolute(w, obj);
            return std::pair{g.x + static_cast<int>(p.x + obj.Size().width / 2), g.y + static_cast<int>(p.y + obj.Size().height / 2)};
        };
        struct Case {
            const char* name;
            std::function<void()> before;
            bool drawnAlone;
        };
        const Case cases[] = {
            {"nobody at the window", [] {}, true},
            {"the pointer resting on the button",
             [&] {
                 auto [bx, by] = centre(*button);
                 x.moveTo(bx, by);
             },
             true},
            {"an entry being typed in",
             [&] {
                 auto [ex, ey] = centre(*entry);
                 x.click(ex, ey);
                 x.key(XK_a);
             },
             false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            c.before();
            if (c.drawnAlone) {
                // Exposes by the window manager or the compositor (each makes the next frame
                // whole) and the frames that settle the pointer's hover come in their own time:
                // steps until one is drawn alone.
                bool alone = false;
                for (int attempt = 0; attempt < 50 && !alone; attempt++) {
                    std::uint64_t region = core.regionFrames.load();
                    ASSERT_TRUE(step()) << "no frame for a meter step";
                    alone = core.regionFrames.load() > region;
                }
                ASSERT_TRUE(alone) << "no meter step was drawn alone";
            } else {
                ASSERT_TRUE(waitFor([&] { return entry->GetText().find('a') != std::string::npos; })) << "the entry took no key";
            }
            const std::uint64_t regionBefore = core.regionFrames.load();
            for (int i = 0; i < 8; i++) ASSERT_TRUE(step()) << "no frame for a meter step";
            if (c.drawnAlone)
                EXPECT_GT(core.regionFrames.load(), regionBefore) << "the meter steps were not drawn alone";
            else
                EXPECT_EQ(core.regionFrames.load(), regionBefore) << "a frame left out the entry being typed in";
            // The last step reached the window: the bar at the level's edge has its colour.
            kit::PointF p = absolute(w, *meter.bars[static_cast<size_t>(level - 1)]);
            EXPECT_TRUE(waitFor([&] {
                auto px = x.capture(xw, static_cast<int>(p.x) + 4, static_cast<int>(p.y) + 14, 1, 1);
                return !px.empty() && px[0] == ((80u << 16) | (200u << 8) | 120u);
            })) << "the last step's bars are not on the screen";
            auto redraw = pixelsAndWholeRedraw(x, w, xw);
            EXPECT_TRUE(redraw.redrawnWhole) << "the expose was not drawn whole";
            EXPECT_EQ(redraw.differ(), 0u) << "pixels differ between the meter's frames and a whole redraw";
        }
    });
}

// A meter back at levels it showed before goes to the window from the pixels kept when GL drew
// them, without GL, and the window looks as a whole redraw draws it, also after a frame that GL
// draws again (texts never shown, above and below the bars) whose rectangles' bounds reach over
// bars put from memory, which the back buffer does not hold.
TEST_F(GuiTest, AMeterBackAtLevelsItShowedIsPutFromKeptPixelsAndLooksLikeAWholeRedraw) {
    X11Driver x;
    ASSERT_TRUE(x.ok());
    auto label = std::make_shared<kit::Label>("拾音强度：0%");
    MeterBars meter(50, 28);
    auto status = std::make_shared<kit::Label>("状态：本地音频采集已启动");
    std::string title = uniqueTitle("kit kept");
    auto w = app->NewWindow(title);
    w->SetContent(kit::NewVBox({label, kit::NewGrid(50, meter.objects), status, std::make_shared<kit::Spacer>()}));
    w->Resize({640, 260});
    w->SetPositionBeforeShow(1240, 100);
    keepOnTop(w);
    w->Show();
    auto& core = w->core();
    const core::Rgba lit{200, 90, 64, 255}, unlit{30, 30, 30, 255};
    // One meter step as the capture panel makes it: the bars up to the level lit, the percentage.
    auto step = [&](int level) {
        std::uint64_t presented = core.framesPresented.load();
        for (int b = 0; b < 50; b++) meter.bars[static_cast<size_t>(b)]->SetFillColor(b < level ? lit : unlit);
        label->SetText("拾音强度：" + std::to_string(level * 2) + "%");
        return waitFor([&] { return core.framesPresented.load() > presented; });
    };
    auto barShows = [&](::Window xw, int bar, core::Rgba c) {
        kit::PointF p = absolute(w, *meter.bars[static_cast<size_t>(bar)]);
        const std::uint32_t rgb = (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
        return waitFor([&] {
            auto px = x.capture(xw, static_cast<int>(p.x) + 4, static_cast<int>(p.y) + 14, 1, 1);
            return !px.empty() && px[0] == rgb;
        });
    };
    runWith([&] {
        ::Window xw = waitMapped(x, w, title);
        // Levels it moves through again and again, until the fall to the last one came from
        // memory; then a frame GL draws alone: a percentage not shown before above the bars'
        // left end and the last bar in a colour of its own, while the bars between were put from
        // memory and GL last drew some of them lit. An expose by the window manager or the
        // compositor makes a frame whole (which keeps nothing and draws everything anew), so the
        // sequence is tried again until its last frame was drawn alone.
        const int levels[] = {34, 11, 43, 10};
        bool drawnAlone = false;
        for (int attempt = 0; attempt < 20 && !drawnAlone; attempt++) {
            bool fallFromMemory = false;
            for (int round = 0; round < 20 && !fallFromMemory; round++) {
                for (int level : levels) {
                    const std::uint64_t before = core.framesFromMemory.load();
                    ASSERT_TRUE(step(level)) << "no frame for level " << level;
                    fallFromMemory = level == 10 && core.framesFromMemory.load() > before;
                }
            }
            ASSERT_TRUE(fallFromMemory) << "no meter step was put from kept pixels";
            EXPECT_TRUE(barShows(xw, 9, lit)) << "the kept step's bars are not on the screen";
            EXPECT_TRUE(barShows(xw, 10, unlit)) << "the kept step's bars are not on the screen";
            const std::uint64_t kept = core.framesFromMemory.load(), region = core.regionFrames.load();
            const std::uint64_t presented = core.framesPresented.load();
            label->SetText("拾音强度：" + std::to_string(51 + 2 * attempt) + "%");
            meter.bars[49]->SetFillColor({250, static_cast<std::uint8_t>(250 - attempt), 40, 255});
            ASSERT_TRUE(waitFor([&] { return core.framesPresented.load() > presented; }));
            EXPECT_EQ(core.framesFromMemory.load(), kept) << "a text never shown was put from memory";
            drawnAlone = core.regionFrames.load() > region;
            EXPECT_TRUE(barShows(xw, 11, unlit)) << "bars put from memory were copied over from the back buffer";
            meter.bars[49]->SetFillColor(unlit);
        }
        EXPECT_TRUE(drawnAlone) << "the frame after the kept steps was never drawn alone";
        ASSERT_TRUE(step(10));
        auto redraw = pixelsAndWholeRedraw(x, w, xw);
        EXPECT_TRUE(redraw.redrawnWhole) << "the expose was not drawn whole";
        EXPECT_EQ(redraw.differ(), 0u) << "pixels differ between the kept and drawn meter steps and a whole redraw";
    });
}

// An image whose buffer changes in a strip (a subtitle line revealed a little more) redraws that
// strip alone, and the window shows the whole buffer as a whole redraw shows it.
TEST_F(GuiTest, AnImageUpdatedInAStripRedrawsOnlyTheStrip) {
    X11Driver x;
    ASSERT_TRUE(x.ok());
    constexpr int kW = 480, kH = 64, kStrip = 24;
    auto buffer = std::make_shared<kit::ImageData>();
    buffer->width = kW;
    buffer->height = kH;
    buffer->rgba.assign(static_cast<size_t>(kW) * kH * 4, 0);
    auto paint = [&](int from, int to, core::Rgba c) {
        auto next = std::make_shared<kit::ImageData>(*buffer);
        for (int y = 0; y < kH; y++)
            for (int px = from; px < to; px++) {
                std::uint8_t* d = next->rgba.data() + (static_cast<size_t>(y) * kW + px) * 4;
                d[0] = c.r, d[1] = c.g, d[2] = c.b, d[3] = 255;
            }
        buffer = next;
    };
    paint(0, kW, {20, 30, 90, 255});
    auto image = std::make_shared<kit::Image>(kit::ImagePtr(buffer));
    image->SetFillMode(kit::ImageFill::Original);
    std::string title = uniqueTitle("kit strip");
    auto w = app->NewWindow(title);
    w->SetContent(kit::NewVBox({std::make_shared<kit::Label>("字幕"), image, std::make_shared<kit::Spacer>()}));
    w->Resize({560, 200});
    w->SetPositionBeforeShow(1300, 420);
    keepOnTop(w);
    w->Show();
    auto& core = w->core();
    // The frame counters, read on the main thread between two frames.
    struct Counts {
        std::uint64_t presented = 0, partial = 0, pixels = 0;
    };
    auto counts = [&] {
        Counts c;
        onMain([&] {
            c = {core.framesPresented.load(), core.partialFrames.load(), core.pixelsRedrawn.load()};
            return true;
        });
        return c;
    };
    runWith([&] {
        ::Window xw = waitMapped(x, w, title);
        kit::PointF at = absolute(w, *image);
        const int ix = static_cast<int>(at.x), iy = static_cast<int>(at.y);
        // Strip after strip in colours of their own, each once the window has drawn all it had to
        // (the frames of its start, of the strip or the attempt before), so that the frames
        // counted are the strip's alone, until it has drawn them all. An expose makes a frame
        // whole, so a strip is painted again (in its next shade) until all its frames are partial.
        int step = 0;
        for (int from = 0; from + kStrip <= kW; from += kStrip, step++) {
            bool partialSeen = false;
            for (int attempt = 0; attempt < 50 && !partialSeen; attempt++) {
                core::Rgba c{static_cast<std::uint8_t>(100 + 7 * step), static_cast<std::uint8_t>(200 - attempt),
                             static_cast<std::uint8_t>(40 + 5 * step), 255};
                paint(from, from + kStrip, c);
                waitInputTaken(w);
                const Counts before = counts();
                onUI([&] { image->UpdatePixels(buffer, {from, 0, kStrip, kH}); });
                ASSERT_TRUE(waitFor([&] { return core.framesPresented.load() > before.presented; })) << "strip " << step;
                waitInputTaken(w);
                const Counts after = counts();
                partialSeen = after.partial - before.partial == after.presented - before.presented;
                if (!partialSeen) continue;
                // The strip and a pixel each side for the filtering, no more, in all its frames.
                EXPECT_LE(after.pixels - before.pixels, static_cast<std::uint64_t>(kStrip + 2) * (kH + 2))
                    << "strip " << step << " in " << after.presented - before.presented << " frames";
                std::uint32_t rgb = (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
                EXPECT_TRUE(waitFor([&] {
                    auto px = x.capture(xw, ix + from + kStrip / 2, iy + kH / 2, 1, 1);
                    return !px.empty() && px[0] == rgb;
                })) << "strip " << step << " never showed";
            }
            ASSERT_TRUE(partialSeen) << "strip " << step << " was never drawn partially";
        }
        // What the window shows of the image is the buffer.
        auto shown = x.capture(xw, ix, iy, kW, kH);
        ASSERT_EQ(shown.size(), static_cast<size_t>(kW) * kH);
        size_t wrong = 0;
        for (int y = 0; y < kH; y++)
            for (int px = 0; px < kW; px++) {
                const std::uint8_t* d = buffer->rgba.data() + (static_cast<size_t>(y) * kW + px) * 4;
                std::uint32_t want = (std::uint32_t{d[0]} << 16) | (std::uint32_t{d[1]} << 8) | d[2];
                wrong += shown[static_cast<size_t>(y) * kW + px] != want;
            }
        EXPECT_EQ(wrong, 0u) << "pixels of the image differ from its buffer";
        // An expose draws the window whole: the same pixels.
        EXPECT_EQ(pixelsAndWholeRedraw(x, w, xw).differ(), 0u) << "pixels differ between the partial redraws and a whole one";
    });
}

// An undecorated window (a subtitle window) of fills and images placed pixel for pixel is drawn
// without GL where GL draws in software, where it changed, and shows what GL shows of the same
// objects in an ordinary window, pixel for pixel: an image revealed strip by strip in texels of
// every opacity, then shown in part, a band that changes colour, a translucent tint over all. A frame that holds the
// toolkit's own text is drawn by GL, the frames after it by the CPU again, and the window looks as
// a whole redraw draws it.
TEST_F(GuiTest, AnUndecoratedWindowOfFillsAndImagesIsDrawnWithoutGlAsGlDrawsIt) {
    X11Driver x;
    ASSERT_TRUE(x.ok());
    constexpr int kW = 300, kH = 40, kStrip = 30;
    // The image's buffer, shared by both windows' images: strips painted in one after another.
    auto buffer = std::make_shared<kit::ImageData>();
    buffer->width = kW;
    buffer->height = kH;
    buffer->rgba.assign(static_cast<size_t>(kW) * kH * 4, 0);
    auto paint = [&](int from, int step) {
        auto next = std::make_shared<kit::ImageData>(*buffer);
        for (int y = 0; y < kH; y++)
            for (int px = from; px < from + kStrip; px++) {
                std::uint8_t* d = next->rgba.data() + (static_cast<size_t>(y) * kW + px) * 4;
                // Opacities from none to full across the strip, colours of the step.
                d[0] = static_cast<std::uint8_t>(40 + 13 * step + y);
                d[1] = static_cast<std::uint8_t>(250 - 9 * step - px % 7);
                d[2] = static_cast<std::uint8_t>(90 + 3 * y);
                d[3] = static_cast<std::uint8_t>(std::min(255, (px - from) * 255 / (kStrip - 1) + (y % 3)));
            }
        buffer = next;
    };
    struct Shown {
        kit::WindowPtr window;
        std::shared_ptr<kit::Image> image;
        std::shared_ptr<kit::Rectangle> band;
        std::shared_ptr<kit::Text> caption;
        ::Window xw = 0;
    };
    auto make = [&](bool undecorated, int left) {
        Shown s;
        const std::string title = uniqueTitle(undecorated ? "kit cpu" : "kit gl");
        s.window = undecorated ? app->CreateUndecoratedWindow(title) : app->NewWindow(title);
        s.image = std::make_shared<kit::Image>(kit::ImagePtr(buffer));
        s.image->SetFillMode(kit::ImageFill::Original);
        s.band = std::make_shared<kit::Rectangle>(core::Rgba{30, 160, 200, 255});
        s.band->SetMinSize({0, 16});
        s.caption = std::make_shared<kit::Text>("字幕", core::Rgba{255, 230, 140, 255});
        s.caption->Hide();
        auto tint = std::make_shared<kit::Rectangle>(core::Rgba{255, 255, 255, 40});
        s.window->SetContent(kit::NewStack({std::make_shared<kit::Rectangle>(core::Rgba{24, 28, 40, 255}),
                                            kit::NewVBox({s.image, s.band, s.caption, std::make_shared<kit::Spacer>()}),
                                            tint}));
        s.window->Resize({340, 120});
        s.window->SetPositionBeforeShow(left, 560);
        keepOnTop(s.window);
        s.window->Show();
        return std::pair{s, title};
    };
    auto [cpu, cpuTitle] = make(true, 1180);
    auto [gl, glTitle] = make(false, 1560);
    auto& core = cpu.window->core();
    runWith([&] {
        cpu.xw = waitMapped(x, cpu.window, cpuTitle);
        gl.xw = waitMapped(x, gl.window, glTitle);
        const auto g = x.geometry(cpu.xw);
        ASSERT_EQ(x.geometry(gl.xw).width, g.width);
        ASSERT_EQ(x.geometry(gl.xw).height, g.height);
        // Both windows show the same pixels (a wait for the state both frames reach).
        auto same = [&] {
            std::vector<std::uint32_t> a, b;
            const bool ok = waitFor([&] {
                a = windowPixels(x, cpu.xw);
                b = windowPixels(x, gl.xw);
                return a == b;
            });
            if (!ok && a.size() == b.size()) {
                std::size_t n = 0, first = a.size();
                for (std::size_t i = 0; i < a.size(); i++)
                    if (a[i] != b[i] && n++ == 0) first = i;
                ADD_FAILURE() << n << " pixels differ, the first at (" << first % g.width << ", " << first / g.width
                              << "): " << std::hex << a[first] << " drawn without GL, " << b[first] << " by GL";
            }
            return ok;
        };
        // One change in both windows; true once the undecorated window presented it.
        auto change = [&](const std::function<void(Shown&)>& fn) {
            const std::uint64_t presented = core.framesPresented.load();
            onUI([&] {
                fn(cpu);
                fn(gl);
            });
            return waitFor([&] { return core.framesPresented.load() > presented; });
        };
        int step = 0;
        // Strips until all have been revealed, each shown as GL shows it; the frames after the
        // first expose of the window manager or the compositor are partial.
        auto reveal = [&] {
            const std::uint64_t byCpu = core.framesByCpu.load(), partial = core.partialFrames.load();
            for (int from = 0; from + kStrip <= kW; from += kStrip, step++) {
                paint(from, step);
                ASSERT_TRUE(change([&](Shown& s) {
                    s.image->UpdatePixels(buffer, {from, 0, kStrip, kH});
                    if (step % 3 == 0)
                        s.band->SetFillColor({static_cast<std::uint8_t>(30 + 20 * (step % 10)), 160,
                                              static_cast<std::uint8_t>(200 - 15 * (step % 10)), 255});
                })) << "strip " << step;
                EXPECT_TRUE(same()) << "strip " << step;
            }
            EXPECT_GT(core.framesByCpu.load(), byCpu) << "no strip was drawn without GL";
            EXPECT_GT(core.partialFrames.load(), partial) << "no strip was drawn alone";
        };
        reveal();
        EXPECT_EQ(gl.window->core().framesByCpu.load(), 0u) << "an ordinary window was drawn without GL";
        // The image shown in part, more of it step by step: the columns shown are the image's,
        // the rest what lies below, and a step of a column redraws a small part of the image.
        for (int columns : {0, 7, 40, 41, 95, 160, 299, -1}) {
            const std::uint64_t pixels = core.pixelsRedrawn.load(), partial = core.partialFrames.load();
            ASSERT_TRUE(change([&](Shown& s) { s.image->SetShownWidth(columns); })) << columns << " columns";
            EXPECT_TRUE(same()) << columns << " columns";
            if (columns == 41 && core.partialFrames.load() > partial) {
                EXPECT_LT(core.pixelsRedrawn.load() - pixels, static_cast<std::uint64_t>(kW) * kH / 3)
                    << "a column more redrew most of the image";
            }
        }
        // The toolkit's own text: GL draws the frame, whole, and it looks as GL's window does.
        const std::uint64_t byCpu = core.framesByCpu.load();
        ASSERT_TRUE(change([](Shown& s) { s.caption->Show(); }));
        EXPECT_TRUE(same()) << "with the caption";
        EXPECT_EQ(core.framesByCpu.load(), byCpu) << "text of the toolkit's font was drawn without GL";
        // Without it the CPU draws again (once it tries again) what changes from then on.
        ASSERT_TRUE(change([](Shown& s) { s.caption->Hide(); }));
        buffer = std::make_shared<kit::ImageData>(*buffer);
        std::fill(buffer->rgba.begin(), buffer->rgba.end(), 0);
        ASSERT_TRUE(change([&](Shown& s) { s.image->SetPixels(buffer); }));
        bool again = false;
        for (int attempt = 0; attempt < 100 && !again; attempt++) {
            const std::uint64_t before = core.framesByCpu.load();
            ASSERT_TRUE(change([&](Shown& s) { s.band->SetFillColor({static_cast<std::uint8_t>(attempt), 90, 90, 255}); }));
            again = core.framesByCpu.load() > before;
        }
        ASSERT_TRUE(again) << "the CPU never drew again after a frame GL drew";
        reveal();
        auto redraw = pixelsAndWholeRedraw(x, cpu.window, cpu.xw);
        EXPECT_TRUE(redraw.redrawnWhole) << "the expose was not drawn whole";
        EXPECT_EQ(redraw.differ(), 0u) << "pixels differ between the frames drawn without GL and a whole redraw";
    });
}

// A window resized between small changes, by the window manager or by the toolkit, draws each
// change where its new size puts it: the frames that follow a resize copy from a back buffer the
// GL driver sized after the drawable, and none may copy from outside it (an X error ends the
// process). Small changes at the last size are partial again.
TEST_F(GuiTest, AWindowResizedBetweenSmallChangesDrawsEachChangeAtItsNewSize) {
    X11Driver x;
    ASSERT_TRUE(x.ok());
    auto corner = std::make_shared<kit::Rectangle>(core::Rgba{200, 40, 40, 255});
    corner->SetMinSize({24, 24});
    auto status = std::make_shared<kit::Label>("状态：识别中");
    std::string title = uniqueTitle("kit resized");
    auto w = app->NewWindow(title);
    w->SetContent(kit::NewBorder(status, kit::NewHBox({std::make_shared<kit::Spacer>(), corner}), nullptr, nullptr));
    w->Resize({400, 240});
    w->SetPositionBeforeShow(1300, 300);
    keepOnTop(w);
    w->Show();
    auto& core = w->core();
    runWith([&] {
        ::Window xw = waitMapped(x, w, title);
        const std::pair<int, int> sizes[] = {{330, 200}, {460, 280}, {300, 180}, {420, 260}, {360, 300}, {440, 190}};
        int step = 0;
        auto showCorner = [&](int width, int height) {
            const core::Rgba c{static_cast<std::uint8_t>(60 + 20 * step), static_cast<std::uint8_t>(220 - 15 * step), 90, 255};
            onUI([&] {
                corner->SetFillColor(c);
                status->SetText("状态：识别中" + std::string(static_cast<size_t>(step % 3), ' '));
            });
            const std::uint32_t rgb = (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
            EXPECT_TRUE(waitFor([&] {
                auto px = x.capture(xw, width - 12, height - 12, 1, 1);
                return !px.empty() && px[0] == rgb;
            })) << "step " << step << " at " << width << "x" << height << " never showed its corner";
            step++;
        };
        for (std::size_t i = 0; i < std::size(sizes); i++) {
            const auto [width, height] = sizes[i];
            // Every other size from the window manager's side, the rest through the toolkit.
            if (i % 2 == 0) {
                XResizeWindow(x.display(), xw, static_cast<unsigned>(width), static_cast<unsigned>(height));
                XFlush(x.display());
            } else {
                w->Resize({static_cast<float>(width), static_cast<float>(height)});
            }
            ASSERT_TRUE(waitFor([&] {
                auto g = x.geometry(xw);
                return g.width == width && g.height == height;
            })) << "the window never took " << width << "x" << height;
            showCorner(width, height);
            showCorner(width, height);
        }
        // At the last size small changes are drawn partially again.
        const auto [width, height] = sizes[std::size(sizes) - 1];
        bool partialSeen = false;
        for (int attempt = 0; attempt < 20 && !partialSeen; attempt++) {
            std::uint64_t partial = core.partialFrames.load();
            showCorner(width, height);
            partialSeen = core.partialFrames.load() > partial;
        }
        EXPECT_TRUE(partialSeen) << "no small change after the resizes was drawn partially";
        // What the window shows is what a whole redraw (an expose) shows.
        EXPECT_EQ(pixelsAndWholeRedraw(x, w, xw).differ(), 0u)
            << "pixels differ between the frames after the resizes and a whole redraw";
    });
}

// An X request of the main thread that fails with no trap waiting for it is one request that did
// nothing, never the end of the program. GLFW puts Xlib's default handler, which ends the process,
// back after each of its own trapped requests (creating a window is one); on a desktop such a
// failure comes with the window manager or the server acting between two requests: a partial
// present of a window the server resized after the GL driver last looked at its size, a request
// naming a window manager's frame just destroyed.
TEST_F(GuiTest, AFailedRequestWithNoTrapWaitingIsLoggedAndTheProgramGoesOn) {
    X11Driver x;
    ASSERT_TRUE(x.ok());
    std::mutex mu;
    std::vector<std::string> lines;
    core::setLogSink([&](std::string_view line) {
        std::lock_guard lock(mu);
        lines.emplace_back(line);
    });
    auto fill = std::make_shared<kit::Rectangle>(core::Rgba{200, 40, 40, 255});
    std::string title = uniqueTitle("kit failed request");
    auto w = app->NewWindow(title);
    w->SetContent(fill);
    w->Resize({200, 120});
    w->SetPositionBeforeShow(1300, 300);
    w->Show();
    runWith([&] {
        ::Window xw = waitMapped(x, w, title);
        // A window that no longer exists, named by a request of the toolkit's own connection.
        const ::Window gone = XCreateSimpleWindow(x.display(), DefaultRootWindow(x.display()), 0, 0, 1, 1, 0, 0, 0);
        XDestroyWindow(x.display(), gone);
        XSync(x.display(), False);
        std::atomic<bool> ran{false};
        w->runNative(
            [&](const kit::NativeHandle& h) {
                XMapWindow(h.display, gone);
                XSync(h.display, False);
                ran = true;
            },
            [](kit::NativeUnavailable) {});
        ASSERT_TRUE(waitFor([&] { return ran.load(); }));
        EXPECT_TRUE(waitFor([&] {
            std::lock_guard lock(mu);
            return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
                return l.find("kit: X error ignored: BadWindow") != std::string::npos;
            });
        })) << "the failed request was not logged";
        // The program goes on drawing.
        onUI([&] { fill->SetFillColor({40, 200, 90, 255}); });
        EXPECT_TRUE(waitFor([&] {
            auto px = x.capture(xw, 100, 60, 1, 1);
            return !px.empty() && px[0] == 0x28C85A;
        })) << "no frame after the failed request";
    });
    core::setLogSink(nullptr);
}

// New characters in one window rebuild the shared font atlas; a window of fills, a stroked
// frame and an image (a subtitle window) looks the same after it and draws nothing again.
TEST_F(GuiTest, ARebuiltFontAtlasRedrawsNothingOfAWindowWithoutText) {
    X11Driver x;
    ASSERT_TRUE(x.ok());
    auto fill = std::make_shared<kit::Rectangle>(core::Rgba{16, 16, 22, 255});
    auto frame = std::make_shared<kit::Rectangle>(core::Rgba{0, 0, 0, 0});
    frame->SetStrokeColor({214, 220, 230, 255});
    frame->SetStrokeWidth(1);
    auto pixels = std::make_shared<kit::ImageData>();
    pixels->width = 200;
    pixels->height = 40;
    pixels->rgba.assign(200 * 40 * 4, 200);
    auto image = std::make_shared<kit::Image>(kit::ImagePtr(pixels));
    image->SetFillMode(kit::ImageFill::Original);
    std::string plainTitle = uniqueTitle("kit no text"), textTitle = uniqueTitle("kit text");
    auto plain = app->NewWindow(plainTitle);
    plain->SetContent(kit::NewStack({fill, frame, kit::NewVBox({image, std::make_shared<kit::Spacer>()})}));
    plain->Resize({320, 120});
    plain->SetPositionBeforeShow(1300, 640);
    auto label = std::make_shared<kit::Label>("字幕");
    auto texts = app->NewWindow(textTitle);
    texts->SetContent(kit::NewVBox({label, std::make_shared<kit::Spacer>()}));
    texts->Resize({320, 120});
    texts->SetPositionBeforeShow(1300, 800);
    keepOnTop(plain);
    plain->Show();
    texts->Show();
    auto& core = plain->core();
    runWith([&] {
        waitMapped(x, plain, plainTitle);
        waitMapped(x, texts, textTitle);
        // Characters no text has shown yet, a few at a time; an expose of the plain window (the
        // window manager's, in its own time) draws it whole, so a rebuild is tried again until
        // one passes without.
        const char32_t first = U'\u4E00' + static_cast<char32_t>(std::hash<std::string>{}(textTitle) % 2000);
        bool quiet = false;
        for (int attempt = 0; attempt < 20 && !quiet; attempt++) {
            std::u32string fresh;
            for (int k = 0; k < 3; k++) fresh += static_cast<char32_t>(first + 3 * attempt + k);
            std::uint64_t built = core.framesBuilt.load(), redrawn = core.pixelsRedrawn.load();
            std::uint64_t textFrames = texts->core().framesPresented.load();
            onUI([&] { label->SetText(core::utf8::fromRunes(fresh)); });
            // The atlas was rebuilt (every window is laid out and drawn again) and the text shown.
            ASSERT_TRUE(waitFor([&] { return texts->core().framesPresented.load() > textFrames; }));
            ASSERT_TRUE(waitFor([&] { return core.framesBuilt.load() > built; })) << "no frame after the rebuild";
            // The main thread runs its tasks between frames: once this one ran, that frame is done.
            std::atomic<bool> between{false};
            core.app.postMain([&] { between = true; });
            core.app.wake();
            ASSERT_TRUE(waitFor([&] { return between.load(); }));
            quiet = core.pixelsRedrawn.load() == redrawn;
        }
        EXPECT_TRUE(quiet) << "every atlas rebuild redrew the window without text";
    });
}

// A window shown before its first layout opens at its content's least size, instead of growing to
// it after its first frames and moving everything drawn in them.
TEST_F(GuiTest, AWindowShownBeforeItsFirstLayoutOpensAtItsLeastSize) {
    auto block = std::make_shared<kit::Rectangle>(core::Rgba{10, 20, 30, 255});
    block->SetMinSize({420, 260});
    std::string title = uniqueTitle("kit least size");
    auto w = app->NewWindow(title);
    w->SetContent(block);
    w->Resize({120, 80});
    w->SetPositionBeforeShow(1480, 500);
    std::mutex mu;
    std::optional<std::pair<int, int>> mappedAt;
    w->setMapHook([&](const kit::NativeHandle& h) {
        int width = 0, height = 0;
        glfwGetWindowSize(h.glfw, &width, &height);
        std::lock_guard lock(mu);
        if (!mappedAt) mappedAt = std::make_pair(width, height);
    });
    w->Show();
    runWith([&] {
        ASSERT_TRUE(waitFor([&] {
            std::lock_guard lock(mu);
            return mappedAt.has_value();
        })) << "the window was never mapped";
        std::lock_guard lock(mu);
        EXPECT_GE(mappedAt->first, 420);
        EXPECT_GE(mappedAt->second, 260);
    });
}

TEST_F(GuiTest, SettingWhatIsAlreadyShownAsksForNoFrame) {
    X11Driver x;
    ASSERT_TRUE(x.ok());
    auto label = std::make_shared<kit::Label>("状态：等待输入");
    auto text = std::make_shared<kit::Text>("字幕", core::Rgba{255, 230, 140, 255});
    auto rect = std::make_shared<kit::Rectangle>(core::Rgba{10, 20, 30, 255});
    rect->SetMinSize({40, 20});
    auto button = std::make_shared<kit::Button>("投屏");
    auto select = std::make_shared<kit::Select>(std::vector<std::string>{"中文", "英语"});
    select->SetSelectedSilently("英语");
    auto check = std::make_shared<kit::Check>("阴影");
    auto slider = std::make_shared<kit::Slider>(18, 96, 1);
    slider->SetValue(40);
    auto entry = std::make_shared<kit::Entry>();
    entry->SetText("你好");
    auto rich = std::make_shared<kit::RichText>(std::vector<kit::RichTextSegment>{{"余额", "primary"}});
    std::string title = uniqueTitle("kit no frame");
    auto w = app->NewWindow(title);
    w->SetContent(kit::NewVBox({label, text, rect, button, select, check, slider, entry, rich}));
    w->Resize({400, 420});
    w->SetPositionBeforeShow(1480, 500);
    w->Show();
    struct Case {
        const char* what;
        std::function<void()> set;
    };
    std::vector<Case> cases = {
        {"Label::SetText", [&] { label->SetText("状态：等待输入"); }},
        {"Label::SetAlignment", [&] { label->SetAlignment(kit::TextAlign::Leading); }},
        {"Text::SetText", [&] { text->SetText("字幕"); }},
        {"Text::SetColor", [&] { text->SetColor({255, 230, 140, 255}); }},
        {"Rectangle::SetFillColor", [&] { rect->SetFillColor({10, 20, 30, 255}); }},
        {"Rectangle::SetStrokeWidth", [&] { rect->SetStrokeWidth(0); }},
        {"Rectangle::SetMinSize", [&] { rect->SetMinSize({40, 20}); }},
        {"Rectangle::Refresh", [&] { rect->Refresh(); }},
        {"Label::Refresh", [&] { label->Refresh(); }},
        {"Button::SetText", [&] { button->SetText("投屏"); }},
        {"Button::SetImportance", [&] { button->SetImportance(kit::Importance::Medium); }},
        {"Select::SetSelectedSilently", [&] { select->SetSelectedSilently("英语"); }},
        {"Select::SetOptions", [&] { select->SetOptions({"中文", "英语"}); }},
        {"Check::SetChecked", [&] { check->SetChecked(false); }},
        {"Check::SetText", [&] { check->SetText("阴影"); }},
        {"Slider::SetValue", [&] { slider->SetValue(40); }},
        {"Entry::SetText", [&] { entry->SetText("你好"); }},
        {"RichText::SetSegments", [&] { rich->SetSegments({{"余额", "primary"}}); }},
        {"Widget::Enable", [&] { button->Enable(); }},
        {"CanvasObject::Show", [&] { label->Show(); }},
    };
    auto& core = w->core();
    // No frame for 300 ms: the window is idle.
    auto settle = [&] {
        std::uint64_t last = core.framesBuilt.load();
        auto since = std::chrono::steady_clock::now();
        return waitFor([&] {
            std::uint64_t now = core.framesBuilt.load();
            if (now != last) {
                last = now;
                since = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - since > std::chrono::milliseconds(300);
        });
    };
    runWith([&] {
        waitMapped(x, w, title);
        ASSERT_TRUE(settle()) << "the window never went idle";
        for (auto& c : cases) {
            std::uint64_t built = core.framesBuilt.load();
            onUI(c.set);
            // A frame comes within one frame interval of a request.
            X11Driver::pause(100);
            EXPECT_EQ(core.framesBuilt.load(), built) << c.what << " with the value shown asked for a frame";
            EXPECT_FALSE(core.layoutQueued.load()) << c.what;
            if (core.framesBuilt.load() != built) { ASSERT_TRUE(settle()); }
        }
        // A real change does ask for one.
        std::uint64_t built = core.framesBuilt.load();
        label->SetText("状态：识别中");
        EXPECT_TRUE(waitFor([&] { return core.framesBuilt.load() > built; }));
    });
}


// The level meter as the capture panel builds it: 50 bars and a label. Each shown change of the
// level is one frame, with the pointer away from the window or resting over a bar, whether the
// label keeps its width or grows (a layout pass) or a bar alone changes; then the window stays idle.
TEST_F(GuiTest, EachShownChangeOfALevelMeterIsOneFrame) {
    X11Driver x;
    ASSERT_TRUE(x.ok());
    constexpr int kBars = 50;
    auto label = std::make_shared<kit::Label>("拾音强度：0%");
    MeterBars meter(kBars, 28);
    auto& bars = meter.bars;
    auto& barObjects = meter.objects;
    std::string title = uniqueTitle("kit meter");
    auto w = app->NewWindow(title);
    w->SetContent(kit::NewVBox({kit::NewHBox({label}), kit::NewGrid(kBars, barObjects), std::make_shared<kit::Button>("启动"),
                                std::make_shared<kit::Spacer>()}));
    w->Resize({700, 240});
    w->SetPositionBeforeShow(1180, 700);
    keepOnTop(w);
    w->Show();
    auto& core = w->core();
    // Settled: the UI thread has run what was posted before (a layout pass included) and the
    // main thread, where the frame state lives, has no frame to draw.
    // With the pointer over the window, its motion has arrived first.
    std::optional<ImVec2> pointerAt;
    auto idle = [&] {
        return waitFor([&] {
            onUI([] {});
            auto answer = std::make_shared<std::promise<bool>>();
            auto got = answer->get_future();
            app->core().postMain(
                [&core, &pointerAt, answer] {
                    const bool seen = !pointerAt || (core.lastCursor.x == pointerAt->x && core.lastCursor.y == pointerAt->y);
                    answer->set_value(seen && !core.wantsFrame() && !core.layoutQueued.load());
                },
                [answer] { answer->set_value(false); });
            return got.wait_for(std::chrono::seconds(10)) == std::future_status::ready && got.get();
        });
    };
    struct Step {
        int level;  // percent shown
        int lit;    // bars lit
        const char* what;
    };
    const Step steps[] = {{10, 5, "the label grows a digit"}, {12, 6, "the same width"}, {14, 7, "the same width"},
                          {100, 50, "the label grows a digit"}, {8, 4, "the label loses two"}, {9, 4, "the label alone"},
                          {9, 5, "a bar alone"}};
    runWith([&] {
        ::Window xw = waitMapped(x, w, title);
        for (bool pointerOver : {false, true}) {
            if (pointerOver) {
                kit::PointF p = absolute(w, *bars[25]);
                auto g = x.geometry(xw);
                pointerAt = ImVec2(std::floor(p.x) + 3, std::floor(p.y) + 10);
                x.moveTo(g.x + static_cast<int>(pointerAt->x), g.y + static_cast<int>(pointerAt->y));
            } else {
                x.moveTo(5, 5);
            }
            ASSERT_TRUE(idle()) << "the window never went idle";
            for (const Step& step : steps) {
                const std::uint64_t built = core.framesBuilt.load();
                onUI([&] {
                    for (int b = 0; b < kBars; b++)
                        bars[static_cast<size_t>(b)]->SetFillColor(b < step.lit ? core::Rgba{80, 200, 120, 255}
                                                                                 : core::Rgba{60, 60, 60, 255});
                    label->SetText("拾音强度：" + std::to_string(step.level) + "%");
                });
                ASSERT_TRUE(waitFor([&] { return core.framesBuilt.load() > built; })) << step.what << ": no frame";
                ASSERT_TRUE(idle()) << step.what;
                EXPECT_EQ(core.framesBuilt.load() - built, 1u)
                    << step.what << (pointerOver ? ", the pointer over a bar" : ", the pointer away");
            }
        }
    });
}

// The pointer's position in root coordinates is X's, wherever it is: over no window of the
// program, over one, and back.
TEST_F(GuiTest, ThePointerPositionIsWhereXHasIt) {
    X11Driver x;
    ASSERT_TRUE(x.ok());
    std::string title = uniqueTitle("kit pointer");
    auto w = app->NewWindow(title);
    w->SetContent(kit::NewVBox({std::make_shared<kit::Label>("指针"), std::make_shared<kit::Spacer>()}));
    w->Resize({300, 200});
    w->SetPositionBeforeShow(1500, 100);
    keepOnTop(w);
    w->Show();
    runWith([&] {
        ::Window xw = waitMapped(x, w, title);
        auto g = x.geometry(xw);
        const std::pair<int, int> places[] = {{17, 23}, {g.x + 40, g.y + 50}, {g.x + 120, g.y + 90}, {301, 7}};
        for (auto [px, py] : places) {
            x.moveTo(px, py);
            EXPECT_TRUE(waitFor([&] {
                kit::CursorPosition c = kit::cursorPosition();
                return c.valid && c.x == px && c.y == py;
            })) << "at " << px << "," << py << " the toolkit has " << kit::cursorPosition().x << "," << kit::cursorPosition().y;
        }
    });
}

TEST_F(GuiTest, APressAndReleaseInsideAWidgetIsAClickWhateverThePointerDoesNext) {
    X11Driver x;
    ASSERT_TRUE(x.ok());
    std::atomic<int> taps{0};
    auto button = std::make_shared<kit::Button>("停止识别", [&] { taps++; });
    auto layer = std::make_shared<DragLayer>();
    layer->app = app.get();
    std::string title = uniqueTitle("kit click");
    auto w = app->NewWindow(title);
    w->SetContent(kit::NewVBox({button, kit::NewFixedCell(200, 60, layer), std::make_shared<kit::Spacer>()}));
    w->Resize({420, 260});
    w->SetPositionBeforeShow(1400, 420);
    keepOnTop(w);
    w->Show();
    enum class Then { LeaveWidget, LeaveWindow, Stay };
    struct Case {
        const char* what;
        int pressMs;           // how long the button is held
        bool releaseOutside;   // the pointer leaves the widget before the release
        Then then;             // where the pointer goes at once after the release
        int clicks;
    };
    const Case cases[] = {
        {"release, then off the widget at once", 40, false, Then::LeaveWidget, 1},
        {"release, then out of the window at once", 40, false, Then::LeaveWindow, 1},
        {"press, release and off the widget between two frames", 0, false, Then::LeaveWidget, 1},
        {"release and stay", 40, false, Then::Stay, 1},
        {"press inside, release outside", 40, true, Then::Stay, 0},
    };
    runWith([&] {
        ::Window xw = waitMapped(x, w, title);
        for (bool onLayer : {false, true}) {
            for (const Case& c : cases) {
                auto g = x.geometry(xw);
                const kit::CanvasObject& target = onLayer ? static_cast<kit::CanvasObject&>(*layer) : *button;
                kit::PointF p = absolute(w, target);
                kit::SizeF s = target.Size();
                int cx = g.x + static_cast<int>(p.x + s.width / 2), cy = g.y + static_cast<int>(p.y + s.height / 2);
                int offX = g.x + g.width / 2, offY = g.y + g.height - 20;  // the spacer
                int before = onLayer ? layer->taps.load() : taps.load();
                x.moveTo(cx, cy);
                X11Driver::pause();
                x.button(true);
                if (c.pressMs > 0) X11Driver::pause(c.pressMs);
                if (c.releaseOutside) {
                    x.moveTo(offX, offY);
                    X11Driver::pause();
                }
                x.button(false);
                if (c.then == Then::LeaveWidget) x.moveTo(offX, offY);
                if (c.then == Then::LeaveWindow) x.moveTo(g.x - 200, g.y + g.height / 2);
                XSync(x.display(), False);
                auto clicks = [&] { return (onLayer ? layer->taps.load() : taps.load()) - before; };
                if (c.clicks > 0) {
                    EXPECT_TRUE(waitFor([&] { return clicks() == c.clicks; }, std::chrono::seconds(3)))
                        << (onLayer ? "custom widget: " : "button: ") << c.what << ": " << clicks() << " clicks";
                }
                X11Driver::pause(200);
                EXPECT_EQ(clicks(), c.clicks) << (onLayer ? "custom widget: " : "button: ") << c.what;
                x.moveTo(offX, offY);
                X11Driver::pause(100);
            }
        }
    });
    EXPECT_FALSE(layer->offUi.load());
}


// A damaged preferences file stays as it is through what code does (a programmatic tap, a handler
// run by a setter) and is written over, kept aside, once the operator clicks.
TEST_F(GuiTest, OnlyTheOperatorsClickWritesOverADamagedPreferencesFile) {
    X11Driver x;
    ASSERT_TRUE(x.ok());
    auto file = tempDir() / "damaged" / "preferences.json";
    std::filesystem::create_directories(file.parent_path());
    const std::string damaged = "{\"ui.target_langs\": \"英语\", ";
    { std::ofstream(file) << damaged; }
    kit::FilePreferenceStore prefs(file);
    std::atomic<int> taps{0};
    auto button = std::make_shared<kit::Button>("确定", [&] {
        prefs.setString("ui.target_langs", "日语");
        prefs.Flush();
        taps++;
    });
    auto check = std::make_shared<kit::Check>("阴影", [&](bool on) { prefs.setBool("ui.shadow_enabled", on); });
    std::string title = uniqueTitle("kit deliberate");
    auto w = app->NewWindow(title);
    w->SetContent(kit::NewVBox({button, check, std::make_shared<kit::Spacer>()}));
    w->Resize({320, 160});
    w->SetPositionBeforeShow(1500, 840);
    keepOnTop(w);
    w->Show();
    runWith([&] {
        ::Window xw = waitMapped(x, w, title);
        button->Tap();
        onUI([&] { check->SetChecked(true); });
        ASSERT_TRUE(waitFor([&] { return taps.load() == 1; }));
        prefs.Flush();
        EXPECT_EQ(core::readFile(file).value_or(""), damaged) << "code wrote over the damaged file";
        EXPECT_FALSE(std::filesystem::exists(file.string() + ".damaged"));
        auto g = x.geometry(xw);
        kit::PointF p = absolute(w, *button);
        x.click(g.x + static_cast<int>(p.x + button->Size().width / 2), g.y + static_cast<int>(p.y + button->Size().height / 2));
        EXPECT_TRUE(waitFor([&] { return taps.load() == 2; }));
    });
    EXPECT_EQ(core::readFile(file.string() + ".damaged").value_or(""), damaged);
    kit::FilePreferenceStore again(file);
    EXPECT_EQ(again.getString("ui.target_langs", ""), "日语");
    EXPECT_TRUE(again.getBool("ui.shadow_enabled", false)) << "what code set before is written with the operator's change";
}

}  // namespace
}  // namespace orvanta::testing
