// The account server's answers: every call of the client decodes its answer, and the provider
// rows go on through the provider cache, their "extra" settings and the application to the
// translation and recognition settings, as after a login. A faulty or hostile server must never
// crash the console.
//
// Input: the call ('0' login ... '9' latest version, ':' a provider row's extra text alone), the
// HTTP status ('0' is 200, see kStatuses), a byte for the console's state, then the answer body.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "asr/dashscope_config.hpp"
#include "asr/qwen_config.hpp"
#include "billing/client.hpp"
#include "billing/provider_cache.hpp"
#include "billing/update_check.hpp"
#include "billing/version_compare.hpp"
#include "core/strings.hpp"
#include "fuzz/fuzz_support.hpp"
#include "providers/provider_config.hpp"
#include "providers/region_probe.hpp"
#include "translate/runtime_config.hpp"
#include "translate/translator.hpp"

namespace {

using namespace orvanta;
using namespace orvanta::billing;
using namespace orvanta::providers;

constexpr std::string_view kSecretMarker = "fz-secret";
// Indexed by the second input byte counted from '0': '3' gives 400, '<' the last entry 503, and
// '=' wraps round to 200.
constexpr int kStatuses[] = {200, 201, 204, 400, 401, 402, 403, 404, 409, 429, 500, 502, 503};

// Answers every request with the input's status and body.
class ReplyTransport final : public HttpTransport {
public:
    // The request is ignored and a TransportFailure is never returned, so whichever address the
    // client tries, and however often, it gets the same copied answer.
    std::expected<HttpReply, TransportFailure> roundTrip(const HttpRequest&, const core::ContextPtr&) override {
        return reply;
    }
    HttpReply reply;
};

// Takes new credentials without checking or keeping them, so both engines of the console can share
// one object and an update never fails.
struct Target final : CredentialTarget {
    core::Status UpdateCredentials(std::string_view, std::string_view, std::string_view, std::string_view,
                                   std::string_view) override {
        return {};
    }
};

// The console as the provider configuration sees it, with real settings records.
struct Console final : ProviderConsole {
    std::string region = "singapore";
    translate::RuntimeConfig settings;
    std::string providerID = "dashscope";
    std::string engineID = "qwen";
    bool running = false;
    bool qwenLoaded = true;
    asr::QwenRealtimeConfig qwen;
    asr::DashScopeInferenceFileConfig inference;
    Target engine;
    std::optional<std::vector<std::string>> options = std::vector<std::string>{"新加坡", "北京"};

    std::string currentDashScopeRegion() const override { return region; }
    void setCurrentDashScopeRegion(const std::string& r) override { region = r; }
    translate::RuntimeConfig& translationSettings() override { return settings; }
    std::string translationProviderID() const override { return providerID; }
    // Builds a real translator from the settings as they stand and drops it at once, so values
    // taken from a row also reach the translator's construction.
    core::Status rebuildTranslator(std::string_view id) override {
        auto translator = translate::NewByProvider(id, settings);
        if (!translator) return std::unexpected(translator.error());
        return {};
    }
    void refreshProviderOptions() override { (void)translate::AvailableProviders(settings); }
    std::string asrEngineID() const override { return engineID; }
    bool asrRunning() const override { return running; }
    void stopASR() override { running = false; }
    // Gives null when qwenLoaded is off, so the applier also meets a console without Qwen
    // settings; the inference settings are there in every case.
    asr::QwenRealtimeConfig* qwenSettings() override { return qwenLoaded ? &qwen : nullptr; }
    asr::DashScopeInferenceFileConfig* dashScopeSettings() override { return &inference; }
    CredentialTarget* qwenEngine() override { return &engine; }
    CredentialTarget* inferenceEngine() override { return &engine; }
    void setStatus(const std::string&) override {}
    void refreshASRStatusLine() override {}
    void probeDashScopeRegions(bool) override {}
    std::optional<std::vector<std::string>> regionSelectOptions() const override { return options; }
    void setRegionSelectOptions(const std::vector<std::string>& labels, int) override { options = labels; }
};

// Spreads the state byte over the console: bits 0 and 1 pick the engine, bit 2 the region, bit 3
// running, bit 4 set takes the Qwen settings away, bits 5 to 7 pick the provider. 0x2D, for
// example, gives qwen_audio3 in beijing, running, Qwen settings loaded, provider qwen35_flash.
void applyRows(const std::vector<APIProviderConfig>& rows, std::uint8_t state) {
    static const char* const kEngines[] = {"qwen", "qwen_audio3", "fun_asr", "azure"};
    static const char* const kProviders[] = {"dashscope", "qwen35_flash", "chat_completions", "baidu", "deepl", "youdao"};
    Console console;
    console.engineID = kEngines[state & 3];
    console.region = (state & 4) ? "beijing" : "singapore";
    console.running = state & 8;
    console.qwenLoaded = !(state & 16);
    // Three bits give 0 to 7 for six names, so 6 and 7 wrap to the first two; without the
    // remainder they would read past the array.
    console.providerID = kProviders[(state >> 5) % std::size(kProviders)];

    RemoteProviderCache cache;
    ProviderConfigApplier applier(console, cache);
    applier.applyRemoteAPIConfig(rows);
    for (const auto& row : rows) {
        (void)parseProviderExtra(row.extra);
        (void)canonicalProviderRegion(row.region);
        (void)cache.find(row.provider, row.region);
        (void)regionLabelList(cache.enabledRegions(row.provider));
    }
    (void)regionAPIKeys(cache);
    // The region is read only now, since applying the rows may have changed it; asking for the
    // other one makes this a real switch.
    applier.switchDashScopeRegion(console.region == "beijing" ? "singapore" : "beijing");
    applier.onRegionSelected("北京");
}

void checkVersions(const LatestVersionInfo& info) {
    (void)decideUpdate(info);
    (void)updateMessage(info);
    (void)versionParts(info.version);
    int c = Compare(info.version, kAppVersion);
    FUZZ_CHECK(c >= -1 && c <= 1, info.version);
    // Swapping the arguments must flip the sign: -1 one way demands 1 the other way, and 0 stays
    // 0.
    FUZZ_CHECK(Compare(kAppVersion, info.version) == -c, info.version);
    for (const auto& v : info.recent_versions) (void)Compare(v, info.version);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The provider application saves the settings files into the settings folder.
    std::filesystem::path home = fuzz::scratchDir() / "home";
    std::filesystem::create_directories(home);
    // Set before the first input runs, and the 1 overwrites an existing HOME; otherwise saves
    // would land in the real home folder.
    setenv("HOME", home.c_str(), 1);
    fuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    // '0' to '9' give 0 to 9 and ':' gives 10. Missing bytes read as zero: 0 minus '0' is 208 as a
    // byte, and 208 % 11 is 10, so an empty input takes the extra-text path.
    std::size_t call = in.choice(11);
    int status = kStatuses[in.choice(std::size(kStatuses))];
    std::uint8_t state = in.byte();
    std::string_view body = in.rest();

    if (call == 10) {
        (void)parseProviderExtra(body);
        return 0;
    }

    auto transport = std::make_shared<ReplyTransport>();
    transport->reply = {status, std::string(body)};
    // Two addresses bring the failover path in; the given transport answers in their place, so
    // nothing has to listen on these ports.
    auto client = NewClientWithFailover({"http://127.0.0.1:9", "http://127.0.0.1:10"}, transport);
    client->SetToken("token-1");

    std::optional<CallError> error;
    // Takes any expected-like result and keeps its error; a success leaves error empty and so
    // skips the check at the end.
    auto note = [&](const auto& result) {
        if (!result) error = result.error();
    };
    switch (call) {
        case 0: note(client->Login("operator", "password", "fingerprint")); break;
        case 1: note(client->RequestRegistrationCode("operator", "a@b.c", "password", "fingerprint")); break;
        case 2: note(client->VerifyRegistrationCode("a@b.c", "123456")); break;
        case 3: note(client->ValidateSession()); break;
        case 4: {
            // Consume reports its error as a member of the outcome, not as an expected, so note
            // cannot take it.
            auto outcome = client->Consume(60000, 2, "continue", "");
            error = outcome.error;
            break;
        }
        case 5: note(client->Logout()); break;
        case 6: note(client->GetUsageHistory(20, 0)); break;
        case 7: note(client->ChangePassword("old", "new")); break;
        case 8: {
            auto rows = client->GetAPIConfig();
            note(rows);
            if (rows) applyRows(*rows, state);
            break;
        }
        case 9: {
            auto info = client->GetLatestVersion();
            note(info);
            // checkForUpdates then asks again through the same client and gets the same body, so
            // both paths work from one answer.
            if (info) checkVersions(*info);
            (void)checkForUpdates(*client);
            break;
        }
    }
    // An answer that is not JSON is reported by position and kind, never by its text: answers
    // carry tokens and keys.
    if (error && !nlohmann::json::accept(body)) {
        // With the body fz-secret{ an error containing fz-secret ends the run here; a body that is
        // valid JSON never gets this far.
        FUZZ_CHECK(error->text().find(kSecretMarker) == std::string::npos, "the error quotes the answer: " + error->text());
    }
    return 0;
}
