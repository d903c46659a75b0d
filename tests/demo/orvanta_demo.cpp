// `make demo`: the real console on the user's own display, against the project's stand-ins on
// 127.0.0.1, to try it without an account. Test tooling beside the product: the console runs as
// it always does (its own binary, the shipped configs/, a home of its own for this run); only its
// servers are stood in, as the tests stand them in:
//   - the account server, which knows one demo login, printed on the terminal, and hands the
//     recogniser's and the translator's addresses and keys to the console with the login;
//   - a realtime recogniser that speaks a scripted talk (tests/support/talk_script.hpp) word by
//     word once recognition is started, as the realtime service streams what it hears, and speaks
//     it again after a pause for as long as recognition runs;
//   - a chat translator that answers each clause with the script's translation into the language
//     the request asks for;
//   - a sound server of the run's own with one microphone, hearing a tone that swells and fades
//     like a voice, so the level meter moves.
// The texts are scripted: nothing the user says is recognised and nothing is translated.
// The console starts with the speaker window and four language windows switched on and the chat
// translator chosen; everything else is the console's own and left to the user. Closing the main
// window ends the demo (as does Ctrl-C, which closes the console first).
//
//   orvanta_demo [--driver <socket>] <console binary>
//
// --driver serves the toolkit's test driver on that socket (the demo's own test reads the
// windows through it).
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/pulse_fixture.hpp"
#include "console/console_process.hpp"
#include "support/account_server.hpp"
#include "support/chat_stub_server.hpp"
#include "support/console_settings.hpp"
#include "support/http_stub_server.hpp"
#include "support/kit_driver.hpp"
#include "support/talk_script.hpp"
#include "support/talk_standins.hpp"
#include "support/ws_standin_server.hpp"
// Xlib last: its macros collide with names above.
#include "kit/x11_driver.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using namespace orvanta::testing;

constexpr const char* kMainTitle = "Quellin - 主控制台";
constexpr const char* kDemoUser = "demo";
constexpr const char* kDemoPassword = "demo-talk-2024";
constexpr const char* kAsrKey = "demo-asr-key";
constexpr const char* kChatKey = "sk-demo-chat";

std::atomic<bool> g_stop{false};
void onSignal(int) { g_stop = true; }

// The run's own folder, removed when the demo ends.
struct RunFolder {
    fs::path path;
    RunFolder() {
        std::string templ = (fs::temp_directory_path() / "orvanta-demo.XXXXXX").string();
        if (::mkdtemp(templ.data())) path = templ;
    }
    ~RunFolder() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

// A fresh operator's home, with the four language windows and the projection switched on and the
// chat translator chosen, so that the talk shows at once.
void prepareHome(const fs::path& home) {
    fs::create_directories(home / ".config" / "com.orvanta");
    fs::create_directories(home / ".orvanta");
    fs::permissions(home / ".orvanta", fs::perms::owner_all, fs::perm_options::replace);
    const json prefs = {{"ui.proj_window_visible", true},
                        {"ui.target_langs", "英语\n日语\n泰语\n阿拉伯语"},
                        {"ui.translator_provider", "chat_completions"},
                        {"ui.dashscope_region", "singapore"}};
    std::ofstream(home / ".config" / "com.orvanta" / "preferences.json") << prefs.dump();
}

int usage() {
    std::fprintf(stderr, "usage: orvanta_demo [--driver <socket>] <console binary>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string binary, driverSocket;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--driver" && i + 1 < argc) driverSocket = argv[++i];
        else if (!a.starts_with("--") && binary.empty()) binary = a;
        else return usage();
    }
    if (binary.empty()) return usage();
    if (const char* d = std::getenv("DISPLAY"); !d || !*d) {
        std::fprintf(stderr, "orvanta_demo: no DISPLAY: the demo opens the console on an X display\n");
        return 1;
    }
    RunFolder run;
    if (run.path.empty()) {
        std::fprintf(stderr, "orvanta_demo: no temporary folder\n");
        return 1;
    }
    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    // The microphone, on a sound server of the run's own (which this process and the console it
    // starts talk to from here on).
    orvanta::audio::testing::PrivateDaemon sound((run.path / "pulse").string());
    if (!sound.start()) {
        std::fprintf(stderr, "orvanta_demo: the private sound server did not start: %s\n", sound.log().c_str());
        return 1;
    }
    orvanta::audio::testing::ToneSource mic("orvanta_demo_mic", 48000, 1, "Demo_Microphone");
    if (!mic.ok()) {
        std::fprintf(stderr, "orvanta_demo: no microphone: %s %s\n", mic.sinkModule.error().c_str(),
                     mic.sourceModule.error().c_str());
        return 1;
    }
    const std::string tone = orvanta::audio::testing::writeVoiceLikeTone(run.path.string(), 20);
    orvanta::audio::testing::ChildProcess player(
        {"/bin/sh", "-c",
         "while :; do pacat --playback --raw --device=" + mic.sink +
             " --format=float32le --rate=48000 --channels=2 '" + tone + "' || sleep 0.2; done"},
        (run.path / "pacat.log").string());

    // The recogniser and the translator, speaking the scripted talk.
    const std::vector<TalkSentence> talk = talkSentences();
    WsStandinServer asr([&talk](WsPeer& p) {
        RealtimeTalk spoken(talk, 4500ms, Settling::Words);
        spoken.repeatAfter(5s);
        spoken.serve(p);
    });
    ChatStubServer chat(kChatKey);
    chat.answerWith([&talk](const json& body) { return answerFromTalk(talk, body); });

    // The account server with the demo login, whose provider configuration points at them; the
    // region probe finds Singapore and refuses Beijing's (empty) key.
    AccountServer account;
    account.addAccount(kDemoUser, kDemoPassword, 1000000, "flagship", -1);
    account.setProviders(kDemoUser, json::array({qwenRealtimeProviderRow(asr.url("/api-ws/v1/realtime"), kAsrKey),
                                                 chatTranslatorProviderRow(chat.endpoint(), kChatKey, "gpt-demo")}));
    HttpStubServer probe;
    probe.route("GET", "/probe/singapore", [](const ReceivedRequest&, httplib::Response& res) {
        res.set_content(R"({"data":[]})", "application/json");
    });
    probe.route("GET", "/probe/beijing", [](const ReceivedRequest&, httplib::Response& res) {
        res.status = 401;
        res.set_content(R"({"code":"InvalidApiKey"})", "application/json");
    });

    const fs::path home = run.path / "home";
    prepareHome(home);
    ConsoleOptions options;
    options.binary = binary;
    options.output = run.path / "console.log";
    options.billingURL = account.baseURL();
    options.regionProbeURL = probe.url("/probe/{region}");
    options.workingDir = ORVANTA_SOURCE_DIR;  // the shipped configs/, as `make run` starts it
    if (!driverSocket.empty()) options.extraEnv.push_back(KitDriver::envVar(driverSocket));
    ConsoleProcess console(home, options);
    if (!console.started()) {
        std::fprintf(stderr, "orvanta_demo: %s did not start\n", binary.c_str());
        return 1;
    }
    std::printf("Orvanta 演示：控制台连接的是本机上的替身服务，讲话与译文都是预先写好的脚本，"
                "不识别也不翻译你说的话。\n"
                "演示账号：%s  密码：%s\n"
                "登录后点击“启动Qwen3ASR”，替身识别服务开始讲一段中文演讲，四个语言窗口显示各自的译文；"
                "投屏、语言、样式、单窗口等都可以随意操作。关闭主控制台即结束演示。\n"
                "(The texts are scripted. Demo login: %s / %s. The console's log: %s)\n",
                kDemoUser, kDemoPassword, kDemoUser, kDemoPassword, options.output.c_str());
    std::fflush(stdout);

    while (console.running() && !g_stop) std::this_thread::sleep_for(100ms);
    if (console.running()) {
        // Ctrl-C: the console is closed as its user closes it.
        X11Driver x;
        if (auto w = x.findWindow(kMainTitle, console.pid())) x.sendDeleteWindow(*w);
    }
    const int status = console.waitExit(20s);
    if (status != 0) std::fprintf(stderr, "orvanta_demo: the console ended with status %d\n%s", status, console.logTail(20).c_str());
    return status < 0 ? 1 : status;
}
