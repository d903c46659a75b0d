// What the operator keeps on disk, seen through the real console: the orvanta binary's own
// start-up, its real windows under Xvfb through the toolkit's test driver, only the account
// server and the region probe stood in. Each scenario saves what an operator saves and reads the
// files back as the next start would.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

// Xlib last (through the fixture): its macros collide with names above.
#include "console_scenario.hpp"

namespace orvanta::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class OperatorFiles : public ConsoleScenario {
protected:
    std::filesystem::path settingsFile(const std::string& name) const { return home() / ".orvanta" / name; }
    json fileJSON(const std::string& name) const {
        auto bytes = core::readFile(settingsFile(name));
        if (!bytes) return json();
        return json::parse(*bytes, nullptr, false);
    }
    // Until the status line reads exactly text.
    bool statusReads(const std::string& text) {
        return driver().waitFor([&] { return statusLine() == text; });
    }
};

// The operator's own key, endpoint and model in both recognition files, the account server
// delivering other ones: "保存热词" and both recognition settings windows change what they edit and
// nothing else, and never write what the account server delivered.
TEST_F(OperatorFiles, SavesFromTheRecognitionWindowsKeepTheOperatorsKeys) {
    const json qwenOwn = {{"enabled", true},
                          {"api_key", "sk-operator-qwen"},
                          {"model", "qwen3-asr-operator"},
                          {"base_url", "ws://127.0.0.1:9/operator/realtime"},
                          {"format", "pcm"},
                          {"sample_rate", 16000},
                          {"language", "zh"},
                          {"hotwords", {"甲方"}},
                          {"vad_threshold", 0.3},
                          {"silence_duration_ms", 350},
                          {"manual_turn_detection", false}};
    const json dsOwn = {{"enabled", true},
                        {"region", "singapore"},
                        {"api_key", "sk-operator-ds"},
                        {"model", "fun-asr-realtime"},
                        {"base_url", "ws://127.0.0.1:9/operator/inference"},
                        {"max_sentence_silence", 800},
                        {"context_enabled", false},
                        {"context_max_sentences", 5}};
    std::ofstream(settingsFile("asr_qwen.json")) << qwenOwn.dump(2);
    std::ofstream(settingsFile("asr_dashscope.json")) << dsOwn.dump(2);
    account.setProviders(kOperator, json::array({
                                        {{"kind", "asr"}, {"provider", "qwen_asr"}, {"api_key", "sk-delivered-qwen"},
                                         {"model", "delivered-model"}},
                                        {{"kind", "asr"}, {"provider", "dashscope_asr"}, {"api_key", "sk-delivered-ds"}},
                                    }));
    auto keptOwn = [&](const std::string& name, const json& own, const json& changed) {
        SCOPED_TRACE(name);
        const std::string text = core::readFile(settingsFile(name)).value_or("");
        EXPECT_EQ(text.find("delivered"), std::string::npos) << text;
        json want = own;
        want.update(changed);
        for (auto& [key, value] : want.items()) EXPECT_EQ(fileJSON(name)[key], value) << key;
    };

    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(login());
    KitDriver& d = driver();

    // Hot words, several scripts and a blank line between them.
    ASSERT_TRUE(tapButton("热词识别优化")) << d.lastError();
    ASSERT_TRUE(waitShown("热词配置", true));
    const auto words = KitMatch::Placeholder("每行一个热词，例如：\n泰国\n曼谷\n芭提雅");
    ASSERT_TRUE(settled("热词配置", words));
    ASSERT_TRUE(d.type("热词配置", words, "曼谷\n\nPattaya beach\nกรุงเทพ")) << d.lastError();
    ASSERT_TRUE(d.tap("热词配置", KitMatch::Text("保存热词").ofKind("button"))) << d.lastError();
    ASSERT_TRUE(statusReads("状态：热词已保存，下次识别会话生效")) << statusLine();
    keptOwn("asr_qwen.json", qwenOwn, {{"hotwords", {"曼谷", "Pattaya beach", "กรุงเทพ"}}});
    keptOwn("asr_dashscope.json", dsOwn, json::object());

    // The Qwen recognition settings.
    ASSERT_TRUE(tapButton("ASR识别配置")) << d.lastError();
    const std::string qwenTitle = "ASR识别配置 (Qwen3-ASR)";
    ASSERT_TRUE(waitShown(qwenTitle, true));
    const auto threshold = KitMatch::Placeholder("例如：0.3（范围 0.0 - 1.0）");
    ASSERT_TRUE(settled(qwenTitle, threshold));
    ASSERT_TRUE(d.type(qwenTitle, threshold, "0.45")) << d.lastError();
    ASSERT_TRUE(d.type(qwenTitle, KitMatch::Placeholder("例如：350（单位：毫秒）"), "600")) << d.lastError();
    ASSERT_TRUE(d.tap(qwenTitle, KitMatch::Text("保存配置").ofKind("button"))) << d.lastError();
    ASSERT_TRUE(d.waitFor([&] { return statusLine().starts_with("状态：ASR识别配置已保存 (阈值 0.45, 静音 600ms)"); }))
        << statusLine();
    keptOwn("asr_qwen.json", qwenOwn,
            {{"hotwords", {"曼谷", "Pattaya beach", "กรุงเทพ"}}, {"vad_threshold", 0.45}, {"silence_duration_ms", 600}});
    ASSERT_NO_FATAL_FAILURE(closeConsole());

    // The inference engine chosen: its own settings window.
    json p = prefs();
    p["ui.asr_engine"] = "fun_asr";
    writePrefs(p);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(login());
    ASSERT_TRUE(tapButton("ASR识别配置")) << driver().lastError();
    const std::string dsTitle = "ASR识别配置 (Qwen-Audio-3.0 / Fun-ASR)";
    ASSERT_TRUE(waitShown(dsTitle, true));
    const auto silence = KitMatch::Placeholder("例如：300（单位：毫秒，范围 200-6000）");
    ASSERT_TRUE(settled(dsTitle, silence));
    ASSERT_TRUE(driver().type(dsTitle, silence, "1500")) << driver().lastError();
    ASSERT_TRUE(driver().type(dsTitle, KitMatch::Placeholder("例如：5（最多保留几句，服务端上限 5 句）"), "2"))
        << driver().lastError();
    ASSERT_TRUE(driver().tap(dsTitle, KitMatch::Text("保存配置").ofKind("button"))) << driver().lastError();
    ASSERT_TRUE(driver().waitFor([&] { return statusLine().starts_with("状态：ASR识别配置已保存 (静音 1500ms)"); }))
        << statusLine();
    keptOwn("asr_dashscope.json", dsOwn, {{"max_sentence_silence", 1500}, {"context_max_sentences", 2}});
    keptOwn("asr_qwen.json", qwenOwn,
            {{"hotwords", {"曼谷", "Pattaya beach", "กรุงเทพ"}}, {"vad_threshold", 0.45}, {"silence_duration_ms", 600}});
    ASSERT_NO_FATAL_FAILURE(closeConsole());
}

// Writes killed mid-way in both of the console's folders (a child process killed while its
// temporary file stands), beside files of other names and temporary files of other programs'
// names in the same form: the next start removes the stale ones of its own files and nothing else.
TEST_F(OperatorFiles, TheNextStartRemovesWhatKilledWritesLeft) {
    const auto prefsDir = prefsFile().parent_path();
    const auto settingsDir = home() / ".orvanta";
    auto temporaries = [](const std::filesystem::path& dir) {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (core::isTemporaryName(e.path().filename().string())) out.push_back(e.path().filename().string());
        return out;
    };
    const std::string big(std::size_t{32} << 20, '{');
    for (const auto& target : {prefsFile(), settingsDir / "billing_session.json"}) {
        bool caught = false;
        for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
            pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                for (;;) (void)core::writeFileAtomic(target, big);
            }
            for (int i = 0; i < 200000 && temporaries(target.parent_path()).empty(); ++i) std::this_thread::yield();
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            caught = !temporaries(target.parent_path()).empty();
        }
        ASSERT_TRUE(caught) << "no write to " << target << " was caught in the middle";
        std::filesystem::remove(target);  // the operator's files as before the killed writes: none
    }
    std::vector<std::string> stale = temporaries(prefsDir);
    for (const auto& name : temporaries(settingsDir)) stale.push_back(name);
    const std::vector<std::string> others = {"notes.tmp-abc", "asr_qwen.json.bak", "notmine.tmp-XyZ789",
                                             "asr_qwen.json.bak.tmp-Other1", "my_translator.json.tmp-Other2"};
    for (const auto& dir : {settingsDir, prefsDir})
        for (const auto& name : others) std::ofstream(dir / name) << "kept";
    auto staleLeft = [&] {
        for (const auto& name : stale)
            if (std::filesystem::exists(settingsDir / name) || std::filesystem::exists(prefsDir / name)) return true;
        return false;
    };

    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(driver().waitFor([&] { return !staleLeft(); })) << log();
    EXPECT_NE(log().find("removed a stale temporary file: " + (prefsDir / "preferences.json.tmp-").string()),
              std::string::npos)
        << log();
    for (const auto& dir : {settingsDir, prefsDir})
        for (const auto& name : others) EXPECT_EQ(core::readFile(dir / name).value_or(""), "kept") << dir / name;
    ASSERT_NO_FATAL_FAILURE(login());
    ASSERT_NO_FATAL_FAILURE(closeConsole());
    EXPECT_FALSE(staleLeft());
    for (const auto& name : temporaries(prefsDir))
        EXPECT_NE(std::find(others.begin(), others.end(), name), others.end()) << "left by the console: " << name;
    EXPECT_TRUE(prefs().is_object());
}

// Neither folder can take a file any more (each is a plain file now, as a disk that refuses them):
// the login that goes through says that it was not kept, naming the file and the cause in the
// console's words; every change of a setting while writes keep failing says that it was not saved,
// and while the login is not kept that text says so too, so no later text hides it.
TEST_F(OperatorFiles, SavesThatFailAreToldAtEveryChangeAndTheLoginNotKeptStaysTold) {
    ASSERT_NO_FATAL_FAILURE(start());
    const auto prefsDir = prefsFile().parent_path();
    const auto settingsDir = home() / ".orvanta";
    for (const auto& dir : {prefsDir, settingsDir}) {
        std::filesystem::rename(dir, dir.string() + ".aside");
        std::ofstream(dir) << "not a folder";
    }
    const std::string cause = "所在文件夹的位置被一个文件占用";
    // The line names the file; where it lies is in the log.
    const std::string loginText = "状态：登录信息未能保存到 billing_session.json，下次启动需重新输入 - " + cause;
    const std::string settingsText =
        "状态：设置未能保存到 preferences.json - " + cause + "；登录信息也未能保存，下次启动需重新输入";
    ASSERT_NO_FATAL_FAILURE(login());
    KitDriver& d = driver();
    EXPECT_TRUE(d.waitFor([&] { auto t = statusLine(); return t == loginText || t == settingsText; })) << statusLine();
    // Whatever the login set off meanwhile, the line keeps telling that the login was not kept.
    for (int look = 0; look < 40; ++look) {
        ASSERT_TRUE(d.sync(kMainTitle)) << d.lastError();
        const std::string now = statusLine();
        EXPECT_TRUE(now == loginText || now == settingsText) << "look " << look << ": " << now;
    }
    auto failedWrites = [&] {
        const std::string all = log();
        std::size_t n = 0;
        for (auto at = all.find("preferences: cannot write "); at != std::string::npos; at = all.find("preferences: cannot write ", at + 1)) ++n;
        return n;
    };
    ASSERT_TRUE(d.tap(kMainTitle, KitMatch::ID("fold:显示样式"))) << d.lastError();
    for (const char* swatch : {"swatch_background_1", "swatch_background_2", "swatch_background_1"}) {
        SCOPED_TRACE(swatch);
        const std::size_t before = failedWrites();
        ASSERT_TRUE(d.tap(kMainTitle, KitMatch::ID(swatch))) << d.lastError();
        ASSERT_TRUE(d.waitFor([&] { return failedWrites() > before; })) << "the change was never written\n" << log();
        EXPECT_TRUE(statusReads(settingsText)) << statusLine();
    }
    const std::string all = log();
    EXPECT_NE(all.find("login: the saved login was not written to " + (settingsDir / "billing_session.json").string()),
              std::string::npos);
    EXPECT_NE(all.find("preferences: cannot write " + (prefsDir / "preferences.json").string()), std::string::npos);
    for (const auto& dir : {prefsDir, settingsDir}) {
        std::filesystem::remove(dir);
        std::filesystem::rename(dir.string() + ".aside", dir);
    }
    ASSERT_NO_FATAL_FAILURE(closeConsole());
}

// The account server answers the login with a bare 500 (an error page, no code): the prompt names
// what happened by the HTTP status in the console's words, the log names the cause, and the next
// login goes through.
TEST_F(OperatorFiles, ALoginAnsweredWithAServerErrorIsNamedAndLogged) {
    ASSERT_NO_FATAL_FAILURE(start());
    KitDriver& d = driver();
    account.injectReply("/api/v1/login", 500, "<html><head><title>500 Internal Server Error</title></head></html>");
    ASSERT_TRUE(drawn(kMainTitle, KitMatch::Placeholder("请输入用户名").inLayer("overlay")));
    ASSERT_TRUE(d.type(kMainTitle, KitMatch::Placeholder("请输入用户名").inLayer("overlay"), kOperator)) << d.lastError();
    ASSERT_TRUE(d.type(kMainTitle, KitMatch::Placeholder("请输入密码").inLayer("overlay"), kOperatorPassword))
        << d.lastError();
    const auto loginButton = KitMatch::Text("登录").ofKind("button").inLayer("overlay");
    ASSERT_TRUE(settled(kMainTitle, loginButton)) << d.lastError();
    ASSERT_TRUE(d.tap(kMainTitle, loginButton)) << d.lastError();
    const std::string prompt = "登录失败：服务器出错（HTTP 500），请稍后重试";
    EXPECT_TRUE(drawn(kMainTitle, KitMatch::Text(prompt).inLayer("overlay"))) << log();
    EXPECT_NE(log().find("billing: POST /api/v1/login at " + account.baseURL() + " refused: status 500 code \"\""),
              std::string::npos)
        << log();
    ASSERT_NO_FATAL_FAILURE(login());
    ASSERT_NO_FATAL_FAILURE(closeConsole());
}

// A long run of short driver connections: each finished connection's thread is joined, so the
// console's address space does not grow with every connection it ever had.
TEST_F(OperatorFiles, ShortDriverConnectionsLeaveNoThreadBehind) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto vmSizeKB = [&] {
        auto status = core::readFile("/proc/" + std::to_string(process().pid()) + "/status").value_or("");
        auto at = status.find("VmSize:");
        return at == std::string::npos ? 0L : std::stol(status.substr(at + 7));
    };
    const auto socket = home() / "driver.sock";
    auto oneConnection = [&] {
        KitDriver d(socket);
        ASSERT_TRUE(d.connect()) << d.lastError();
        ASSERT_TRUE(d.window(kMainTitle));
    };
    ASSERT_NO_FATAL_FAILURE(oneConnection());
    const long before = vmSizeKB();
    ASSERT_GT(before, 0);
    for (int i = 0; i < 150; ++i) ASSERT_NO_FATAL_FAILURE(oneConnection());
    ASSERT_NO_FATAL_FAILURE(oneConnection());
    // One unjoined thread keeps its stack (8 MiB): 150 of them would be more than a GiB. The
    // console's own threads of its start come and go beside them.
    EXPECT_LT(vmSizeKB() - before, 400L * 1024) << "before " << before << " kB";
}

// The account bar as the operator sees it: user, level and balance apart from each other by a
// drawn separator, and the low-balance warning in line with the labels, at their size.
TEST_F(OperatorFiles, TheAccountBarSeparatesItsLabelsAndLinesUpTheWarning) {
    // Five yuan for one target language: less than ten minutes, warned when translation is turned on.
    account.setBalance(kOperator, 5);
    writePrefs({{"ui.target_langs", "英语"}, {"ui.translate_enabled", false}});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(login());
    KitDriver& d = driver();
    ASSERT_TRUE(tapButton("翻译：关闭")) << d.lastError();
    const auto warningMatch = KitMatch::Text("⚠ 余额不足10分钟，请及时充值").inLayer("content");
    ASSERT_TRUE(drawn(kMainTitle, warningMatch)) << log();
    auto label = [&](const std::string& prefix) { return d.one(kMainTitle, KitMatch::Contains(prefix).ofKind("label").inLayer("content")); };
    ASSERT_TRUE(d.waitFor([&] {
        auto b = label("余额：");
        return b && b->text == "余额：5 元";
    }));
    auto user = label("用户：");
    auto level = label("等级：");
    auto balance = label("余额：");
    auto warning = d.one(kMainTitle, warningMatch);
    ASSERT_TRUE(user && level && balance && warning);
    ASSERT_TRUE(user->rect && level->rect && balance->rect && warning->rect);
    auto separators = d.find(kMainTitle, KitMatch::Kind("separator").inLayer("content"));
    // A separator of the row's height between the two, its line on the screen standing out from
    // the bar around it.
    auto between = [&](const KitWidget& left, const KitWidget& right) {
        for (const auto& s : separators) {
            if (!s.visible || !s.rect) continue;
            const KitRect& r = *s.rect;
            if (r.x < left.rect->x + left.rect->width || r.x + r.width > right.rect->x || r.y > left.rect->y + 1 ||
                r.y + r.height < left.rect->y + left.rect->height - 1)
                continue;
            auto line = x11().capture(DefaultRootWindow(x11().display()), static_cast<int>(r.x), static_cast<int>(r.y), 1,
                                      static_cast<int>(r.height));
            auto beside = x11().capture(DefaultRootWindow(x11().display()), static_cast<int>(r.x) - 2,
                                        static_cast<int>(r.y), 1, static_cast<int>(r.height));
            if (line.empty() || line.size() != beside.size()) continue;
            std::size_t differing = 0;
            for (std::size_t i = 0; i < line.size(); ++i) {
                for (int shift : {0, 8, 16}) {
                    if (std::abs(static_cast<int>((line[i] >> shift) & 0xff) - static_cast<int>((beside[i] >> shift) & 0xff)) >= 16) {
                        ++differing;
                        break;
                    }
                }
            }
            if (differing * 10 >= line.size() * 8) return true;
        }
        return false;
    };
    EXPECT_TRUE(between(*user, *level)) << "no separator drawn between the user and the level";
    EXPECT_TRUE(between(*level, *balance)) << "no separator drawn between the level and the balance";
    // In line and at the same size: the rows of the screen the warning's glyphs cover are the rows
    // the balance label's glyphs cover (the warning's sign left out).
    struct Ink {
        int top = -1, bottom = -1;
    };
    auto inkRows = [&](const KitRect& r, int skipLeft) {
        const int x = static_cast<int>(r.x) + skipLeft, y = static_cast<int>(r.y);
        const int w = static_cast<int>(r.width) - skipLeft, h = static_cast<int>(r.height);
        auto px = x11().capture(DefaultRootWindow(x11().display()), x, y, w, h);
        Ink ink;
        if (px.size() != static_cast<std::size_t>(w) * h) return ink;
        // The background: the colour most of the rectangle has.
        std::map<std::uint32_t, std::size_t> counts;
        for (auto p : px) ++counts[p & 0xffffff];
        const std::uint32_t bg =
            std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
        auto far = [&](std::uint32_t p) {
            for (int shift : {0, 8, 16})
                if (std::abs(static_cast<int>((p >> shift) & 0xff) - static_cast<int>((bg >> shift) & 0xff)) > 60) return true;
            return false;
        };
        for (int row = 0; row < h; ++row)
            for (int col = 0; col < w; ++col)
                if (far(px[static_cast<std::size_t>(row) * w + col])) {
                    if (ink.top < 0) ink.top = y + row;
                    ink.bottom = y + row;
                    break;
                }
        return ink;
    };
    Ink warned, labelled;
    ASSERT_TRUE(d.waitFor([&] {
        warned = inkRows(*d.one(kMainTitle, warningMatch)->rect, 24);
        labelled = inkRows(*balance->rect, 0);
        return warned.top >= 0 && labelled.top >= 0;
    })) << "nothing drawn";
    EXPECT_NEAR(warned.top, labelled.top, 2) << "the warning stands above or below the labels";
    EXPECT_NEAR(warned.bottom, labelled.bottom, 2) << "the warning is not as tall as the labels";
    ASSERT_NO_FATAL_FAILURE(closeConsole());
}

// A background picture whose file is far larger than any picture (a sparse 200 MB file here) is
// refused from its size at the start, unread: the console comes up at once and says why.
TEST_F(OperatorFiles, AHugePictureFileIsRefusedUnread) {
    const auto huge = home() / "poster.png";
    { std::ofstream(huge) << "\x89PNG"; }
    std::filesystem::resize_file(huge, std::uintmax_t{200} << 20);
    writePrefs({{"ui.background_image_window_path", huge.string()}, {"ui.background_image_window_visible", true}});
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(driver().waitFor([&] { return log().find("background image not loaded: ") != std::string::npos; }))
        << log();
    EXPECT_NE(log().find("file too large (209715200 bytes, at most 167772160)"), std::string::npos) << log();
    ASSERT_NO_FATAL_FAILURE(login());
    ASSERT_NO_FATAL_FAILURE(closeConsole());
}

}  // namespace
}  // namespace orvanta::testing
