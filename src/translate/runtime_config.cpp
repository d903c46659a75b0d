/*
 * Loads, normalises and saves the translator settings and builds a translator from them. Field
 * tables describe the six provider sections, and reading, encoding and patching walk these tables
 * instead of naming fields. ParseConfig fills a RuntimeConfig and notes which connection values
 * the operator's own file held; a newly written file takes its connection values from that record,
 * while an existing file is patched without touching them. NewByProvider picks a section by id and
 * fills gaps from environment variables and, for some providers, from other sections.
 */
#include "translate/runtime_config.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <functional>

#include "configs/settings_files.hpp"
#include "core/files.hpp"
#include "core/json_fields.hpp"
#include "core/json_text.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "dashscope/region.hpp"
#include "translate/chat_completions.hpp"
#include "translate/classic_translators.hpp"
#include "translate/client_options.hpp"

namespace orvanta::translate {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// One field of the file: its JSON key, how to read and write it, and whether it is a connection
// value that saving blanks.
template <class Section>
struct Field {
    // Used for reading, where letter case is ignored, and as the exact spelling when a key is
    // written anew.
    std::string_view key;
    enum Kind { Bool, Text, Int } kind;
    // Each entry sets the one accessor that belongs to its kind and leaves the others null, so
    // code must switch on kind before it calls one.
    bool* (*boolOf)(Section&) = nullptr;
    std::string* (*textOf)(Section&) = nullptr;
    std::int64_t* (*intOf)(Section&) = nullptr;
    bool connection = false;
    // An empty text is then left out of a new file, or erased from an existing one, instead of
    // being written as "".
    bool omitEmpty = false;
};

// Lambdas without captures convert to plain function pointers, so an entry holds no object: the
// same table works on whichever section is passed in.
#define ORV_BOOL(S, k, m) Field<S>{k, Field<S>::Bool, [](S& s) { return &s.m; }, nullptr, nullptr, false, false}
#define ORV_TEXT(S, k, m, conn, omit) \
    Field<S>{k, Field<S>::Text, nullptr, [](S& s) { return &s.m; }, nullptr, conn, omit}
#define ORV_INT(S, k, m) Field<S>{k, Field<S>::Int, nullptr, nullptr, [](S& s) { return &s.m; }, false, false}

// The table order is also the order of the keys in a newly written file. The last two flags of a
// text entry are connection and omitEmpty.
const std::vector<Field<BaiduConfig>>& baiduFields() {
    static const std::vector<Field<BaiduConfig>> f = {
        ORV_BOOL(BaiduConfig, "disabled", Disabled),
        ORV_TEXT(BaiduConfig, "app_id", AppID, true, false),
        ORV_TEXT(BaiduConfig, "api_key", APIKey, true, false),
        ORV_TEXT(BaiduConfig, "secret_key", Secret, true, false),
        ORV_TEXT(BaiduConfig, "endpoint", Endpoint, true, false),
        ORV_INT(BaiduConfig, "timeout_ms", Timeout),
        ORV_INT(BaiduConfig, "min_interval_ms", MinGapMS),
    };
    return f;
}

const std::vector<Field<DeepLConfig>>& deeplFields() {
    static const std::vector<Field<DeepLConfig>> f = {
        ORV_BOOL(DeepLConfig, "disabled", Disabled),
        ORV_TEXT(DeepLConfig, "api_key", APIKey, true, false),
        ORV_TEXT(DeepLConfig, "endpoint", Endpoint, true, false),
        ORV_INT(DeepLConfig, "timeout_ms", Timeout),
    };
    return f;
}

const std::vector<Field<YoudaoConfig>>& youdaoFields() {
    static const std::vector<Field<YoudaoConfig>> f = {
        ORV_BOOL(YoudaoConfig, "disabled", Disabled),
        ORV_TEXT(YoudaoConfig, "api_key", APIKey, true, false),
        ORV_TEXT(YoudaoConfig, "app_id", AppID, true, false),
        ORV_TEXT(YoudaoConfig, "secret_key", Secret, true, false),
        ORV_TEXT(YoudaoConfig, "bundle_id", BundleID, true, false),
        ORV_TEXT(YoudaoConfig, "endpoint", Endpoint, true, false),
        ORV_INT(YoudaoConfig, "timeout_ms", Timeout),
    };
    return f;
}

// Three sections share this table because they share one struct. The region is the only text here
// that is not a connection value, so a change to it is saved; when empty it is omitted.
const std::vector<Field<ChatCompletionsConfig>>& chatFields() {
    static const std::vector<Field<ChatCompletionsConfig>> f = {
        ORV_BOOL(ChatCompletionsConfig, "disabled", Disabled),
        ORV_TEXT(ChatCompletionsConfig, "region", Region, false, true),
        ORV_TEXT(ChatCompletionsConfig, "api_key", APIKey, true, false),
        ORV_TEXT(ChatCompletionsConfig, "endpoint", Endpoint, true, false),
        ORV_TEXT(ChatCompletionsConfig, "model", Model, true, false),
        ORV_INT(ChatCompletionsConfig, "timeout_ms", Timeout),
    };
    return f;
}

#undef ORV_BOOL
#undef ORV_TEXT
#undef ORV_INT

// Calls visit(jsonKey, section, fields) for the six sections in file order.
template <class Visit>
void forEachSection(RuntimeConfig& c, Visit&& visit) {
    // The name is both the JSON key and the prefix under which EncodeConfigForSave looks up
    // operator values. patchDocument lists the same sections by hand, so a new section has to be
    // added in both places.
    visit(std::string_view("baidu"), c.Baidu, baiduFields());
    visit(std::string_view("deepl"), c.DeepL, deeplFields());
    visit(std::string_view("youdao"), c.Youdao, youdaoFields());
    visit(std::string_view("chat_completions"), c.ChatCompletions, chatFields());
    visit(std::string_view("dashscope"), c.DashScope, chatFields());
    visit(std::string_view("qwen35_flash"), c.Qwen35Flash, chatFields());
}

// Stops at the first field that cannot be read. Fields before it are already set by then, but
// ParseConfig gives up the whole record on an error. A null operatorValues turns the recording
// off.
template <class Section>
core::Status readSection(std::string_view name, const json& obj, Section& section,
                         const std::vector<Field<Section>>& fields, std::map<std::string, std::string>* operatorValues) {
    core::JSONFields in(obj, core::KeyMatch::IgnoreASCIICase, std::string(name));
    for (const auto& f : fields) {
        core::Status st;
        switch (f.kind) {
            case Field<Section>::Bool:
                st = in.read(f.key, *f.boolOf(section));
                break;
            case Field<Section>::Text:
                st = in.read(f.key, *f.textOf(section));
                // Only a member that is present is recorded, so a value that merely has its
                // default is not taken for the operator's. The saving code looks the entries up in
                // the form "baidu.app_id".
                if (st && f.connection && operatorValues != nullptr && in.member(f.key) != nullptr)
                    (*operatorValues)[in.keyName(f.key)] = *f.textOf(section);
                break;
            case Field<Section>::Int:
                st = in.read(f.key, *f.intOf(section));
                break;
        }
        if (!st) return st;
    }
    return {};
}

core::Error settingsError(const core::Error& why) { return core::Error::wrap("translator.json", why); }

// Unset and blank variables both come back empty, so firstNonBlank passes over either.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr ? std::string() : std::string(core::trim(v));
}

// The argument order is the priority. The result is an owned copy, which matters because callers
// pass views of temporary strings from env that are gone after the full expression.
std::string firstNonBlank(std::initializer_list<std::string_view> values) {
    for (auto v : values) {
        auto t = core::trim(v);
        if (!t.empty()) return std::string(t);
    }
    return {};
}

// A disabled section is returned untouched, without any defaults, and NewByProvider has fallbacks
// for that case.
ChatCompletionsConfig normalizeDashScopeSection(ChatCompletionsConfig c, std::string_view defaultModel) {
    if (c.Disabled) return c;
    // Settles region and endpoint together, before the model and the timeout get their defaults.
    c = ApplyDashScopeRegion(std::move(c));
    if (core::trim(c.Model).empty()) c.Model = defaultModel;
    if (c.Timeout <= 0) c.Timeout = kDefaultTimeoutMS;
    return c;
}

std::filesystem::path resolvePath(std::string_view path) {
    // A blank path selects translator.json among the local settings; a path such as "a/../b.json"
    // is reduced to "b.json".
    std::filesystem::path p = core::trim(path).empty() ? localConfigPath("translator.json")
                                                       : std::filesystem::path(std::string(path));
    p = p.lexically_normal();
    if (p.empty()) p = ".";
    return p;
}

}  // namespace

std::filesystem::path localConfigPath(std::string_view name) { return core::settingsFile(core::trim(name)); }

// Builds the record in one pass: parse, provider, sections, then defaults. Any field that fails to
// read fails the whole parse, and the error is wrapped with the name translator.json.
core::Result<RuntimeConfig> ParseConfig(std::string_view text, bool fromOperatorFile) {
    // No error text quotes the document: the file holds the operator's keys.
    auto doc = core::parseJSON(text);
    if (!doc) return core::fail(settingsError(doc.error()));
    RuntimeConfig config;
    // A document that is just null counts as no settings and gives the defaults.
    if (doc->is_null()) return NormalizeRuntimeConfig(config);
    if (!doc->is_object()) return core::fail(settingsError(core::jsonFieldFault("the document", "an object", *doc)));
    core::JSONFields top(*doc, core::KeyMatch::IgnoreASCIICase);
    std::map<std::string, std::string> operatorValues;
    // Without a recording target a text that did not come from the operator's file leaves
    // OperatorValues empty, so encoding that record writes its connection values as "".
    auto* values = fromOperatorFile ? &operatorValues : nullptr;
    core::Status st = top.read("provider", config.Provider);
    forEachSection(config, [&](std::string_view name, auto& section, const auto& fields) {
        // The visitor cannot break out of the walk, so this test skips the remaining sections
        // after the first failure, including a failed read of the provider.
        if (!st) return;
        auto obj = top.object(name);
        if (!obj)
            st = std::unexpected(obj.error());
        else if (*obj)
            st = readSection(name, **obj, section, fields, values);
    });
    if (!st) return core::fail(settingsError(st.error()));
    config.OperatorValues = std::move(operatorValues);
    return NormalizeRuntimeConfig(std::move(config));
}

// The loader's fromFile flag is passed on, so that connection values are recorded as the
// operator's only for a text that came from a file.
core::Result<RuntimeConfig> LoadConfig(std::string_view path) {
    // A file that is there but cannot be read (a folder, too large, no access) is not the
    // operator's settings lost: the default serves this run, and saving leaves the file alone.
    return configs::loadSettingsFile<RuntimeConfig>(
        resolvePath(path), "[translator-config]",
        [](const configs::ConfigDocument& doc) { return ParseConfig(doc.text, doc.fromFile); });
}

// Writes the normalised settings as a complete new document. Connection values come from
// OperatorValues and not from the sections, so an API key that was only set in memory is saved as
// "".
std::string EncodeConfigForSave(const RuntimeConfig& original) {
    RuntimeConfig config = NormalizeRuntimeConfig(original);
    // ordered_json keeps the order of insertion, so the file follows the order of sections and
    // fields in the tables.
    ordered_json doc = ordered_json::object();
    doc["provider"] = config.Provider;
    forEachSection(config, [&](std::string_view name, auto& section, const auto& fields) {
        ordered_json obj = ordered_json::object();
        for (const auto& f : fields) {
            std::string key(f.key);
            switch (f.kind) {
                case std::decay_t<decltype(f)>::Bool:
                    obj[key] = *f.boolOf(section);
                    break;
                case std::decay_t<decltype(f)>::Int:
                    obj[key] = *f.intOf(section);
                    break;
                case std::decay_t<decltype(f)>::Text: {
                    std::string value = *f.textOf(section);
                    if (f.connection) {
                        // Only what the operator's own file held goes back to disk.
                        auto it = config.OperatorValues.find(fmt::format("{}.{}", name, f.key));
                        value = it == config.OperatorValues.end() ? std::string() : it->second;
                    }
                    // This break leaves the switch and not the loop: the key is skipped and the
                    // next field follows.
                    if (f.omitEmpty && value.empty()) break;
                    obj[key] = value;
                    break;
                }
            }
        }
        doc[std::string(name)] = std::move(obj);
    });
    return doc.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

namespace {

// The operator's document as it stands, with the settings that differ from it set: connection
// values are never written (what the file holds stays), nor is anything the record does not own.
// Returns whether anything changed.
bool patchDocument(ordered_json& doc, const RuntimeConfig& onDisk, const RuntimeConfig& wanted) {
    bool changed = false;
    if (wanted.Provider != onDisk.Provider) {
        core::memberOrNew(doc, "provider", core::KeyMatch::IgnoreASCIICase) = wanted.Provider;
        changed = true;
    }
    // Copies are needed because the accessors take a non-const section.
    RuntimeConfig disk = onDisk;
    RuntimeConfig want = wanted;
    // "mine" is the wanted section and "theirs" the one on disk; the value written is always taken
    // from "mine".
    auto visitPair = [&](std::string_view name, auto& mine, auto& theirs, const auto& fields) {
        for (const auto& f : fields) {
            using F = std::decay_t<decltype(f)>;
            if (f.kind == F::Text && f.connection) continue;
            ordered_json value;
            bool differs = false;
            bool erase = false;
            switch (f.kind) {
                case F::Bool:
                    differs = *f.boolOf(mine) != *f.boolOf(theirs);
                    value = *f.boolOf(mine);
                    break;
                case F::Int:
                    differs = *f.intOf(mine) != *f.intOf(theirs);
                    value = *f.intOf(mine);
                    break;
                case F::Text:
                    differs = *f.textOf(mine) != *f.textOf(theirs);
                    value = *f.textOf(mine);
                    erase = f.omitEmpty && f.textOf(mine)->empty();
                    break;
            }
            // SaveConfig passes two normalised records. A timeout missing from the file thus
            // equals the wanted default and is not written, and no section is created just to hold
            // defaults.
            if (!differs) continue;
            ordered_json& section = core::memberOrNew(doc, name, core::KeyMatch::IgnoreASCIICase);
            // A section that was just created, or that holds something else than an object, must
            // become an object before a key can be set in it.
            if (!section.is_object()) section = ordered_json::object();
            if (erase)
                core::eraseMembers(section, f.key, core::KeyMatch::IgnoreASCIICase);
            else
                core::memberOrNew(section, f.key, core::KeyMatch::IgnoreASCIICase) = std::move(value);
            changed = true;
        }
    };
    // The names and tables must pair up as they do in forEachSection, or a change would land in
    // the wrong section.
    visitPair("baidu", want.Baidu, disk.Baidu, baiduFields());
    visitPair("deepl", want.DeepL, disk.DeepL, deeplFields());
    visitPair("youdao", want.Youdao, disk.Youdao, youdaoFields());
    visitPair("chat_completions", want.ChatCompletions, disk.ChatCompletions, chatFields());
    visitPair("dashscope", want.DashScope, disk.DashScope, chatFields());
    visitPair("qwen35_flash", want.Qwen35Flash, disk.Qwen35Flash, chatFields());
    return changed;
}

// Called before anything is written, so the file on disk keeps its content; the reason goes both
// to the log and into the returned io error.
core::Status refuseSave(std::string why) {
    core::logf("[translator-config] translator.json 未保存（原文件保持不变）: {}", why);
    return core::fail(core::Error("translator.json not saved: " + why, core::errc::io));
}

}  // namespace

// Three cases follow from reading the current file: it is patched when it can be read, written
// whole when it does not exist, and left alone on any other read error.
core::Status SaveConfig(std::string_view path, const RuntimeConfig& config) {
    std::filesystem::path p = resolvePath(path);
    auto current = core::readFile(p);
    std::string text;
    if (current) {
        // The operator's file stays the operator's: only the settings that changed are written
        // into it, and a file that does not load is never written over.
        auto onDisk = ParseConfig(*current, true);
        if (!onDisk) return refuseSave(onDisk.error().text());
        // Parsed a second time because RuntimeConfig holds only known fields. The ordered document
        // keeps unknown keys and the order of the file.
        auto parsed = core::parseOrderedJSON(*current);
        if (!parsed) return refuseSave(parsed.error().text());
        ordered_json doc = std::move(*parsed);
        // ParseConfig accepts a file that holds only null, so patching starts from an empty object
        // there.
        if (doc.is_null()) doc = ordered_json::object();
        // Without a difference nothing is written, which also leaves the file's own formatting as
        // it is.
        if (!patchDocument(doc, *onDisk, NormalizeRuntimeConfig(config))) return {};
        text = doc.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
    } else if (current.error().is(core::errc::not_found)) {
        text = EncodeConfigForSave(config);
    } else {
        return refuseSave(current.error().text());
    }
    auto dir = p.parent_path();
    if (!dir.empty() && dir != ".") {
        // The folder has to exist before the atomic write puts a file into it.
        if (auto st = core::ensureDir(dir); !st) return st;
    }
    return core::writeFileAtomic(p, text);
}

// A given region wins and replaces the endpoint, even one that was set by hand. Without a region
// the endpoint is kept and the region is derived from it.
ChatCompletionsConfig ApplyDashScopeRegion(ChatCompletionsConfig c) {
    if (!core::trim(c.Region).empty()) {
        c.Region = dashscope::NormalizeRegion(c.Region);
        c.Endpoint = dashscope::LLMEndpointForWorkspace(c.Region, dashscope::builtInWorkspaceID(c.Region));
        return c;
    }
    // Runs on a blank endpoint too; the region it returns then chooses the endpoint below.
    c.Region = dashscope::DetectRegionFromLLMEndpoint(c.Endpoint);
    if (core::trim(c.Endpoint).empty()) {
        c.Endpoint = dashscope::LLMEndpointForWorkspace(c.Region, dashscope::builtInWorkspaceID(c.Region));
    }
    return c;
}

// Fills defaults for the three chat sections. Baidu, DeepL and Youdao pass through unchanged,
// because their translators replace a blank endpoint or a timeout below 1 in their constructors.
RuntimeConfig NormalizeRuntimeConfig(RuntimeConfig config) {
    config.DashScope = normalizeDashScopeSection(std::move(config.DashScope), "qwen-turbo");
    config.Qwen35Flash = normalizeDashScopeSection(std::move(config.Qwen35Flash), "qwen3.5-flash");
    auto& cc = config.ChatCompletions;
    // Like the DashScope sections, a disabled one keeps its values as they are.
    if (!cc.Disabled) {
        if (core::trim(cc.Endpoint).empty()) cc.Endpoint = kDefaultOpenAIEndpoint;
        if (core::trim(cc.Model).empty()) cc.Model = kDefaultChatModel;
        if (cc.Timeout < 1) cc.Timeout = kDefaultTimeoutMS;
    }
    return config;
}

// Follows the same precedence as ApplyDashScopeRegion, region before endpoint, but reads the
// record as given and changes nothing.
std::string DashScopeRegion(const RuntimeConfig& config) {
    if (!core::trim(config.DashScope.Region).empty()) return dashscope::NormalizeRegion(config.DashScope.Region);
    return dashscope::DetectRegionFromLLMEndpoint(config.DashScope.Endpoint);
}

// Looks at the settings alone: a key that NewByProvider would take from the environment or from
// another section does not count here. An unknown id gives false.
bool IsProviderConfigured(std::string_view idText, const RuntimeConfig& raw) {
    std::string id = core::toLower(core::trim(idText));
    auto blank = [](std::string_view s) { return core::trim(s).empty(); };
    if (id == kProviderBaidu) {
        const auto& b = raw.Baidu;
        // Either app_id or api_key is enough next to the secret, because NewByProvider uses
        // api_key as the app id when app_id is blank.
        return !b.Disabled && !(blank(b.AppID) && blank(b.APIKey)) && !blank(b.Secret);
    }
    if (id == kProviderDeepL) return !raw.DeepL.Disabled && !blank(raw.DeepL.APIKey);
    if (id == kProviderYoudao) return !raw.Youdao.Disabled && !blank(raw.Youdao.AppID) && !blank(raw.Youdao.Secret);
    if (id == kProviderDashScope || id == kProviderQwen35Flash || id == kProviderChatCompletions) {
        RuntimeConfig c = NormalizeRuntimeConfig(raw);
        const auto& s = id == kProviderDashScope ? c.DashScope : id == kProviderQwen35Flash ? c.Qwen35Flash : c.ChatCompletions;
        return !s.Disabled && !blank(s.APIKey);
    }
    return false;
}

std::vector<std::string> AvailableProviders(const RuntimeConfig& config) {
    std::vector<std::string> out;
    // The list's order is the order of the result, so callers see the chat providers first.
    for (auto id : {kProviderDashScope, kProviderQwen35Flash, kProviderChatCompletions, kProviderBaidu, kProviderDeepL,
                    kProviderYoudao}) {
        if (IsProviderConfigured(id, config)) out.emplace_back(id);
    }
    return out;
}

// Normalises a copy of the settings, then maps the id to a translator; a blank id means Baidu. The
// Disabled flags are not looked at here, only in IsProviderConfigured. A missing credential is an
// error before any translator is built.
core::Result<std::shared_ptr<Translator>> NewByProvider(std::string_view idText, const RuntimeConfig& raw) {
    RuntimeConfig c = NormalizeRuntimeConfig(raw);
    std::string id = core::toLower(core::trim(idText));
    if (id.empty()) id = kProviderBaidu;
    auto t = [](std::string_view s) { return std::string(core::trim(s)); };

    if (id == kProviderBaidu) {
        // api_key stands in for a blank app_id; the secret may come from the environment when the
        // settings have none.
        std::string appID = firstNonBlank({c.Baidu.AppID, c.Baidu.APIKey});
        std::string secret = firstNonBlank({c.Baidu.Secret, env("BAIDU_SECRET_KEY")});
        if (appID.empty()) return core::fail("baidu app_id/api_key 未配置");
        if (secret.empty()) return core::fail("baidu secret_key 未配置");
        return std::shared_ptr<Translator>(
            NewBaiduTranslator(appID, secret, t(c.Baidu.Endpoint), c.Baidu.Timeout, c.Baidu.MinGapMS));
    }
    if (id == kProviderDeepL) {
        // The settings come before the environment, so the variable counts only when api_key is
        // blank.
        std::string key = firstNonBlank({c.DeepL.APIKey, env("DEEPL_API_KEY")});
        if (key.empty()) return core::fail("deepl api_key 未配置");
        return std::shared_ptr<Translator>(NewDeepLTranslator(key, t(c.DeepL.Endpoint), c.DeepL.Timeout));
    }
    if (id == kProviderYoudao) {
        std::string appID = firstNonBlank({c.Youdao.AppID, env("YOUDAO_APP_ID")});
        std::string secret = firstNonBlank({c.Youdao.Secret, env("YOUDAO_SECRET_KEY")});
        if (appID.empty()) return core::fail("youdao app_id 未配置");
        if (secret.empty()) return core::fail("youdao secret_key 未配置");
        return std::shared_ptr<Translator>(NewYoudaoTranslator(appID, secret, t(c.Youdao.Endpoint), c.Youdao.Timeout));
    }
    if (id == kProviderDashScope) {
        const auto& d = c.DashScope;
        const auto& cc = c.ChatCompletions;
        // Tries the section's own key, then that of chat_completions, then the two variables.
        std::string key = firstNonBlank({d.APIKey, cc.APIKey, env("DASHSCOPE_API_KEY"), env("OPENAI_API_KEY")});
        if (key.empty()) return core::fail("dashscope api_key 未配置");
        // Normalising has given an enabled section a model and a timeout, so the chat_completions
        // values for these two take effect only when the dashscope section is disabled.
        return std::shared_ptr<Translator>(NewChatCompletionsTranslator(
            key, firstNonBlank({d.Endpoint, cc.Endpoint}), firstNonBlank({d.Model, cc.Model}),
            d.Timeout > 0 ? d.Timeout : cc.Timeout));
    }
    if (id == kProviderQwen35Flash) {
        const auto& q = c.Qwen35Flash;
        const auto& d = c.DashScope;
        // Falls back to the dashscope key but not to chat_completions or OPENAI_API_KEY.
        std::string key = firstNonBlank({q.APIKey, d.APIKey, env("DASHSCOPE_API_KEY")});
        if (key.empty()) return core::fail("qwen35_flash api_key 未配置");
        return std::shared_ptr<Translator>(NewChatCompletionsTranslator(
            key, firstNonBlank({q.Endpoint, d.Endpoint}), firstNonBlank({q.Model, "qwen3.5-flash"}),
            q.Timeout > 0 ? q.Timeout : d.Timeout));
    }
    if (id == kProviderChatCompletions) {
        const auto& cc = c.ChatCompletions;
        std::string key = firstNonBlank({cc.APIKey, env("OPENAI_API_KEY")});
        if (key.empty()) return core::fail("chat completions api_key 未配置");
        // For a disabled section the endpoint, model and timeout arrive here without the defaults
        // of NormalizeRuntimeConfig.
        return std::shared_ptr<Translator>(NewChatCompletionsTranslator(key, t(cc.Endpoint), t(cc.Model), cc.Timeout));
    }
    // The message shows the id trimmed and in lower case, not as the caller wrote it.
    return core::fail(fmt::format("unsupported provider: {}", id));
}

}  // namespace orvanta::translate
