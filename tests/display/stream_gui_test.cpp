// The subtitle stream widget in real windows under Xvfb with openbox and picom, at the subtitle
// windows' default geometry (720 x 96) and default style (three visible lines): after a long run
// of sentences the window shows the newest one, revealed on the toolkit's frames, without a
// thread started for the reveal.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "display/styles/app_font_theme.hpp"
#include "display/stream/source_stream_display.hpp"
#include "display/stream/source_stream_render.hpp"
#include "display/styles/subtitle_styles.hpp"
#include "display/windows/window_roots.hpp"
#include "font_fixture.hpp"
#include "kit/app.hpp"
#include "kit/canvas.hpp"
#include "kit/gui_fixture.hpp"
#include "support/kit_driver.hpp"
#include "thread_count.hpp"
// Xlib last: its macros collide with names above.
#include "kit/x11_driver.hpp"
#undef None
#undef Bool
#undef Status
#undef True
#undef False

namespace orvanta::display {
namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 720, kHeight = 96;  // a subtitle window's size before the operator changes it

struct Feed {
    const char* name;
    bool cues;  // the language windows' locked cues, else the speaker window's transcript
    std::string font;
    std::vector<std::string> sentences;
};

std::vector<std::string> englishTalk() {
    std::vector<std::string> out;
    for (int i = 1; i <= 20; ++i)
        out.push_back("Sentence " + std::to_string(i) + " of the talk is about the plan for the next quarter.");
    return out;
}

std::vector<std::string> chineseTalk() {
    std::vector<std::string> out;
    for (int i = 1; i <= 20; ++i) out.push_back("第" + std::to_string(i) + "句，我们今天讨论下个季度的计划和目标。");
    return out;
}

// Ink: pixels clearly brighter than the dark subtitle background.
bool ink(std::uint32_t px) { return ((px >> 16) & 0xff) + ((px >> 8) & 0xff) + (px & 0xff) > 3 * 110; }

class StreamGuiTest : public orvanta::testing::GuiTest {};

TEST_F(StreamGuiTest, DefaultWindowsShowTheNewestSentenceAfterALongRun) {
    REQUIRE_FONT(testfonts::kCJK);
    REQUIRE_FONT(testfonts::kLatin);
    orvanta::testing::X11Driver x;
    ASSERT_TRUE(x.ok());
    std::vector<Feed> feeds = {{"speaker", false, testfonts::kCJK, chineseTalk()},
                               {"English", true, testfonts::kLatin, englishTalk()}};
    struct Shown {
        std::shared_ptr<SourceStreamDisplay> display;
        kit::WindowPtr window;
        std::string title;
    };
    std::vector<Shown> shown;
    const SourceStreamStyle base = baseSubtitleStyle(SubtitleStyleSettings{});
    ASSERT_EQ(base.visibleLines, 3);
    std::uint64_t threadsDuringReveal = 0;

    runWith([&] {
        onUI([&] {
            setCJKFontIfNeeded(app.get(), "");
            for (const auto& f : feeds) {
                Shown s;
                s.title = uniqueTitle(std::string("stream ") + f.name);
                s.display = SourceStreamDisplay::New();
                s.display->SetReveal(true);
                SourceStreamStyle st = base;
                st.fontPath = f.font;
                s.display->SetStyle(st);
                s.window = app->CreateUndecoratedWindow(s.title);
                // The subtitle windows' own root: background, the widget, no drag layer here.
                auto background = std::make_shared<kit::Rectangle>(st.backgroundColor);
                s.window->SetContent(newOverlayWindowRoot(background, s.display, nullptr));
                s.window->Resize({kWidth, kHeight});
                s.window->Show();
                shown.push_back(std::move(s));
            }
        });
        for (auto& s : shown) ASSERT_TRUE(eventually([&] { return x.findWindow(s.title).has_value(); })) << s.title;

        // Twenty sentences, each revealed in full before the next one comes.
        const std::uint64_t threadsAtStart = orvanta::testing::threadsCreated();
        for (std::size_t i = 0; i < 20; ++i) {
            onUI([&] {
                for (std::size_t k = 0; k < feeds.size(); ++k) {
                    const auto& f = feeds[k];
                    std::vector<std::string> sofar(f.sentences.begin(), f.sentences.begin() + i + 1);
                    if (f.cues) {
                        shown[k].display->SetStreamingLockedCues(sofar, "");
                    } else {
                        std::string transcript;
                        for (const auto& t : sofar) transcript += t;
                        shown[k].display->SetStreaming(transcript, "");
                    }
                }
            });
            for (auto& s : shown)
                ASSERT_TRUE(eventually([&] { return !s.display->model().revealState().running; }, 20s)) << i;
        }
        threadsDuringReveal = orvanta::testing::threadsCreated() - threadsAtStart;

        for (std::size_t k = 0; k < feeds.size(); ++k) {
            SCOPED_TRACE(feeds[k].name);
            auto& s = shown[k];
            // What the widget lays out: its newest line ends the last sentence.
            std::vector<SourceStreamLine> lines;
            float lh = 0;
            SourceStreamStyle st;
            kit::PointF at;
            kit::SizeF size;
            onUI([&] {
                lines = s.display->model().displayLines(kWidth);
                lh = s.display->model().lineHeight();
                st = s.display->GetStyle();
                at = s.display->Position();
                size = s.display->Size();
            });
            ASSERT_FALSE(lines.empty());
            ASSERT_EQ(size.width, kWidth);
            ASSERT_LE(at.y + size.height, kHeight);
            ASSERT_GT(st.padding + 2 * lh, size.height) << "the default window holds one line only";
            std::string last = feeds[k].sentences.back();
            std::string lastLine = lines.back().text();
            ASSERT_FALSE(lastLine.empty());
            EXPECT_TRUE(last.ends_with(lastLine)) << lastLine;

            // What the screen shows: the newest line's ink where the first slot stands, inside the
            // window, and nothing of any older line.
            auto xw = x.findWindow(s.title);
            ASSERT_TRUE(xw);
            auto expected = renderSourceStreamLine(lines.back().runs, kWidth - 2 * st.padding, lh, st);
            auto older = renderSourceStreamLine(lines.front().runs, kWidth - 2 * st.padding, lh, st);
            auto overlap = [&](const text::RgbaImage& img, const std::vector<std::uint32_t>& px) {
                int both = 0, want = 0, got = 0;
                // Below the strip the root keeps covered at the window's top edge.
                for (int y = static_cast<int>(kTopCoverHeight); y < kHeight; ++y)
                    for (int xx = 0; xx < kWidth; ++xx) {
                        int ix = xx - static_cast<int>(at.x + st.padding), iy = y - static_cast<int>(at.y + st.padding);
                        const std::uint8_t* p =
                            ix >= 0 && iy >= 0 && ix < img.width && iy < img.height ? img.at(ix, iy) : nullptr;
                        bool e = p && p[3] > 160 && p[0] + p[1] + p[2] > 3 * 110;
                        bool g = ink(px[static_cast<std::size_t>(y) * kWidth + xx]);
                        want += e;
                        got += g;
                        both += e && g;
                    }
                return std::pair<double, int>{want ? static_cast<double>(both) / want : 0.0, got};
            };
            double match = 0;
            EXPECT_TRUE(eventually([&] {
                auto px = x.capture(*xw, 0, 0, kWidth, kHeight);
                if (px.size() != static_cast<std::size_t>(kWidth) * kHeight) return false;
                match = overlap(*expected, px).first;
                return match > 0.9;
            })) << "newest line on screen: " << match;
            auto px = x.capture(*xw, 0, 0, kWidth, kHeight);
            ASSERT_EQ(px.size(), static_cast<std::size_t>(kWidth) * kHeight);
            if (lines.size() > 1 && lines.front().text() != lastLine) {
                EXPECT_LT(overlap(*older, px).first, 0.6) << "an older line on screen: " << lines.front().text();
            }
        }
        onUI([&] {
            for (auto& s : shown) s.window->Close();
            shown.clear();
        });
    });
    // The reveal ran on the toolkit's frames: no thread was started for it.
    EXPECT_EQ(threadsDuringReveal, 0u);
}

// The texts a stream drew, as the test driver reads them: before any reader took some, the last
// kDrawnKept; once a reader said what it took, every later one until it is taken, however many
// were drawn between two readings, and after a reading that took them all, the last one alone.
class DrawnHistoryTest : public orvanta::testing::DriverGuiTest {};

TEST_F(DrawnHistoryTest, DrawnTextsStayUntilAReaderHasTakenThem) {
    REQUIRE_FONT(testfonts::kLatin);
    const std::string title = uniqueTitle("drawn history");
    std::shared_ptr<SourceStreamDisplay> display;
    kit::WindowPtr window;
    runWith([&] {
        onUI([&] {
            display = SourceStreamDisplay::New();
            SourceStreamStyle st = baseSubtitleStyle(SubtitleStyleSettings{});
            st.fontPath = testfonts::kLatin;
            display->SetStyle(st);
            window = app->CreateUndecoratedWindow(title);
            window->SetContent(newOverlayWindowRoot(std::make_shared<kit::Rectangle>(st.backgroundColor), display, nullptr));
            window->Resize({kWidth, kHeight});
            window->Show();
        });
        orvanta::testing::KitDriver d(m_socket.string());
        ASSERT_TRUE(d.connect(orvanta::testing::untilTestTimeout())) << d.lastError();
        // Each text drawn at a layout of its own, waited for without a reading of the driver.
        int said = 0;
        auto draw = [&](int n) {
            for (int i = 0; i < n; ++i) {
                const std::string text = "text " + std::to_string(++said);
                onUI([&] { display->SetStreaming(text, ""); });
                ASSERT_TRUE(eventually([&] { return display->ShownText() == text; })) << text;
            }
        };
        struct Drawn {
            std::uint64_t last = 0;
            std::vector<std::string> texts;
        };
        auto drawnOf = [&](const std::optional<orvanta::testing::KitWidget>& w) {
            Drawn out;
            if (!w || !w->raw.contains("details")) return out;
            const auto& drawn = w->raw["details"]["drawn"];
            out.last = drawn.value("last", std::uint64_t{0});
            for (const auto& t : drawn["texts"]) out.texts.push_back(t.get<std::string>());
            return out;
        };
        auto numbered = [](int from, int to) {
            std::vector<std::string> out;
            for (int i = from; i <= to; ++i) out.push_back("text " + std::to_string(i));
            return out;
        };
        const auto match = orvanta::testing::KitMatch::ID("subtitle_stream");

        ASSERT_NO_FATAL_FAILURE(draw(100));
        Drawn first = drawnOf(d.one(title, match));
        ASSERT_EQ(first.texts.size(), SourceStreamDisplay::kDrawnKept) << d.lastError();
        EXPECT_EQ(first.texts, numbered(100 - static_cast<int>(SourceStreamDisplay::kDrawnKept) + 1, 100));
        // The number of "text 100" (the window drew its empty text before the first one).
        const std::uint64_t at100 = first.last;

        // A reader takes them all: the last one drawn stays.
        EXPECT_EQ(drawnOf(d.oneTaking(title, match, at100)).texts, numbered(100, 100));
        // Far more than kDrawnKept drawn before the reader comes back: none is let go.
        ASSERT_NO_FATAL_FAILURE(draw(150));
        Drawn behind = drawnOf(d.oneTaking(title, match, at100));
        EXPECT_EQ(behind.last, at100 + 150);
        EXPECT_EQ(behind.texts, numbered(101, 250));
        // A reading that took part of them keeps the rest.
        EXPECT_EQ(drawnOf(d.oneTaking(title, match, at100 + 140)).texts, numbered(241, 250));
        EXPECT_EQ(drawnOf(d.oneTaking(title, match, at100 + 150)).texts, numbered(250, 250));
        onUI([&] {
            window->Close();
            window.reset();
            display.reset();
        });
    });
}

}  // namespace
}  // namespace orvanta::display
