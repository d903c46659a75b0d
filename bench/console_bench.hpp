#pragma once
// What the benchmarks that run the real console as a child share: its window titles, the
// operator's saved login, the region probe's stand-in and what /proc tells of the child.
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "console/console_process.hpp"
#include "support/account_server.hpp"
#include "support/http_stub_server.hpp"

namespace orvanta::bench {

inline constexpr const char* kMainTitle = "Quellin - 主控制台";
inline constexpr const char* kUser = "operator1";
inline constexpr const char* kPassword = "pw-operator-1";
// The speaker window has its first title or the one a language change gives it.
inline const std::vector<std::vector<std::string>> kSubtitleWindows = {
    {"原文窗口（流式）", "原文窗口"}, {"投屏翻译 - 英语"}, {"投屏翻译 - 日语"}, {"投屏翻译 - 韩语"}};

// The speaker window's titles, then one language window's title for each audience language named.
inline std::vector<std::vector<std::string>> subtitleWindowTitles(const std::vector<std::string>& languages) {
    std::vector<std::vector<std::string>> out{kSubtitleWindows.front()};
    for (const auto& l : languages) out.push_back({"投屏翻译 - " + l});
    return out;
}

// User plus system CPU time of a process, in seconds.
inline double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = all.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    double ticks = 0;
    // After the command: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i >= 14) ticks += std::strtod(field.c_str(), nullptr);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A console home: the preferences given, and the operator's saved login in its plain form, which
// every version takes (and rewrites protected), so the login overlay comes up filled.
inline void prepareConsoleHome(const std::filesystem::path& home, const nlohmann::json& prefs) {
    namespace fs = std::filesystem;
    fs::create_directories(home / ".config" / "com.orvanta");
    fs::create_directories(home / ".orvanta");
    fs::permissions(home / ".orvanta", fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(home / ".config" / "com.orvanta" / "preferences.json") << prefs.dump();
    const nlohmann::json login = {{"username", kUser}, {"password", kPassword}};
    const fs::path session = home / ".orvanta" / "billing_session.json";
    std::ofstream(session) << login.dump();
    fs::permissions(session, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

// The account server knows the operator; the region probe finds Singapore and refuses Beijing's
// (empty) key.
inline void standInAccountAndProbe(testing::AccountServer& account, testing::HttpStubServer& probe) {
    account.addAccount(kUser, kPassword, 500, "flagship", -1);
    probe.route("GET", "/probe/singapore", [](const testing::ReceivedRequest&, httplib::Response& res) {
        res.set_content(R"({"data":[]})", "application/json");
    });
    probe.route("GET", "/probe/beijing", [](const testing::ReceivedRequest&, httplib::Response& res) {
        res.status = 401;
        res.set_content(R"({"code":"InvalidApiKey"})", "application/json");
    });
}

// The console binary started in home, its output in home/console.log, its servers the stand-ins.
inline testing::ConsoleOptions consoleAt(const std::string& binary, const std::filesystem::path& home,
                                         testing::AccountServer& account, testing::HttpStubServer& probe) {
    testing::ConsoleOptions o;
    o.binary = binary;
    o.output = home / "console.log";
    o.billingURL = account.baseURL();
    o.regionProbeURL = probe.url("/probe/{region}");
    return o;
}

}  // namespace orvanta::bench
