// Subtitle text engine figures, each a ratio against a baseline measured in the same run:
//   1. first draw of a two-line subtitle (Chinese + English, Thai) against plain HarfBuzz +
//      FreeType, the two measured in alternation;
//   2. a repeat draw of the same subtitle from the caches against the first draw;
//   3. the stream's cost per reveal frame while a newly locked cue is revealed (the locked-cue
//      path), with 200 and 2,000 cues handed in against 10;
//   4. the line-image cache over a talk: its bytes at the 32 MiB bound, and its hit rate against
//      a cache as large as the old bound of 512 full-width lines.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "display/stream/source_stream_model.hpp"
#include "display/stream/source_stream_render.hpp"
#include "display/text/overlay_text.hpp"
#include "display/text/overlay_wrap.hpp"
#include "display/manual_frame_ticks.hpp"

using namespace orvanta;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kCJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
const std::string kThai = "/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf";
const std::string kLine1 = "今天我们开始讨论新的项目 Today we start the new project";
const std::string kLine2 = "วันนี้เราเริ่มโครงการใหม่ด้วยกัน";
constexpr float kSize = 36;

// Returns the upper median of the timed runs: with 1000 runs it is element 500 of the sorted
// times, so a few slow outliers do not move it. setup runs before the clock starts, and an empty
// function skips it. reps must be at least 1, since the median is read from the vector without a
// check.
double medianMicros(int reps, const std::function<void()>& setup, const std::function<void()>& body) {
    std::vector<double> t;
    for (int i = 0; i < reps; ++i) {
        if (setup) setup();
        auto a = Clock::now();
        body();
        t.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// The plain way: one FreeType face per font, HarfBuzz shaping, glyphs rendered and blended.
struct PlainFont {
    FT_Face face = nullptr;
    hb_font_t* font = nullptr;
    PlainFont(FT_Library lib, const std::string& path, int index) {
        FT_New_Face(lib, path.c_str(), index, &face);
        // The size is in 26.6 fixed point, so 36 becomes 2304. At 72 dpi one point is one pixel,
        // which gives a 36-pixel em. A width of 0 means the same as the height.
        FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(kSize * 64), 72, 72);
        // The HarfBuzz font takes its scale from the face when it is created, so the size has to
        // be set first. It also holds its own reference to the face.
        font = hb_ft_font_create_referenced(face);
    }
};

// Shapes the text as one run, then rasterizes glyph after glyph into an RGBA image of w by h
// pixels. Nothing is kept between calls except the capacity of rgba, so a repeated call pays for
// shaping and rendering again.
void plainDraw(PlainFont& f, const std::string& text, std::vector<std::uint8_t>& rgba, int w, int h) {
    hb_buffer_t* buf = hb_buffer_create();
    hb_buffer_add_utf8(buf, text.c_str(), static_cast<int>(text.size()), 0, -1);
    // Direction and script are guessed from the text itself. For the Chinese and English line the
    // first character with a script of its own is Han, so the whole line is shaped as Han.
    hb_buffer_guess_segment_properties(buf);
    hb_shape(f.font, buf, nullptr, 0);
    unsigned n = 0;
    auto* info = hb_buffer_get_glyph_infos(buf, &n);
    auto* pos = hb_buffer_get_glyph_positions(buf, &n);
    // Every pixel starts out transparent. After the first call the buffer is reused as long as the
    // image does not grow, so later calls pay for the clearing but not for an allocation.
    rgba.assign(static_cast<std::size_t>(w) * h * 4, 0);
    float pen = 0;
    int baseline = static_cast<int>(f.face->size->metrics.ascender >> 6) + 16;
    for (unsigned i = 0; i < n; ++i) {
        // After shaping, codepoint holds a glyph index of this face, no longer a Unicode value.
        // Loading overwrites the face's single glyph slot, so the bitmap must be copied out before
        // the next glyph. A glyph that fails to load or render is skipped, but the pen still
        // advances past it.
        if (FT_Load_Glyph(f.face, info[i].codepoint, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) == 0 &&
            FT_Render_Glyph(f.face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
            const FT_Bitmap& bm = f.face->glyph->bitmap;
            int ox = static_cast<int>(pen + pos[i].x_offset / 64.0f) + f.face->glyph->bitmap_left;
            // bitmap_top counts upwards from the baseline while image rows count downwards, hence
            // the subtraction.
            int oy = baseline - f.face->glyph->bitmap_top;
            for (unsigned r = 0; r < bm.rows; ++r)
                for (unsigned c = 0; c < bm.width; ++c) {
                    int x = ox + static_cast<int>(c), y = oy + static_cast<int>(r);
                    if (x < 0 || y < 0 || x >= w || y >= h) continue;
                    // Rows are pitch bytes apart, which may be more than the visible width.
                    std::uint8_t cov = bm.buffer[r * bm.pitch + c];
                    if (!cov) continue;
                    std::uint8_t* d = &rgba[(static_cast<std::size_t>(y) * w + x) * 4];
                    d[0] = d[1] = d[2] = 255;
                    // Where glyphs overlap, the stronger coverage wins: 100 under 180 gives 180,
                    // with no overflow from adding.
                    d[3] = std::max(d[3], cov);
                }
        }
        // Advances are in 1/64 pixel, so 2304 moves the pen by 36 pixels. The pen stays a float to
        // carry fractions along the line.
        pen += pos[i].x_advance / 64.0f;
    }
    hb_buffer_destroy(buf);
}

// Resident memory of this process in KiB, or 0 if the field is not found. The number is parsed
// from just after the six characters of the label, and stol stops at the unit.
long rssKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

}  // namespace

int main() {
    if (!std::filesystem::exists(kCJK) || !std::filesystem::exists(kThai)) {
        std::printf("fonts not installed\n");
        return 0;
    }
    display::text::OverlayTextStyle cjk, thai;
    cjk.fontPath = kCJK;
    thai.fontPath = kThai;
    cjk.textSize = thai.textSize = kSize;
    // The taller of the two line heights, so that one image height fits both scripts.
    float lh = std::max(display::text::overlayTextLineHeight(cjk), display::text::overlayTextLineHeight(thai));

    auto engineDraw = [&] {
        for (auto* p : {&kLine1, &kLine2}) {
            const auto& style = p == &kLine1 ? cjk : thai;
            float w = display::text::overlayMeasureText(*p, style).width;
            auto img = display::text::renderOverlayTextLine(*p, display::text::LinePass::Text, w, lh, style);
            // A draw that yields no image would look very fast, so it ends the run instead of
            // entering the figures.
            if (!img) std::abort();
        }
    };
    engineDraw();  // fonts opened once, as in a running console

    FT_Library lib;
    FT_Init_FreeType(&lib);
    // A .ttc collection holds several faces, so the index is looked up by its tag; the Thai file
    // is opened at its first face.
    PlainFont plainCjk(lib, kCJK, display::text::collectionFaceWithTag(kCJK, " SC"));
    PlainFont plainThai(lib, kThai, 0);
    std::vector<std::uint8_t> buf;
    auto plain = [&] {
        plainDraw(plainCjk, kLine1, buf, 1400, static_cast<int>(lh));
        plainDraw(plainThai, kLine2, buf, 1400, static_cast<int>(lh));
    };
    plain();

    // The two draws alternate, so that machine noise hits both alike.
    const int reps = 200;
    std::vector<double> firsts, bases;
    for (int i = 0; i < reps; ++i) {
        // Clearing the caches turns the next engine draw into a first draw again. The line heights
        // are then asked for before the clock starts, which keeps their cost out of the figure.
        display::text::overlayClearTextCaches();
        display::text::overlayTextLineHeight(cjk);  // line heights are per style and outlive a subtitle
        display::text::overlayTextLineHeight(thai);
        auto a = Clock::now();
        engineDraw();
        auto b = Clock::now();
        plain();
        auto c = Clock::now();
        firsts.push_back(std::chrono::duration<double, std::micro>(b - a).count());
        bases.push_back(std::chrono::duration<double, std::micro>(c - b).count());
    }
    std::sort(firsts.begin(), firsts.end());
    std::sort(bases.begin(), bases.end());
    double first = firsts[firsts.size() / 2], base = bases[bases.size() / 2];
    engineDraw();
    // With no setup the caches stay filled from the draw above, so the 1000 timed runs are
    // repeats.
    double repeat = medianMicros(reps * 5, nullptr, engineDraw);
    std::printf("first draw (engine)           %9.1f us\n", first);
    std::printf("plain HarfBuzz + FreeType     %9.1f us\n", base);
    std::printf("  ratio engine / plain        %9.2f   (target <= 1.5)\n", first / base);
    std::printf("repeat draw from caches       %9.2f us\n", repeat);
    std::printf("  ratio first / repeat        %9.1f   (target >= 20)\n", first / repeat);

    // Reveal frames of a newly locked cue, with the whole history handed in as the router does
    // when nothing narrows it: the model's layout and the renderer's slots, per frame.
    auto frameCost = [&](int cues) {
        // Time moves only when advance is called, so the reveal does not depend on the speed of
        // the machine. ticks is declared before the model and the renderer, and so outlives both.
        display::testing::ManualFrameTicks ticks;
        auto model = display::SourceStreamModel::create(ticks);
        display::SourceStreamStyle st;
        st.fontPath = kCJK;
        st.textSize = kSize;
        st.visibleLines = 3;
        model->SetStyle(st);
        model->SetReveal(true);
        std::vector<std::string> history;
        for (int i = 0; i < cues; ++i) history.push_back(fmt::format("第{:04}句 字幕内容在这里 cue text", i));
        model->SetStreamingLockedCues(history, "");
        display::SourceStreamRenderer renderer(*model);
        // The reveal of the initial history is run out below before any timing, so the timed
        // frames belong to newly added cues.
        renderer.layout(1280, 300);
        while (model->revealState().running) ticks.advance(std::chrono::milliseconds(16));
        renderer.layout(1280, 300);
        // Model layout alone (what grew with the history), and the whole frame with the slots.
        std::vector<double> layoutOnly, whole;
        // Each round adds one cue, so the history grows by eight during a run: from 10 to 18, or
        // from 2000 to 2008.
        for (int round = 0; round < 8; ++round) {
            history.push_back(fmt::format("新锁定的一句 a newly locked cue number {:04}", round));
            model->SetStreamingLockedCues(history, "");
            renderer.layout(1280, 300);
            while (model->revealState().running) {
                auto a = Clock::now();
                ticks.advance(std::chrono::milliseconds(16));
                auto b = Clock::now();
                // An extra layout call, made just to time the model alone. Its time is left out of
                // the whole frame: 5 us for the tick, 40 here and 60 for the renderer are recorded
                // as 40 and 65.
                model->displayLines(1280);
                auto c = Clock::now();
                renderer.layout(1280, 300);
                auto d = Clock::now();
                layoutOnly.push_back(std::chrono::duration<double, std::micro>(c - b).count());
                whole.push_back(std::chrono::duration<double, std::micro>((b - a) + (d - c)).count());
            }
        }
        // A mean, unlike the medians above, lets an occasional expensive frame count. It needs at
        // least one reveal frame, as an empty vector would give 0 / 0.
        auto mean = [](const std::vector<double>& v) {
            double sum = 0;
            for (double x : v) sum += x;
            return sum / static_cast<double>(v.size());
        };
        return std::pair<double, double>{mean(layoutOnly), mean(whole)};
    };
    frameCost(10);  // warms the glyph measurements every run shares
    auto [l10, f10] = frameCost(10);
    auto [l200, f200] = frameCost(200);
    auto [l2000, f2000] = frameCost(2000);
    std::printf("reveal frame of a new cue     layout   whole frame\n");
    std::printf("  10 cues handed in        %8.1f us %9.1f us\n", l10, f10);
    std::printf("  200 cues                 %8.1f us %9.1f us\n", l200, f200);
    std::printf("  2000 cues                %8.1f us %9.1f us\n", l2000, f2000);
    std::printf("  ratio 200 / 10           %8.2f    %9.2f     (target close to 1)\n", l200 / l10, f200 / f10);
    std::printf("  ratio 2000 / 10          %8.2f    %9.2f     (target close to 1)\n", l2000 / l10, f2000 / f10);

    // A talk's line images: three subtitle streams revealing sentence after sentence at full
    // width, their lines scrolling up. Once with the 32 MiB bound, once with room for 512 lines.
    auto talkImages = [&](std::size_t bytes) {
        display::text::overlayClearTextCaches();
        display::text::setOverlayLineImageCacheBytes(bytes);
        // Hits and misses are taken as differences from this snapshot, so draws made by earlier
        // sections do not count towards the rate.
        auto before = display::text::overlayCacheStats();
        display::testing::ManualFrameTicks ticks;
        std::vector<std::shared_ptr<display::SourceStreamModel>> models;
        std::vector<std::unique_ptr<display::SourceStreamRenderer>> renderers;
        for (int k = 0; k < 3; ++k) {
            auto m = display::SourceStreamModel::create(ticks);
            display::SourceStreamStyle st;
            st.fontPath = kCJK;
            st.textSize = kSize;
            st.visibleLines = 3;
            st.shadowEnabled = true;
            st.shadowColor = {0, 0, 0, 180};
            st.shadowOffset = {2, 2};
            m->SetStyle(st);
            m->SetReveal(true);
            // The renderer is built from the model before the pointer is moved into the vector.
            // The move does not relocate the model itself, so the renderer's reference stays
            // valid.
            renderers.push_back(std::make_unique<display::SourceStreamRenderer>(*m));
            models.push_back(std::move(m));
        }
        std::vector<std::vector<std::string>> cues(3);
        std::size_t peak = 0;
        // The fixed seed gives both runs the same sentences, so their hit rates differ by the
        // cache bound and not by the text.
        std::mt19937 rng(7);
        static const char* const words[] = {"市场", "增长", "团队", "季度", "计划", "客户", "产品", "发布", "预算",
                                            "设计", "研究", "伙伴", "plan", "team", "growth", "market", "launch"};
        for (int i = 0; i < 150; ++i) {
            for (int k = 0; k < 3; ++k) {
                std::string sentence = "第" + std::to_string(i) + "句";
                // Between 10 and 19 words, drawn from the list with repetition.
                for (int n = 10 + static_cast<int>(rng() % 10); n > 0; --n) sentence += words[rng() % std::size(words)];
                cues[k].push_back(sentence + "。");
                models[k]->SetStreamingLockedCues(cues[k], "");
            }
            bool running = true;
            while (running) {
                ticks.advance(std::chrono::milliseconds(16));
                // Cleared for each frame and set again if a stream is still revealing. The layout
                // call stands outside the condition, so all three streams are laid out until the
                // slowest has finished.
                running = false;
                for (int k = 0; k < 3; ++k) {
                    renderers[k]->layout(1224, 3 * lh + 24);
                    running = running || models[k]->revealState().running;
                }
                // Sampled after every frame, because evictions can leave the final size below the
                // largest one reached.
                peak = std::max(peak, display::text::overlayCacheStats().lineImageBytes);
            }
        }
        auto after = display::text::overlayCacheStats();
        std::uint64_t hits = after.lineImageHits - before.lineImageHits;
        std::uint64_t misses = after.lineImageMisses - before.lineImageMisses;
        return std::pair<double, std::size_t>{hits + misses ? static_cast<double>(hits) / (hits + misses) : 0, peak};
    };
    // Four bytes a pixel at 1200 pixels wide. A line height of 52 would give 249,600 bytes a line
    // and about 122 MiB for 512 lines. The height is cut to whole pixels.
    const std::size_t oldBoundBytes = 512 * (static_cast<std::size_t>(1200) * static_cast<std::size_t>(lh) * 4);
    auto [rateBound, peakBound] = talkImages(display::text::kOverlayLineImageCacheBytes);
    auto [rateOld, peakOld] = talkImages(oldBoundBytes);
    // Puts the usual bound back, since the fill below is reported against it.
    display::text::setOverlayLineImageCacheBytes(display::text::kOverlayLineImageCacheBytes);
    std::printf("line images over a talk: hit rate %.3f with the 32 MiB bound (peak %.1f MiB),\n"
                "  %.3f with room for 512 lines (%.1f MiB, peak %.1f MiB); ratio %.3f (target 1)\n",
                rateBound, peakBound / (1024.0 * 1024.0), rateOld, oldBoundBytes / (1024.0 * 1024.0),
                peakOld / (1024.0 * 1024.0), rateOld > 0 ? rateBound / rateOld : 0.0);

    // The cache filled with distinct full-width lines stays at its bound.
    display::text::overlayClearTextCaches();
    long rssBefore = rssKiB();
    for (std::size_t i = 0; i < 512; ++i) {
        // The index makes each text different, so no line can be answered from an image drawn
        // earlier in this loop.
        std::string text = "字幕第" + std::to_string(i) + "行 subtitle line number " + std::to_string(i);
        display::text::renderOverlayTextLine(text, display::text::LinePass::Text, 1200, lh, cjk);
    }
    auto stats = display::text::overlayCacheStats();
    std::printf("line-image cache after 512 lines of 1200 x %.0f px: %zu entries, %.1f MiB (bound %.0f MiB), "
                "RSS +%.1f MiB\n",
                lh, stats.lineImageEntries, stats.lineImageBytes / (1024.0 * 1024.0),
                display::text::kOverlayLineImageCacheBytes / (1024.0 * 1024.0), (rssKiB() - rssBefore) / 1024.0);

    // A sweep of the size slider: every size of the Chinese and the Korean face, drawn once.
    display::text::overlayClearTextCaches();
    long sweepBefore = rssKiB();
    // This makes 101 sizes, each set on a copy of the style so that cjk keeps its own. The line
    // height is asked for again at each size, as the image must fit the larger glyphs.
    for (int size = 10; size <= 110; ++size) {
        auto st = cjk;
        st.textSize = static_cast<float>(size);
        display::text::renderOverlayTextLine("你好，世界 한국어", display::text::LinePass::Text, 600,
                                             display::text::overlayTextLineHeight(st), st);
    }
    auto swept = display::text::overlayCacheStats();
    std::printf("size sweep 10..110 px: %zu sized faces held (bound %zu), %zu font file(s), RSS +%.1f MiB\n",
                swept.fontFaces, display::text::kOverlaySizedFaceLimit, swept.fontFiles,
                (rssKiB() - sweepBefore) / 1024.0);
    // The targets are printed next to the ratios but not enforced: a missed target still ends with
    // status 0.
    return 0;
}
