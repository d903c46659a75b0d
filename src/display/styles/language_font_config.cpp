/*
 * Keeps a table from language keys to font files and moves it between memory and a JSON document.
 * Loading and saving both resolve the given path first; loading then decodes the bytes it read,
 * while saving encodes a copy of the table and writes that. Decoding and encoding both run
 * normalize, and get and set put the language through the same key function, so spellings that
 * share a key meet in one entry.
 */
#include "display/styles/language_font_config.hpp"

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <system_error>

#include "core/files.hpp"
#include "core/json_fields.hpp"
#include "core/json_text.hpp"
#include "core/strings.hpp"
#include "display/text/font_files.hpp"
#include "pipeline/translation_text.hpp"

namespace fs = std::filesystem;

namespace orvanta::display {
std::string languageKey(std::string_view language) {
    return pipeline::normalizedLangKey(language);
}

// Builds a new map, since a key can't be changed in place. Where two spellings give one key, the
// later in byte order wins: if "JA" and "ja" do, "JA" is visited first and the value of "ja"
// stays. Entries with a blank key or path are dropped.
void LanguageFontConfig::normalize() {
    if (Version <= 0) Version = 1;
    std::map<std::string, std::string> clean;
    for (const auto& [k, v] : Languages) {
        std::string key = languageKey(k);
        std::string value(core::trim(v));
        if (key.empty() || value.empty()) continue;
        clean[key] = value;
    }
    Languages = std::move(clean);
}

// Finds only entries stored under a normalized key, so a table filled directly through Languages
// needs normalize first. An empty result covers both a language without a key and one without a
// font.
std::string LanguageFontConfig::get(std::string_view language) const {
    std::string key = languageKey(language);
    if (key.empty()) return {};
    auto it = Languages.find(key);
    if (it == Languages.end()) return {};
    return std::string(core::trim(it->second));
}

void LanguageFontConfig::set(std::string_view language, std::string_view path) {
    std::string key = languageKey(language);
    if (key.empty()) return;
    std::string value(core::trim(path));
    // A blank path means no font of its own, so the entry goes instead of staying with an empty
    // value.
    if (value.empty()) Languages.erase(key);
    else Languages[key] = value;
}

std::string resolveLanguageFontConfigPath(std::string_view path) {
    std::string p(core::trim(path));
    if (p.empty()) p = std::string(kDefaultLanguageFontConfigPath);
    fs::path rel(p);
    if (rel.is_absolute()) return rel.lexically_normal().string();
    // Wins over the folders below even if the file is not there yet: with /etc/demo the default
    // path gives /etc/demo/configs/language_fonts.json.
    if (const char* env = std::getenv("ORVANTA_CONFIG_DIR")) {
        std::string dir(core::trim(env));
        if (!dir.empty()) return (fs::path(dir) / rel).lexically_normal().string();
    }
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (!ec && !cwd.empty()) {
        fs::path candidate = (cwd / rel).lexically_normal();
        // The working folder counts only if the file already exists in it; a new file goes to the
        // executable's folder when that is known.
        if (fs::exists(candidate, ec)) return candidate.string();
    }
    fs::path exe = text::executableDir();
    if (!exe.empty()) return (exe / rel).lexically_normal().string();
    return rel.lexically_normal().string();
}

bool inProgramFolder(std::string_view resolved) {
    const fs::path exe = text::executableDir();
    if (exe.empty() || resolved.empty()) return false;
    const fs::path rel = fs::path(std::string(resolved)).lexically_normal().lexically_relative(exe.lexically_normal());
    return !rel.empty() && *rel.begin() != "..";
}

namespace {

core::Result<LanguageFontConfig> decodeLanguageFontConfig(const std::string& bytes, const std::string& resolved) {
    auto fault = [&](std::string_view what) {
        return core::fail(fmt::format("decode {}: {}", resolved, what), core::errc::invalid_argument);
    };
    auto doc = core::parseJSONObject(bytes);
    if (!doc) return fault(doc.error().text());
    const core::JSONFields fields(*doc, core::KeyMatch::IgnoreASCIICase);
    LanguageFontConfig cfg;
    if (auto st = fields.read("version", cfg.Version); !st) return fault(st.error().text());
    auto languages = fields.object("languages");
    if (!languages) return fault(languages.error().text());
    if (*languages) {
        std::size_t index = 0;
        for (auto l = (*languages)->begin(); l != (*languages)->end(); ++l, ++index) {
            // One entry of another type fails the whole document; the message counts entries from
            // 1.
            if (!l->is_string()) return fault(fmt::format("languages entry {}: expected a string, found {}", index + 1,
                                                          core::jsonTypeText(*l)));
            cfg.Languages[l.key()] = l->get<std::string>();
        }
    }
    cfg.normalize();
    return cfg;
}

}  // namespace

core::Result<LanguageFontConfig> loadLanguageFontConfig(std::string_view path) {
    std::string resolved = resolveLanguageFontConfigPath(path);
    auto bytes = core::readFile(resolved);
    if (!bytes) {
        // A first start: no language has a font of its own yet, each draws in the default font.
        if (bytes.error().is(core::errc::not_found)) return LanguageFontConfig{};
        // Other read failures are passed on, so they are not mistaken for an empty table.
        return core::fail(bytes.error());
    }
    return decodeLanguageFontConfig(*bytes, resolved);
}

std::string encodeLanguageFontConfig(const LanguageFontConfig& config) {
    LanguageFontConfig c = config;
    c.normalize();
    nlohmann::ordered_json j;
    j["version"] = c.Version;
    // Made an object explicitly, so that an empty table is written as {} and not as null.
    nlohmann::ordered_json langs = nlohmann::ordered_json::object();
    for (const auto& [k, v] : c.Languages) langs[k] = v;  // std::map: ascending byte order
    j["languages"] = std::move(langs);
    // A font file name that is not UTF-8 is written with replacement characters rather than
    // losing the rest of the document.
    return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

core::Status saveLanguageFontConfig(std::string_view path, const LanguageFontConfig& config) {
    std::string resolved = resolveLanguageFontConfigPath(path);
    std::string body = encodeLanguageFontConfig(config);
    fs::path file(resolved);
    fs::path dir = file.parent_path();
    std::error_code ec;
    if (!dir.empty() && dir != ".") {
        fs::create_directories(dir, ec);
        if (ec) return core::fail(fmt::format("mkdir {}: {}", dir.string(), ec.message()), core::errc::io);
    }
    if (auto st = core::writeFileAtomic(file, body); !st) return st;
    // The configuration sits beside the program and holds no secret: readable by all, as shipped.
    if (::chmod(file.c_str(), 0644) != 0)
        return core::fail(fmt::format("chmod {}: {}", file.string(), std::strerror(errno)), core::errc::io);
    return {};
}

}  // namespace orvanta::display
