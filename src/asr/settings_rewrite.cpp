/*
 * Loads, checks and rewrites JSON settings files, refusing to touch one that does not load.
 * Loading parses the text and runs the caller's check on the parsed object; a save first puts the
 * file on disk through the same two steps. Only then are the listed keys changed in an
 * order-keeping parse of that text, and the whole document is written back atomically.
 */
#include "asr/settings_rewrite.hpp"

#include <fmt/format.h>

#include <algorithm>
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
    // Only not_found counts as absence. A file that is there but cannot be read stays an error,
    // because patchSettingsKeys would overwrite it with fullText if it passed for a missing one.
    auto bytes = core::readFile(path);
    if (bytes) return std::optional<std::string>(std::move(*bytes));
    if (bytes.error().kind() == core::errc::not_found) return std::optional<std::string>();
    return core::fail(bytes.error());
}

// Returns the bare fault, since refusal adds the file name. An empty check accepts any JSON
// object.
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

core::Status patchSettingsKeys(const std::filesystem::path& path, const SettingsCheck& check,
                               const nlohmann::ordered_json& encoded, std::span<const std::string_view> keys,
                               std::string_view fullText) {
    for (std::string_view key : keys) {
        if (std::ranges::find(kKeysNeverSaved, key) != std::end(kKeysNeverSaved))
            return core::fail(fmt::format("{}: {} is never saved", path.filename().string(), key),
                              core::errc::invalid_argument);
    }
    auto existing = readExisting(path);
    if (!existing) return core::fail(refusal(path, existing.error().text()));
    if (!*existing) return core::writeFileAtomic(path, fullText);
    if (auto st = checkText(**existing, check); !st) return core::fail(refusal(path, st.error().text()));
    // Parsed a second time because the plain nlohmann::json used for the check sorts its keys, and
    // writing that back would reorder the operator's file.
    auto doc = core::parseOrderedJSON(**existing);
    if (!doc) return core::fail(refusal(path, doc.error().text()));
    for (std::string_view key : keys) {
        const std::string k(key);
        // With keys {"region"} and encoded {"region":"x"}, {"b":1,"region":"y","a":2} becomes
        // {"b":1,"region":"x","a":2}. A key new to the document goes to its end, and erasing an
        // absent one does nothing.
        if (auto it = encoded.find(k); it != encoded.end())
            (*doc)[k] = *it;
        else
            doc->erase(k);
    }
    // The replace handler writes U+FFFD for invalid UTF-8, where the default one would throw;
    // other non-ASCII text stays unescaped.
    return core::writeFileAtomic(path, doc->dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace orvanta::asr
