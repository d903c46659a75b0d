#include "asr/settings_rewrite.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "configs/settings_files.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"

namespace orvanta::asr {

namespace {

core::Error refusal(const std::filesystem::path& path, std::string_view reason) {
    return core::Error(fmt::format("{} 未能加载（{}），为保护其中的设置未写入，请先修复或移走该文件",
                                   path.filename().string(), reason),
                       core::errc::invalid_argument);
}

// The file's text; nullopt when there is no file.
core::Result<std::optional<std::string>> readExisting(const std::filesystem::path& path) {
    auto bytes = core::readFile(path);
    if (bytes) return std::optional<std::string>(std::move(*bytes));
    if (bytes.error().kind() == core::errc::not_found) return std::optional<std::string>();
    return core::fail(bytes.error());
}

core::Status checkText(std::string_view text, const SettingsCheck& check) {
    auto doc = core::parseJSONObject(text);
    if (!doc) return core::fail(doc.error());
    if (check) return check(*doc);
    return {};
}

}  // namespace

core::Result<nlohmann::json> loadSettingsDocument(const std::filesystem::path& path, std::string_view logTag,
                                                  const SettingsCheck& check) {
    return configs::loadSettingsFile<nlohmann::json>(
        path, logTag, [&](const configs::ConfigDocument& doc) { return decodeSettingsText(path, doc.text, check); });
}

core::Result<nlohmann::json> decodeSettingsText(const std::filesystem::path& path, std::string_view text,
                                                const SettingsCheck& check) {
    auto doc = core::parseJSONObject(text);
    if (!doc) return core::fail(core::Error::wrap(path.filename().string(), doc.error()));
    if (check) {
        if (auto st = check(*doc); !st) return core::fail(core::Error::wrap(path.filename().string(), st.error()));
    }
    return std::move(*doc);
}

core::Status checkSettingsFileLoads(const std::filesystem::path& path, const SettingsCheck& check) {
    auto existing = readExisting(path);
    if (!existing) return core::fail(refusal(path, existing.error().text()));
    if (!*existing) return {};
    if (auto st = checkText(**existing, check); !st) return core::fail(refusal(path, st.error().text()));
    return {};
}

core::Status saveOverLoadableFile(const std::filesystem::path& path, const SettingsCheck& check,
                                  std::string_view text) {
    if (auto st = checkSettingsFileLoads(path, check); !st) return st;
    return core::writeFileAtomic(path, text);
}

core::Status patchSettingsKey(const std::filesystem::path& path, const SettingsCheck& check, std::string_view key,
                              std::string_view value, std::string_view fullText) {
    auto existing = readExisting(path);
    if (!existing) return core::fail(refusal(path, existing.error().text()));
    if (!*existing) return core::writeFileAtomic(path, fullText);
    if (auto st = checkText(**existing, check); !st) return core::fail(refusal(path, st.error().text()));
    auto doc = core::parseOrderedJSON(**existing);
    if (!doc) return core::fail(refusal(path, doc.error().text()));
    (*doc)[std::string(key)] = std::string(value);
    return core::writeFileAtomic(path, doc->dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace orvanta::asr
