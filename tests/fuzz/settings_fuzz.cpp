// Every settings file the console reads, through its own loader, from a real file.
//
// Input: the first byte picks the file ('0' translator.json ... 'a' preferences.json, see
// kFiles), the rest is its content. Beyond not crashing, each loader keeps three promises:
// - loading never changes the file (only the operator's own save does);
// - a record that loaded is saved so that it loads again, and saving that gives the same bytes;
// - a file that is not JSON at all is reported by position and kind only: no part of its text
//   reaches the error or the log (the seeds carry "fz-secret" in their secret members).
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "asr/dashscope_config.hpp"
#include "asr/dashscope_inference_engine.hpp"
#include "asr/qwen_config.hpp"
#include "billing/client.hpp"
#include "billing/secret_box.hpp"
#include "billing/session_store.hpp"
#include "core/files.hpp"
#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "display/styles/language_font_config.hpp"
#include "fuzz/fuzz_support.hpp"
#include "kit/preferences.hpp"
#include "pipeline/display_profile.hpp"
#include "pipeline/sentence_cutoff.hpp"
#include "translate/runtime_config.hpp"

namespace {

using namespace orvanta;
namespace fs = std::filesystem;

constexpr std::string_view kSecretMarker = "fz-secret";

// Log lines since the last reset that carried the marker.
struct LogWatch {
    std::mutex mu;
    std::string leaked;
};
LogWatch& logWatch() {
    static auto* w = new LogWatch;
    return *w;
}

std::string readBack(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string shown(std::string_view s) { return core::quote(core::utf8::cutBytes(s, 512)); }

// One load of one file, with the checks every loader shares.
class Case {
public:
    Case(const char* name, std::string_view content) : m_path(fuzz::scratchDir() / "files" / name), m_content(content) {
        fs::remove_all(m_path.parent_path());
        fuzz::writeFile(m_path, content);
        std::lock_guard lock(logWatch().mu);
        logWatch().leaked.clear();
    }
    ~Case() {
        // The file as it was: loading is no save.
        if (m_checkUnchanged) FUZZ_CHECK(readBack(m_path) == m_content, "the loader rewrote " + m_path.string());
        if (!nlohmann::json::accept(m_content)) {
            std::lock_guard lock(logWatch().mu);
            FUZZ_CHECK(logWatch().leaked.empty(), "a line of the log quotes the file: " + logWatch().leaked);
        }
    }
    const fs::path& path() const { return m_path; }
    fs::path sibling(const char* name) const { return m_path.parent_path() / "saved" / name; }
    void allowRewrite() { m_checkUnchanged = false; }
    void checkError(const core::Error& err) const {
        if (nlohmann::json::accept(m_content)) return;
        FUZZ_CHECK(err.text().find(kSecretMarker) == std::string::npos, "the error quotes the file: " + err.text());
    }

private:
    fs::path m_path;
    std::string m_content;
    bool m_checkUnchanged = true;
};

// Saving a loaded record and loading it again gives the same record: the second save writes the
// same bytes as the first.
template <class Load, class Save>
void checkSavedReloads(const Case& c, const char* name, Load load, Save save) {
    auto loaded = load(c.path().string());
    if (!loaded) {
        c.checkError(loaded.error());
        return;
    }
    fs::path first = c.sibling(name);
    fs::create_directories(first.parent_path());
    auto st = save(first.string(), *loaded);
    FUZZ_CHECK(st.has_value(), "saving a loaded record failed: " + st.error().text());
    std::string saved = readBack(first);
    auto again = load(first.string());
    FUZZ_CHECK(again.has_value(), "the saved file does not load: " + (again ? std::string() : again.error().text()) +
                                      "\n  saved: " + shown(saved));
    st = save(first.string(), *again);
    FUZZ_CHECK(st.has_value(), "saving a reloaded record failed");
    FUZZ_CHECK(readBack(first) == saved, "a second save changed the file\n  first: " + shown(saved) +
                                             "\n  second: " + shown(readBack(first)));
}

void translatorJson(std::string_view content) {
    Case c("translator.json", content);
    auto parsed = translate::ParseConfig(content, true);
    if (!parsed) c.checkError(parsed.error());
    if (parsed) {
        (void)translate::AvailableProviders(*parsed);
        for (std::string_view id : {translate::kProviderDashScope, translate::kProviderQwen35Flash,
                                    translate::kProviderChatCompletions, translate::kProviderBaidu,
                                    translate::kProviderDeepL, translate::kProviderYoudao, std::string_view("other")})
            (void)translate::IsProviderConfigured(id, *parsed);
        (void)translate::DashScopeRegion(*parsed);
    }
    checkSavedReloads(
        c, "translator.json", [](const std::string& p) { return translate::LoadConfig(p); },
        [](const std::string& p, const translate::RuntimeConfig& cfg) { return translate::SaveConfig(p, cfg); });
}

void qwenJson(std::string_view content) {
    Case c("asr_qwen.json", content);
    if (auto cfg = asr::LoadQwenRealtimeConfig(c.path().string())) {
        (void)cfg->Validate();
        (void)cfg->CurrentRegion();
        (void)asr::encodeQwenRealtimeConfig(asr::ApplyRegion(*cfg));
    }
    checkSavedReloads(
        c, "asr_qwen.json", [](const std::string& p) { return asr::LoadQwenRealtimeConfig(p); },
        [](const std::string& p, const asr::QwenRealtimeConfig& cfg) { return asr::SaveQwenRealtimeConfig(p, cfg); });
}

void dashscopeJson(std::string_view content) {
    Case c("asr_dashscope.json", content);
    if (auto cfg = asr::LoadDashScopeInferenceConfig(c.path().string())) {
        auto runtime = asr::ApplyInferenceDefaults(cfg->Runtime());
        (void)asr::buildInferenceParameters(runtime, "中文");
        (void)asr::buildInferenceParameters(runtime, "");
        (void)asr::encodeDashScopeInferenceConfig(*cfg);
    }
    checkSavedReloads(
        c, "asr_dashscope.json", [](const std::string& p) { return asr::LoadDashScopeInferenceConfig(p); },
        [](const std::string& p, const asr::DashScopeInferenceFileConfig& cfg) {
            return asr::SaveDashScopeInferenceConfig(p, cfg);
        });
}

const fs::path& sessionKey() {
    static const fs::path key = [] {
        fs::path p = fuzz::scratchDir() / "key" / std::string(billing::kSessionKeyFile);
        fs::create_directories(p.parent_path());
        // The first protection creates the key file.
        (void)billing::SecretBox(p).Protect("warm-up");
        return p;
    }();
    return key;
}

void sessionJson(std::string_view content) {
    Case c("billing_session.json", content);
    billing::SessionStore store(c.path(), billing::SecretBox(sessionKey()));
    auto login = store.Load();
    if (!login) {
        c.checkError(login.error());
        return;
    }
    // A plain password of an older file is moved into the protected form on load.
    c.allowRewrite();
    // What is saved reads back as it was saved.
    bool text = core::utf8::valid(login->username) && core::utf8::valid(login->password);
    auto st = store.Save(login->username, login->password);
    FUZZ_CHECK(st.has_value(), "saving a loaded login failed");
    auto again = store.Load();
    FUZZ_CHECK(again.has_value(), "a saved login does not load");
    if (text) {
        FUZZ_CHECK(again->username == login->username && again->password == login->password,
                   "a saved login reads back changed");
    }
}

// The protected password as it sits in the file; the login must survive any damage to it.
void sessionBlob(std::string_view content) {
    billing::SecretBox box(sessionKey());
    (void)box.Unprotect(content);
    (void)billing::base64Decode(content);
    nlohmann::json doc = {{"username", "operator"}, {"password_protected", std::string(content)}};
    Case c("billing_session.json", doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    auto login = billing::SessionStore(c.path(), box).Load();
    FUZZ_CHECK(login.has_value() && login->username == "operator", "a damaged password loses the login");
}

void billingConfigJson(std::string_view content) {
    // The server addresses are read from the settings folder under $HOME.
    fs::path file = core::settingsFile(billing::kBillingConfigFile);
    fs::remove_all(file.parent_path());
    fuzz::writeFile(file, content);
    auto urls = billing::LoadServerBaseURLs();
    FUZZ_CHECK(urls.has_value() && !urls->empty(), "no server address after a damaged billing_config.json");
    FUZZ_CHECK(readBack(file) == content, "the loader rewrote billing_config.json");
}

pipeline::EmbeddedReader noEmbedded() {
    return [](std::string_view) -> core::Result<std::string_view> { return core::fail("none", core::errc::not_found); };
}

void sentenceCutoffJson(std::string_view content) {
    Case c("sentence_cutoff.json", content);
    for (const auto& embedded : {pipeline::defaultEmbeddedReader(), noEmbedded()}) {
        auto cfg = pipeline::loadSentenceCutoffConfig(c.path().string(), embedded);
        FUZZ_CHECK(cfg.requiredCount > 0 && cfg.stableDurationMs > 0, shown(content));
    }
}

void sentenceStartGuardJson(std::string_view content) {
    Case c("sentence_start_guard.json", content);
    for (const auto& embedded : {pipeline::defaultEmbeddedReader(), noEmbedded()}) {
        FUZZ_CHECK(pipeline::loadSentenceStartGuardConfig(c.path().string(), embedded) > 0, shown(content));
    }
}

void languageFontsJson(std::string_view content) {
    Case c("language_fonts.json", content);
    if (auto cfg = display::loadLanguageFontConfig(c.path().string())) {
        for (std::string_view lang : {"zh", "英语", "ja", "xx"}) (void)cfg->get(lang);
        cfg->set("ko", "NotoSansCJK-Regular.ttc");
    }
    checkSavedReloads(
        c, "language_fonts.json",
        [](const std::string& p) { return display::loadLanguageFontConfig(p); },
        [](const std::string& p, const display::LanguageFontConfig& cfg) {
            return display::saveLanguageFontConfig(p, cfg);
        });
}

void displayProfilesJson(std::string_view content) {
    Case c("display_profiles.json", content);
    const auto defaults = pipeline::compiledDisplayProfiles();
    auto merged = pipeline::mergeDisplayProfilesDocument(content, defaults);
    if (!merged) c.checkError(merged.error());
    for (const auto& embedded : {pipeline::defaultEmbeddedReader(), noEmbedded()}) {
        auto table = pipeline::LoadDisplayProfiles(c.path().string(), embedded);
        FUZZ_CHECK(!merged || table == *merged, shown(content));
        for (auto mode : {pipeline::DisplayMode::Projection, pipeline::DisplayMode::FollowRead}) {
            FUZZ_CHECK(pipeline::lockedCueCountForMode(mode, table) > 0, shown(content));
            FUZZ_CHECK(pipeline::maxParallelTranslationsForMode(mode, table) > 0, shown(content));
            FUZZ_CHECK(pipeline::asrSilenceMSForMode(mode, 0, table) > 0, shown(content));
        }
    }
}

void preferencesJson(std::string_view content) {
    Case c("preferences.json", content);
    {
        kit::FilePreferenceStore store(c.path());
        auto values = store.snapshot();
        for (const auto& [key, value] : values) {
            (void)store.getString(key, "fallback");
            (void)store.getBool(key, true);
            (void)store.getInt(key, 7);
            (void)store.getDouble(key, 0.5);
        }
        // Store nothing: the file stays as it is, however damaged.
    }
    kit::FilePreferenceStore store(c.path());
    auto before = store.snapshot();
    if (before.empty()) return;
    // A change writes the whole store; reading it back gives every value as it was.
    c.allowRewrite();
    store.setString("fuzz.changed", "1");
    store.Flush();
    kit::FilePreferenceStore reread(c.path());
    auto after = reread.snapshot();
    after.erase("fuzz.changed");
    FUZZ_CHECK(after == before, "preferences.json lost or changed values on a write: " + shown(content));
}

using Loader = void (*)(std::string_view);
constexpr Loader kFiles[] = {
    translatorJson,       // '0'
    qwenJson,             // '1'
    dashscopeJson,        // '2'
    sessionJson,          // '3'
    sessionBlob,          // '4'
    billingConfigJson,    // '5'
    sentenceCutoffJson,   // '6'
    sentenceStartGuardJson,  // '7'
    languageFontsJson,    // '8'
    displayProfilesJson,  // '9'
    preferencesJson,      // ':'
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every file lives in the scratch folder: the settings folder under a home of its own, and
    // none of the operator's keys from the environment.
    fs::path home = fuzz::scratchDir() / "home";
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    for (const char* name : {billing::kBillingURLEnv, billing::kBillingBackupURLEnv, "ORVANTA_CONFIG_DIR",
                             "DASHSCOPE_API_KEY", "QWEN_ASR_API_KEY"})
        unsetenv(name);
    fuzz::quietLog([](std::string_view line) {
        if (line.find(kSecretMarker) == std::string_view::npos) return;
        std::lock_guard lock(logWatch().mu);
        logWatch().leaked = std::string(line);
    });
    (void)sessionKey();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    Loader load = kFiles[in.choice(std::size(kFiles))];
    load(in.rest());
    return 0;
}
