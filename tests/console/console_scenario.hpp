#pragma once
// An operator at the real console: the orvanta binary started with its own home folder, the
// account server and the region probe stood in on 127.0.0.1, and the toolkit's test driver to find,
// read and tap the real widgets of the real windows. What a scenario asserts is what the operator
// sees: windows mapped or not, texts, preferences written, pixels on the screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "console_process.hpp"
#include "core/files.hpp"
#include "support/account_server.hpp"
#include "support/http_stub_server.hpp"
#include "support/kit_driver.hpp"
// Xlib last: its macros collide with names above.
#include "kit/x11_driver.hpp"

namespace orvanta::testing {

inline constexpr const char* kMainTitle = "Quellin - 主控制台";
inline constexpr const char* kOperator = "operator1";
inline constexpr const char* kOperatorPassword = "pw-operator-1";

class ConsoleScenario : public ::testing::Test {
protected:
    void SetUp() override {
        m_home = std::filesystem::temp_directory_path() /
                 ("console-scn-" + std::to_string(::getpid()) + "-" + std::to_string(s_n++));
        std::filesystem::remove_all(m_home);
        std::filesystem::create_directories(m_home / ".config" / "com.orvanta");
        std::filesystem::create_directories(m_home / ".orvanta");
        account.addAccount(kOperator, kOperatorPassword, 500, "flagship", -1);
        // The probe stand-in: Singapore answers, Beijing refuses the (empty) key.
        probe.route("GET", "/probe/singapore", [](const ReceivedRequest&, httplib::Response& res) {
            res.set_content(R"({"data":[]})", "application/json");
        });
        probe.route("GET", "/probe/beijing", [](const ReceivedRequest&, httplib::Response& res) {
            res.status = 401;
            res.set_content(R"({"code":"InvalidApiKey"})", "application/json");
        });
    }
    void TearDown() override {
        m_driver.reset();
        if (m_proc && HasFailure()) {
            m_proc.reset();  // ends the console, so its log is complete
            auto log = core::readFile(m_home / ("console-" + std::to_string(m_starts - 1) + ".log"));
            std::printf("console log:\n%s\n", log.value_or("(none)").c_str());
        }
        m_proc.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_home, ec);
    }

    const std::filesystem::path& home() const { return m_home; }
    // ORVANTA_CONFIG_DIR of the console: configs/language_fonts.json lies below it.
    std::filesystem::path configDir() const { return m_home / "config"; }
    // The next starts run as the README's `make run` does: from the repository's root, reading the
    // shipped configs/ (language_fonts.json and the rest), with no ORVANTA_CONFIG_DIR.
    void useShippedConfigs() { m_shippedConfigs = true; }
    // The next starts run another console program (an installed one, a copy) from that working
    // folder: it finds its configs/ and assets/ there or beside itself, as an operator's start does.
    void useProgram(std::filesystem::path binary, std::filesystem::path workingDir) {
        m_binary = std::move(binary);
        m_workingDir = std::move(workingDir);
    }
    std::filesystem::path prefsFile() const { return m_home / ".config" / "com.orvanta" / "preferences.json"; }

    // Preferences the operator saved before this start.
    void writePrefs(const nlohmann::json& prefs) { std::ofstream(prefsFile()) << prefs.dump(); }
    nlohmann::json prefs() const {
        auto bytes = core::readFile(prefsFile());
        if (!bytes) return nlohmann::json::object();
        auto j = nlohmann::json::parse(*bytes, nullptr, false);
        return j.is_object() ? j : nlohmann::json::object();
    }
    // Until the stored preference has the value.
    template <class T>
    bool waitForPref(const std::string& key, const T& value, std::chrono::milliseconds limit = untilTestTimeout()) {
        return eventually([&] {
            auto p = prefs();
            return p.contains(key) && p[key] == nlohmann::json(value);
        }, limit, std::chrono::milliseconds(20));
    }

    // The next starts reach the account server at url (a front of it, such as an https one)
    // rather than at the stand-in itself, with these entries added to the console's environment.
    void useAccountURL(std::string url, std::vector<std::string> env = {}) {
        m_accountURL = std::move(url);
        m_accountEnv = std::move(env);
    }
    // The next starts run with these entries added to the console's environment ("NAME=value",
    // each in place of one of that name the test has); empty: the test's own environment.
    void useEnvironment(std::vector<std::string> env) { m_extraEnv = std::move(env); }

    // Starts the console and connects the driver to it.
    // probeURL sends the start-up's region probe elsewhere than the probe stand-in.
    void start(const std::string& probeURL = {}) {
        m_driver.reset();
        m_proc.reset();
        const auto socket = m_home / "driver.sock";
        std::filesystem::remove(socket);
        m_driver = std::make_unique<KitDriver>(socket);
        KitDriver& driver = *m_driver;
        ASSERT_NO_FATAL_FAILURE(spawn(probeURL, consoleEnv(socket)));
        ASSERT_TRUE(driver.connect([this] { return m_proc->running(); })) << driver.lastError() << "\n" << m_proc->logTail();
        ASSERT_TRUE(m_proc->waitWhileRunning([&] {
            auto w = driver.window(kMainTitle);
            return w && w->mapped;
        })) << "the console window never came up\n" << m_proc->logTail();
    }

    // Starts the console as the operator does, without the test driver (the console serves none),
    // and waits until its main window is mapped.
    void startWithoutDriver(const std::string& probeURL = {}) {
        m_driver.reset();
        m_proc.reset();
        std::vector<std::string> env;
        if (!m_shippedConfigs) env.push_back("ORVANTA_CONFIG_DIR=" + configDir().string());
        env.insert(env.end(), m_accountEnv.begin(), m_accountEnv.end());
        env.insert(env.end(), m_extraEnv.begin(), m_extraEnv.end());
        ASSERT_NO_FATAL_FAILURE(spawn(probeURL, std::move(env)));
        ASSERT_TRUE(m_proc->waitWhileRunning([&] { return x11MainWindow().has_value(); }))
            << "the console window never came up\n" << m_proc->logTail();
    }

    // Until the one widget matching m is drawn in the window.
    bool drawn(const std::string& window, const KitMatch& m, std::chrono::milliseconds limit = untilTestTimeout()) {
        return m_driver->waitFor([&] {
            auto w = m_driver->one(window, m);
            return w && w->visible;
        }, limit);
    }

    // Until the widget stands still in a window that stands still.
    bool settled(const std::string& window, const KitMatch& m, std::chrono::milliseconds limit = untilTestTimeout()) {
        return m_driver->waitSettled(window, m, limit);
    }

    // Logs in through the overlay that covers the console from its first frame.
    void login(const std::string& password = kOperatorPassword) {
        KitDriver& driver = *m_driver;
        ASSERT_TRUE(drawn(kMainTitle, KitMatch::Placeholder("请输入用户名").inLayer("overlay"))) << "no login overlay drawn";
        ASSERT_TRUE(driver.type(kMainTitle, KitMatch::Placeholder("请输入用户名").inLayer("overlay"), kOperator))
            << driver.lastError();
        ASSERT_TRUE(driver.type(kMainTitle, KitMatch::Placeholder("请输入密码").inLayer("overlay"), password))
            << driver.lastError();
        const auto loginButton = KitMatch::Text("登录").ofKind("button").inLayer("overlay");
        ASSERT_TRUE(settled(kMainTitle, loginButton)) << driver.lastError();
        const std::size_t logins = account.count("/api/v1/login");
        ASSERT_TRUE(driver.tap(kMainTitle, loginButton)) << driver.lastError();
        ASSERT_TRUE(account.waitForCount("/api/v1/login", logins + 1)) << "the login button sent no login";
        ASSERT_TRUE(driver.waitFor([&] {
            auto w = driver.window(kMainTitle);
            return w && !w->hasLayer("overlay");
        })) << "the overlay stayed after the login\n" << m_proc->logTail();
        ASSERT_TRUE(driver.waitForText(kMainTitle, KitMatch::Text("用户：" + std::string(kOperator)).ofKind("label"),
                                       "用户：" + std::string(kOperator)))
            << driver.lastError();
    }

    // Closes the console through the window manager, as the operator's close button does.
    void closeConsole() {
        ASSERT_TRUE(m_proc);
        std::optional<::Window> w = x11MainWindow();
        ASSERT_TRUE(w);
        m_x.sendDeleteWindow(*w);
        int status = m_proc->waitExit();
        if (status < 0) m_proc->printThreads();
        ASSERT_EQ(status, 0) << m_proc->logTail();
        m_driver->close();
    }

    std::optional<::Window> x11Window(const std::string& title) { return m_x.findWindow(title, m_proc->pid()); }
    std::optional<::Window> x11MainWindow() { return x11Window(kMainTitle); }
    X11Driver& x11() { return m_x; }

    // Whether the program's window of that title is mapped and shown (false when it has none).
    bool shown(const std::string& title) {
        for (auto& w : m_driver->windows())
            if (w.title == title && w.visible && w.mapped) return true;
        return false;
    }
    bool waitShown(const std::string& title, bool want, std::chrono::milliseconds limit = untilTestTimeout()) {
        return m_driver->waitFor([&] { return shown(title) == want; }, limit);
    }
    // The speaker window has one of two titles: its first one, and the one a language change gives.
    bool speakerShown() { return shown("原文窗口（流式）") || shown("原文窗口"); }
    std::optional<KitWindow> speakerWindow() {
        if (auto w = m_driver->window("原文窗口（流式）"); w && w->visible) return w;
        if (auto w = m_driver->window("原文窗口"); w && w->visible) return w;
        return std::nullopt;
    }

    // A button of the console's content by its exact text.
    std::optional<KitWidget> button(const std::string& text) {
        return m_driver->one(kMainTitle, KitMatch::Text(text).ofKind("button").inLayer("content"));
    }
    // Brought into view first (a button scrolled out of it is never drawn), then tapped once it
    // stands still.
    KitResult tapButton(const std::string& text) {
        const auto m = KitMatch::Text(text).ofKind("button").inLayer("content");
        if (m_driver->reveal(kMainTitle, m)) (void)settled(kMainTitle, m);
        return m_driver->tap(kMainTitle, m);
    }
    // A widget of a pop-up or dialog just opened: its layer comes a frame or more before the widget
    // is drawn where it stays, so the tap waits for that (a tap fails on a widget not drawn yet).
    KitResult tapSettled(const std::string& window, const KitMatch& m) {
        (void)settled(window, m);
        return m_driver->tap(window, m);
    }
    std::string statusLine() {
        auto t = m_driver->text(kMainTitle, KitMatch::ID("status_line"), true);
        return t.value_or("");
    }
    std::string log() const { return m_proc ? m_proc->log() : std::string(); }
    ConsoleProcess& process() { return *m_proc; }

    KitDriver& driver() { return *m_driver; }

    AccountServer account;
    HttpStubServer probe;

private:
    void spawn(const std::string& probeURL, std::vector<std::string> env) {
        ConsoleOptions defaults;
        m_proc = std::make_unique<ConsoleProcess>(m_home, ConsoleOptions{
                                                              .binary = m_binary.empty() ? defaults.binary : m_binary.string(),
                                                              .output = m_home / ("console-" + std::to_string(m_starts++) + ".log"),
                                                              .billingURL = m_accountURL.empty() ? account.baseURL() : m_accountURL,
                                                              .regionProbeURL = probeURL.empty() ? probe.url("/probe/{region}") : probeURL,
                                                              .extraEnv = std::move(env),
                                                              .workingDir = !m_workingDir.empty() ? m_workingDir
                                                                            : m_shippedConfigs ? std::filesystem::path(ORVANTA_SOURCE_DIR)
                                                                                               : std::filesystem::path(),
                                                          });
        ASSERT_TRUE(m_proc->started());
    }
    std::vector<std::string> consoleEnv(const std::filesystem::path& socket) const {
        std::vector<std::string> env{KitDriver::envVar(socket)};
        if (!m_shippedConfigs) env.push_back("ORVANTA_CONFIG_DIR=" + configDir().string());
        env.insert(env.end(), m_accountEnv.begin(), m_accountEnv.end());
        env.insert(env.end(), m_extraEnv.begin(), m_extraEnv.end());
        return env;
    }

    std::filesystem::path m_home;
    bool m_shippedConfigs = false;
    std::filesystem::path m_binary, m_workingDir;
    std::string m_accountURL;
    std::vector<std::string> m_accountEnv;
    std::vector<std::string> m_extraEnv;
    std::unique_ptr<ConsoleProcess> m_proc;
    std::unique_ptr<KitDriver> m_driver;
    X11Driver m_x;
    int m_starts = 0;
    static inline int s_n = 0;
};

}  // namespace orvanta::testing
