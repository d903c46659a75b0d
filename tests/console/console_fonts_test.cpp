// What the audience reads in every script, on the real console started as `make run` starts it
// (from the repository's root, the shipped configs/, no ORVANTA_CONFIG_DIR), on a first start
// (an ORVANTA_CONFIG_DIR without language_fonts.json, which the console then writes with no
// language in it, so every language draws in the default font), and installed (`cmake --install`
// into an empty prefix, started through its bin/orvanta link from a folder of its own, so that it
// finds configs/ and assets/ beside its executable only): the recogniser and the chat
// translator stood in, the translations real-looking sentences in English, Thai (with a Latin
// word), Arabic and Japanese. Each window's drawn lines are read through the toolkit's test driver
// while the text is revealed: drawn in the language's font of configs/language_fonts.json, no
// glyph drawn from a missing face, no line opened by closing punctuation, the Arabic window
// right-aligned with its words drawn in reading order. The main window carries the console's icon
// and the buttons their pictures (a theme icon where a picture is missing); the installed console
// writes nothing under its prefix. The language dialog lists fonts that exist and its font selects
// open.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <stb_image.h>

#include "audio/pulse_fixture.hpp"
#include "core/files.hpp"
#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "support/chat_stub_server.hpp"
#include "support/console_settings.hpp"
#include "support/qwen_realtime_service.hpp"
#include "support/sound_variables.hpp"
#include "support/ws_standin_server.hpp"
// Xlib last (through the fixture): its macros collide with names above.
#include "console_scenario.hpp"

namespace orvanta::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct Target {
    const char* label;     // the console's language label
    const char* prompt;    // the language's name in the translation prompt
    const char* code;      // its key in the saved window geometry and in language_fonts.json
    const char* window;    // its subtitle window's title
    const char* answer;    // the translator's answer
    bool rightToLeft;
};

const std::vector<Target>& targets() {
    static const std::vector<Target> t = {
        {"英语", "English", "en", "投屏翻译 - 英语",
         "Distinguished guests, hello everyone, and welcome to our launch. Today, we will talk about inference "
         "optimisation (and what it costs).",
         false},
        {"泰语", "Thai", "th", "投屏翻译 - 泰语",
         "ยินดีต้อนรับทุกท่านสู่งานเปิดตัวของเรา วันนี้เราจะพูดถึงการเพิ่มประสิทธิภาพของ Token และการอนุมานแบบใหม่ ขอบคุณครับ",
         false},
        {"阿拉伯语", "Arabic", "ar", "投屏翻译 - 阿拉伯语",
         "أيها الضيوف الكرام، مرحبا بكم جميعا في حفل الإطلاق. اليوم نتحدث عن تحسين الاستدلال في النماذج اللغوية.", true},
        {"日语", "Japanese", "ja", "投屏翻译 - 日语",
         "ご来賓の皆様、こんにちは。発表会へようこそ。本日は「大規模言語モデル」の推論最適化についてお話しします。", false},
    };
    return t;
}

constexpr const char* kSpoken = "各位来宾，大家好，欢迎来到发布会。今天我们讨论推理优化。";

std::string withoutSpaces(std::string_view s) {
    std::string out;
    core::utf8::forEachRune(s, [&](char32_t r, std::size_t off, std::size_t size) {
        if (!core::isSpace(r)) out.append(s.substr(off, size));
    });
    return out;
}

std::vector<std::string> wordsOf(const std::string& line) {
    std::vector<std::string> out;
    for (const auto& w : core::split(line, " "))
        if (!w.empty()) out.push_back(w);
    return out;
}

bool startsWithClosingPunctuation(const std::string& line) {
    static const std::set<std::string> closing = {",", ".", "!", "?", ";", ":", ")", "]", "}", "、", "。", "，",
                                                  "．", "！", "？", "；", "：", "）", "」", "』", "】", "》", "،", "؛", "؟"};
    if (line.empty()) return false;
    auto d = core::utf8::decode(line, 0);
    return closing.contains(line.substr(0, d.size));
}

enum class Configs { Shipped, FirstStart, Installed };

// What lies under a folder, each entry with its kind, size, time and permissions (a link with its
// target): two states differ when anything was written, made, removed or changed there.
std::map<std::string, std::string> treeState(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& p = it->path();
        const auto st = it->symlink_status();
        std::string what = std::to_string(static_cast<int>(st.type())) + " " + std::to_string(static_cast<int>(st.permissions()));
        if (fs::is_symlink(st)) {
            what += " -> " + fs::read_symlink(p).string();
        } else if (fs::is_regular_file(st)) {
            what += " " + std::to_string(fs::file_size(p)) + " " +
                    std::to_string(fs::last_write_time(p).time_since_epoch().count());
        }
        out[fs::relative(p, root).string()] = what;
    }
    return out;
}

// The console installed as `cmake --install` lays it out, into an empty prefix (DESTDIR).
std::filesystem::path installInto(const std::filesystem::path& destdir) {
    const std::string cmd = "DESTDIR='" + destdir.string() + "' '" ORVANTA_CMAKE_COMMAND "' --install '" ORVANTA_BUILD_DIR
                            "' --prefix /usr >'" + destdir.string() + ".log' 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
    return destdir / "usr";
}

// A PNG as a window icon's pixels: 0xAARRGGBB, rows top to bottom.
X11Driver::Icon pngAsIcon(const std::filesystem::path& file) {
    X11Driver::Icon icon;
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(file.c_str(), &w, &h, &n, 4);
    if (!px) return icon;
    icon.width = w;
    icon.height = h;
    for (int i = 0; i < w * h; ++i) {
        const unsigned char* p = px + 4 * i;
        icon.argb.push_back(std::uint32_t(p[3]) << 24 | std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]);
    }
    stbi_image_free(px);
    return icon;
}

class ConsoleFonts : public ConsoleScenario, public ::testing::WithParamInterface<Configs> {};

TEST_P(ConsoleFonts, EveryScriptIsDrawnWithItsGlyphsBrokenAtWordsAndRightToLeftInReadingOrder) {
    const bool firstStart = GetParam() == Configs::FirstStart;
    const bool installed = GetParam() == Configs::Installed;
    if (!firstStart) useShippedConfigs();
    // The installed console: the build installed into an empty prefix, one of its pictures
    // missing, started through the link on its path from a folder that holds nothing of it.
    std::filesystem::path prefix, assets = std::filesystem::path(ORVANTA_SOURCE_DIR) / "assets";
    std::map<std::string, std::string> installedState;
    if (installed) {
        prefix = installInto(home() / "prefix");
        ASSERT_FALSE(prefix.empty()) << core::readFile(home() / "prefix.log").value_or("(no install log)");
        assets = prefix / "lib" / "orvanta" / "assets";
        ASSERT_TRUE(std::filesystem::remove(assets / "app_icon" / "emoji_broom.svg"));
        std::filesystem::create_directories(home() / "elsewhere");
        useProgram(prefix / "bin" / "orvanta", home() / "elsewhere");
        installedState = treeState(prefix);
    }
    // A microphone of the test's own, on a sound server of its own, with a tone to hear.
    SoundVariablesRestored soundVariables;
    audio::testing::PrivateDaemon daemon((home() / "pulse").string());
    ASSERT_TRUE(daemon.start()) << daemon.log();
    audio::testing::ToneSource mic("orvanta_fonts_mic", 48000, 1, "Fonts_Microphone");
    ASSERT_TRUE(mic.ok()) << mic.sinkModule.error() << " " << mic.sourceModule.error();
    const std::string tone = audio::testing::writeTone(home().string(), 440, 0.6, 10);
    audio::testing::ChildProcess player;

    // The recogniser: the sentence goes out as a final result with the first audio frame after it
    // was said.
    struct Pending {
        std::mutex mu;
        std::deque<std::string> sentences;
    };
    auto pending = std::make_shared<Pending>();
    WsStandinServer qwen([pending](WsPeer& p) {
        p.sendText(qwen_realtime::sessionCreated());
        while (auto f = p.read()) {
            if (!qwen_realtime::appendedAudio(*f)) continue;
            std::lock_guard lock(pending->mu);
            while (!pending->sentences.empty()) {
                p.sendText(qwen_realtime::transcriptionCompleted(pending->sentences.front()));
                pending->sentences.pop_front();
            }
        }
    });
    // The translator answers from the target language its system prompt names.
    ChatStubServer chat("sk-fonts-chat");
    chat.answerWith([](const json& body) {
        const json* m = body.is_object() && body.contains("messages") ? &body["messages"] : nullptr;
        std::string system = m && m->is_array() && !m->empty() && (*m)[0].is_object()
                                 ? (*m)[0].value("content", std::string())
                                 : std::string();
        for (const auto& t : targets())
            if (system.find(std::string("翻译为 ") + t.prompt) != std::string::npos)
                return ChatReply::sse({chatDelta(t.answer), "data: [DONE]\n\n"});
        return ChatReply::plain(400, "unknown language");
    });

    // The keys and endpoints come with the login.
    account.setProviders(kOperator, json::array({qwenRealtimeProviderRow(qwen.url("/api-ws/v1/realtime"), "qwen-fonts-key"),
                                                 chatTranslatorProviderRow(chat.endpoint(), "sk-fonts-chat", "gpt-fonts")}));
    // Four language windows side by side, each tall enough for three lines.
    json prefs = {{"ui.proj_window_visible", true},
                  {"ui.dashscope_region", "singapore"},
                  {"ui.translator_provider", "chat_completions"},
                  {"ui.target_langs", "英语\n泰语\n阿拉伯语\n日语"},
                  {"ui.proj_visible_lines", 3}};
    for (std::size_t i = 0; i < targets().size(); ++i) {
        const std::string key = std::string("translate.window.") + targets()[i].code + ".";
        prefs[key + "width"] = 900;
        prefs[key + "height"] = 300;
        prefs[key + "pos_x"] = static_cast<int>(i % 2) * 960;
        prefs[key + "pos_y"] = 80 + static_cast<int>(i / 2) * 340;
        prefs[key + "pos_saved"] = true;
    }
    writePrefs(prefs);

    ASSERT_NO_FATAL_FAILURE(start());
    // The main window carries the console's own icon, as a panel shows it.
    const X11Driver::Icon icon = pngAsIcon(assets / "app_icon" / "translation.png");
    ASSERT_EQ(icon.width, 256);
    X11Driver::Icon shownIcon;
    EXPECT_TRUE(process().waitWhileRunning([&] {
        auto w = x11MainWindow();
        shownIcon = w ? x11().netWmIcon(*w) : X11Driver::Icon{};
        return !shownIcon.argb.empty();
    })) << "the main window has no icon";
    EXPECT_EQ(shownIcon.width, icon.width);
    EXPECT_EQ(shownIcon.height, icon.height);
    EXPECT_TRUE(shownIcon.argb == icon.argb) << "the main window's icon is not assets/app_icon/translation.png";
    ASSERT_NO_FATAL_FAILURE(login());
    KitDriver& d = driver();
    // The buttons show their pictures from the asset folder; where one is missing, its theme icon.
    const std::vector<std::pair<std::string, std::string>> pictures = {
        {"多选", "emoji_layers.svg"},
        {"切换识别语言", "emoji_cycle_blue_button.svg"},
        {"清空输入", "emoji_input_clear_alt.svg"},
        {"重置翻译框", "emoji_reset_loop_alt.svg"},
        {"敏感词配置", "emoji_alert_red.svg"},
        {"热词识别优化", "hotword_fire.svg"},
        {"ASR识别配置", "gear.svg"},
        {"选择背景图", "emoji_image.svg"},
        {"清除背景图", installed ? "content-remove" : "emoji_broom.svg"},
    };
    for (const auto& [text, picture] : pictures) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(d.reveal(kMainTitle, KitMatch::Text(text).ofKind("button").inLayer("content"))) << d.lastError();
        EXPECT_TRUE(d.waitFor([&] {
            auto b = button(text);
            return b && b->visible && b->raw.value("icon", std::string()) == picture && b->raw.value("icon_drawn", false);
        })) << (button(text) ? button(text)->raw.dump() : d.lastError());
    }
    for (const auto& t : targets()) ASSERT_TRUE(waitShown(t.window, true)) << t.window << " never showed";
    EXPECT_EQ(log().find("[lang-font-config]"), std::string::npos) << log();
    if (firstStart) {
        EXPECT_EQ(core::readFile(configDir() / "configs" / "language_fonts.json").value_or("(none)"),
                  "{\n  \"version\": 1,\n  \"languages\": {}\n}");
    }

    const auto asrButton = KitMatch::Contains("启动").ofKind("button").inLayer("content");
    ASSERT_TRUE(settled(kMainTitle, asrButton)) << d.lastError();
    ASSERT_TRUE(d.tap(kMainTitle, asrButton)) << d.lastError();
    ASSERT_TRUE(qwen.waitForConnections(1)) << "the recognition never dialled its stand-in";
    player = audio::testing::playRaw(mic.sink, tone);
    {
        std::lock_guard lock(pending->mu);
        pending->sentences.emplace_back(kSpoken);
    }

    // Every line each window draws while its translation is revealed, until the whole of it has
    // been shown.
    struct Seen {
        std::vector<json> lines;      // every distinct drawn line with how it was drawn
        std::set<std::string> known;  // their descriptions
        std::set<std::string> fonts;  // the font files the lines were drawn with
        bool done = false;            // the newest lines read as the translation's end
    };
    std::map<std::string, Seen> seen;
    auto look = [&] {
        bool all = true;
        for (const auto& t : targets()) {
            Seen& s = seen[t.window];
            if (s.done) continue;
            all = false;
            auto w = d.one(t.window, KitMatch::ID("subtitle_stream"));
            if (!w || !w->raw.contains("details") || !w->raw["details"].is_object()) continue;
            const json& lines = w->raw["details"]["lines"];
            if (!lines.is_array()) continue;
            if (!lines.empty()) s.fonts.insert(w->raw["details"].value("font", std::string("(none)")));
            std::string shown;
            for (const auto& l : lines) {
                std::string text = l.value("text", std::string());
                shown += text;
                if (!text.empty() && s.known.insert(l.dump()).second) s.lines.push_back(l);
            }
            shown = withoutSpaces(shown);
            s.done = !shown.empty() && withoutSpaces(t.answer).ends_with(shown);
        }
        return all;
    };
    EXPECT_TRUE(d.waitFor(look, untilTestTimeout(), 10ms)) << [&] {
        std::string why;
        for (const auto& t : targets())
            if (!seen[t.window].done)
                why += std::string(t.window) + " shows " + d.text(t.window, KitMatch::ID("subtitle_stream")).value_or("(nothing)") + "\n";
        return why;
    }();

    // Each language in its font of the shipped configs/language_fonts.json; on a first start in the
    // default font.
    const json shippedFonts =
        json::parse(core::readFile(std::filesystem::path(ORVANTA_SOURCE_DIR) / "configs" / "language_fonts.json").value_or("{}"));
    for (const auto& t : targets()) {
        SCOPED_TRACE(t.window);
        const Seen& s = seen[t.window];
        const std::string font = firstStart ? std::string() : shippedFonts["languages"].value(t.code, std::string("(none)"));
        EXPECT_EQ(s.fonts, std::set<std::string>{font});
        EXPECT_GE(s.lines.size(), 2u) << "the translation never wrapped";
        for (const json& l : s.lines) {
            const std::string text = l.value("text", std::string());
            SCOPED_TRACE(text);
            EXPECT_EQ(l.value("missing_glyphs", -1), 0) << "glyphs drawn from a missing face";
            EXPECT_FALSE(startsWithClosingPunctuation(text)) << "a line starts with closing punctuation";
            EXPECT_NE(withoutSpaces(t.answer).find(withoutSpaces(text)), std::string::npos)
                << "the line is not a piece of the translation";
            EXPECT_EQ(l.value("align", std::string()), t.rightToLeft ? "right" : "left");
            std::vector<std::string> reading = wordsOf(text);
            if (t.rightToLeft) std::reverse(reading.begin(), reading.end());
            EXPECT_EQ(l.value("words", json::array()), json(reading)) << "words not drawn in reading order";
        }
    }
    // The Latin word inside the Thai line was drawn, from a face that has it.
    bool token = false;
    for (const json& l : seen[targets()[1].window].lines)
        token = token || l.value("text", std::string()).find("Token") != std::string::npos;
    EXPECT_TRUE(token) << "no Thai line showed the Latin word";

    // The language dialog lists the installed fonts; every language's font is one of them (on a
    // first start every language reads 默认), and a font select opens.
    ASSERT_TRUE(tapButton("多选")) << d.lastError();
    ASSERT_TRUE(d.waitFor([&] { return d.window(kMainTitle)->hasLayer("dialog", "选择目标语言"); }));
    ASSERT_TRUE(d.sync(kMainTitle));
    const auto fontSelects = KitMatch::Kind("select").inDialog("选择目标语言");
    auto selects = d.find(kMainTitle, fontSelects);
    ASSERT_EQ(selects.size(), 21u) << d.lastError();
    for (const auto& sel : selects) {
        const std::string chosen = sel.raw.value("selected", std::string());
        EXPECT_EQ(chosen.find("未找到"), std::string::npos) << chosen;
        if (firstStart) { EXPECT_EQ(chosen, "默认"); }
        for (const auto& o : sel.raw.value("options", json::array()))
            EXPECT_EQ(o.get<std::string>().find("未找到"), std::string::npos) << o;
    }
    // Thai's row: its font is the installed Thai one in the shipped configs.
    auto thaiCheck = d.one(kMainTitle, KitMatch::Text("泰语").ofKind("check").inDialog("选择目标语言"));
    ASSERT_TRUE(thaiCheck && thaiCheck->rect) << d.lastError();
    // The rows stand in two columns: the select beside the check box is the nearest one to its
    // right on its line.
    int thaiRow = -1;
    const KitRect& box = *thaiCheck->rect;
    for (std::size_t i = 0; i < selects.size(); ++i) {
        const auto& r = selects[i].rect;
        if (!r || r->x < box.x + box.width) continue;
        const double mid = r->y + r->height / 2;
        if (mid < box.y || mid >= box.y + box.height) continue;
        if (thaiRow < 0 || r->x < selects[thaiRow].rect->x) thaiRow = static_cast<int>(i);
    }
    ASSERT_GE(thaiRow, 0) << "no font select beside the Thai check box";
    EXPECT_EQ(selects[thaiRow].raw.value("selected", std::string()), firstStart ? "默认" : "NotoSansThai-Bold");
    auto thaiSelect = fontSelects;
    thaiSelect.at(thaiRow);
    ASSERT_TRUE(d.tap(kMainTitle, thaiSelect)) << d.lastError();
    ASSERT_TRUE(d.waitFor([&] { return d.find(kMainTitle, KitMatch::Kind("option"), true).size() > 3; }))
        << "the font select did not open";
    auto options = d.find(kMainTitle, KitMatch::Kind("option"), true);
    bool thai = false;
    for (const auto& o : options) thai = thai || o.text == "NotoSansThai-Bold";
    EXPECT_TRUE(thai) << "the installed Thai font is not listed";
    // A pick in the open list (cancelled below with the dialog, so nothing is saved).
    const std::string pick = firstStart ? "NotoSans-Bold" : "默认";
    ASSERT_TRUE(d.tap(kMainTitle, KitMatch::Text(pick).ofKind("option"))) << d.lastError();
    EXPECT_TRUE(d.waitFor([&] {
        auto now = d.find(kMainTitle, fontSelects);
        return now.size() == 21u && now[thaiRow].raw.value("selected", std::string()) == pick;
    }));
    ASSERT_TRUE(d.waitFor([&] { return d.find(kMainTitle, KitMatch::Kind("option"), true).empty(); }));
    ASSERT_TRUE(d.window(kMainTitle)->hasLayer("dialog", "选择目标语言")) << "the pick closed the dialog";
    ASSERT_TRUE(d.tap(kMainTitle, KitMatch::Text("取消").ofKind("button").inDialog("选择目标语言"))) << d.lastError();
    ASSERT_TRUE(d.waitFor([&] { return !d.window(kMainTitle)->hasLayer("dialog"); }));
    if (firstStart) {
        EXPECT_EQ(core::readFile(configDir() / "configs" / "language_fonts.json").value_or("(none)"),
                  "{\n  \"version\": 1,\n  \"languages\": {}\n}")
            << "a cancelled dialog saves no font";
    }
    closeConsole();
    if (installed) {
        EXPECT_TRUE(treeState(prefix) == installedState) << "the console wrote under its prefix";
    }
}

INSTANTIATE_TEST_SUITE_P(Configs, ConsoleFonts, ::testing::Values(Configs::Shipped, Configs::FirstStart, Configs::Installed),
                         [](const ::testing::TestParamInfo<Configs>& info) {
                             switch (info.param) {
                                 case Configs::Shipped: return std::string("Shipped");
                                 case Configs::FirstStart: return std::string("FirstStart");
                                 case Configs::Installed: return std::string("Installed");
                             }
                             return std::string();
                         });

}  // namespace
}  // namespace orvanta::testing
