/*
 * Maps languages to font files and keeps that map in a JSON document. Loading resolves the path,
 * then decodes the file, or seeds a configuration from the fonts available when the file does not
 * exist; saving resolves the path the same way and replaces the file. Entries are stored and
 * looked up under languageKey, and normalize enforces this after seeding, after decoding and
 * before encoding. Failures of reading, decoding and writing come back as results naming the
 * cause.
 */
#include "display/language_font_config.hpp"

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <system_error>

#include "configs/embedded.hpp"
#include "core/files.hpp"
#include "core/json_fields.hpp"
#include "core/json_text.hpp"
#include "core/strings.hpp"
#include "pipeline/translation_text.hpp"

namespace fs = std::filesystem;

namespace orvanta::display {
// The one place that defines the key form; get, set and normalize must all use it, or stored
// entries would not be found.
std::string languageKey(std::string_view language) {
    return pipeline::normalizedLangKey(language);
}

// Builds a new map because keys may change. When two spellings reduce to the same key, the later
// one in the old map's byte order wins; an entry with an empty key or a blank value is dropped and
// so cannot overwrite a good one.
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

std::string LanguageFontConfig::get(std::string_view language) const {
    std::string key = languageKey(language);
    if (key.empty()) return {};
    auto it = Languages.find(key);
    if (it == Languages.end()) return {};
    // Trimmed here as well, since Languages can be filled directly without passing through set or
    // normalize.
    return std::string(core::trim(it->second));
}

// A blank path removes the entry, so get then returns an empty string for that language; a
// language without a key changes nothing.
void LanguageFontConfig::set(std::string_view language, std::string_view path) {
    std::string key = languageKey(language);
    if (key.empty()) return;
    std::string value(core::trim(path));
    if (value.empty()) Languages.erase(key);
    else Languages[key] = value;
}

// The order decides where a save lands too. An absolute path is taken as it is, and a non-blank
// ORVANTA_CONFIG_DIR wins even if no file is there yet. The working directory counts only when the
// file already exists in it, so a first save without the variable goes beside the executable.
// Normalization is purely textual and follows no symbolic links.
std::string resolveLanguageFontConfigPath(std::string_view path) {
    std::string p(core::trim(path));
    if (p.empty()) p = std::string(kDefaultLanguageFontConfigPath);
    fs::path rel(p);
    if (rel.is_absolute()) return rel.lexically_normal().string();
    if (const char* env = std::getenv("ORVANTA_CONFIG_DIR")) {
        std::string dir(core::trim(env));
        if (!dir.empty()) return (fs::path(dir) / rel).lexically_normal().string();
    }
    // The error_code overloads keep a deleted or unreadable working directory from throwing; the
    // search just moves on to the executable's directory.
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (!ec && !cwd.empty()) {
        fs::path candidate = (cwd / rel).lexically_normal();
        if (fs::exists(candidate, ec)) return candidate.string();
    }
    fs::path exe = text::executableDir();
    if (!exe.empty()) return (exe / rel).lexically_normal().string();
    return rel.lexically_normal().string();
}

// Built at the first call and returned by reference. Names are tried in order by
// seededLanguageFontConfig, so moving one changes which font wins, and a language without an entry
// here is not seeded even if the embedded document names a font for it.
const std::vector<std::pair<std::string, std::vector<std::string>>>& languageFontDefaults() {
    // The first name of each entry is the shipped font; the rest are the system fonts that take
    // its place on this platform.
    static const std::vector<std::pair<std::string, std::vector<std::string>>> defaults = {
        {"zh", {"NotoSansSC-Bold.ttf", "NotoSansCJK-Bold.ttc", "NotoSansCJK-Regular.ttc"}},
        {"yue", {"NotoSansHK-VariableFont_wght.ttf", "NotoSansCJK-Bold.ttc", "NotoSansCJK-Regular.ttc"}},
        {"en", {"NotoSans-Bold.ttf", "DejaVuSans-Bold.ttf"}},
        {"ja", {"JP-Bold.ttf", "NotoSansCJK-Bold.ttc", "NotoSansCJK-Regular.ttc"}},
        {"ko", {"koreaBold.ttf", "NotoSansCJK-Bold.ttc", "NotoSansCJK-Regular.ttc"}},
        {"ru", {"Russia-Regular.ttf", "NotoSans-Regular.ttf", "DejaVuSans.ttf"}},
        {"th", {"Thai-Bold.ttf", "NotoSansThai-Bold.ttf", "NotoSansThai-Regular.ttf"}},
        {"id", {"NotoSans-Bold.ttf", "DejaVuSans-Bold.ttf"}},
        {"vi", {"NotoSans-Bold.ttf", "DejaVuSans-Bold.ttf"}},
        {"de", {"NotoSans-Bold.ttf", "DejaVuSans-Bold.ttf"}},
        {"fr", {"NotoSans-Bold.ttf", "DejaVuSans-Bold.ttf"}},
        {"ar", {"NotoSansArabic-VariableFont_wdth,wght.ttf", "NotoSansArabic-Bold.ttf", "NotoSansArabic-Regular.ttf"}},
        {"ms", {"NotoSans-Bold.ttf", "DejaVuSans-Bold.ttf"}},
        {"es", {"NotoSans-Bold.ttf", "DejaVuSans-Bold.ttf"}},
        {"pt", {"NotoSans-Bold.ttf", "DejaVuSans-Bold.ttf"}},
        {"it", {"NotoSans-Bold.ttf", "DejaVuSans-Bold.ttf"}},
        {"tr", {"NotoSans-Bold.ttf", "DejaVuSans-Bold.ttf"}},
        {"hi", {"NotoSansDevanagari-Variable.ttf", "NotoSansDevanagari-Bold.ttf", "NotoSansDevanagari-Regular.ttf"}},
        {"my", {"NotoSansMyanmar-Variable.ttf", "NotoSansMyanmar-Bold.ttf", "NotoSansMyanmar-Regular.ttf"}},
        {"km", {"NotoSansKhmer-Variable.ttf", "NotoSansKhmer-Bold.ttf", "NotoSansKhmer-Regular.ttf"}},
        {"tl", {"NotoSans-Bold.ttf", "DejaVuSans-Bold.ttf"}},
    };
    return defaults;
}

namespace {

// The embedded document names one font per language; when it holds entries they lead the
// candidates of their language.
std::map<std::string, std::string> embeddedDefaults() {
    // Each failure below ends in an empty map, which leaves the built-in names as the only
    // candidates. Entries that are not strings are skipped.
    std::map<std::string, std::string> out;
    auto doc = configs::ReadEmbedded("language_fonts.json");
    if (!doc) return out;
    auto j = core::parseJSONObject(*doc);
    if (!j) return out;
    const nlohmann::json* languages = core::findMember(*j, "languages", core::KeyMatch::IgnoreASCIICase);
    if (!languages || !languages->is_object()) return out;
    for (auto l = languages->begin(); l != languages->end(); ++l)
        if (l->is_string()) out[l.key()] = l->get<std::string>();
    return out;
}

}  // namespace

// The first candidate that resolves wins. For "ja", if neither the embedded name nor the first two
// listed names resolve, "NotoSansCJK-Regular.ttc" is tried last; if that fails too, the language
// gets no entry.
LanguageFontConfig seededLanguageFontConfig(const std::vector<text::DisplayFontOption>& options) {
    LanguageFontConfig cfg;
    auto embedded = embeddedDefaults();
    for (const auto& [key, names] : languageFontDefaults()) {
        std::vector<std::string> candidates;
        if (auto it = embedded.find(key); it != embedded.end()) candidates.push_back(it->second);
        candidates.insert(candidates.end(), names.begin(), names.end());
        for (const auto& name : candidates) {
            if (auto opt = text::resolveDisplayFont(options, name)) {
                // Only the file name is stored, not the directory the font was found in.
                cfg.Languages[key] = fs::path(opt->Path).filename().string();
                break;
            }
        }
    }
    cfg.normalize();
    return cfg;
}

namespace {

// Stricter than embeddedDefaults: one entry that is not a string fails the whole document, and
// each error carries the resolved path.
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
    // Without a languages object the configuration stays empty; the seeded fonts are not filled
    // in.
    if (*languages) {
        std::size_t index = 0;
        for (auto l = (*languages)->begin(); l != (*languages)->end(); ++l, ++index) {
            if (!l->is_string()) return fault(fmt::format("languages entry {}: expected a string, found {}", index + 1,
                                                          core::jsonTypeText(*l)));
            cfg.Languages[l.key()] = l->get<std::string>();
        }
    }
    cfg.normalize();
    return cfg;
}

}  // namespace

core::Result<LanguageFontConfig> loadLanguageFontConfig(std::string_view path,
                                                        const std::vector<text::DisplayFontOption>& options) {
    std::string resolved = resolveLanguageFontConfigPath(path);
    auto bytes = core::readFile(resolved);
    if (!bytes) {
        // Only a file that does not exist leads to seeding, and the seed is returned without being
        // written. Other read errors go to the caller, so an existing but unreadable file is not
        // mistaken for a first start.
        if (bytes.error().is(core::errc::not_found)) return seededLanguageFontConfig(options);
        return core::fail(bytes.error());
    }
    return decodeLanguageFontConfig(*bytes, resolved);
}

// Lists the fonts on every call, even when the file exists and the list goes unused.
core::Result<LanguageFontConfig> loadLanguageFontConfig(std::string_view path) {
    return loadLanguageFontConfig(path, text::listDisplayFonts());
}

// Normalizes a copy, leaving the caller's configuration untouched. The ordered JSON type keeps
// "version" ahead of "languages".
std::string encodeLanguageFontConfig(const LanguageFontConfig& config) {
    LanguageFontConfig c = config;
    c.normalize();
    nlohmann::ordered_json j;
    j["version"] = c.Version;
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
    // A bare file name has no parent to create. An existing directory is not an error for
    // create_directories.
    if (!dir.empty() && dir != ".") {
        fs::create_directories(dir, ec);
        if (ec) return core::fail(fmt::format("mkdir {}: {}", dir.string(), ec.message()), core::errc::io);
    }
    // The mode is set only after a successful write; if chmod then fails, the error is returned
    // although the new content is already in place.
    if (auto st = core::writeFileAtomic(file, body); !st) return st;
    // The configuration sits beside the program and holds no secret: readable by all, as shipped.
    if (::chmod(file.c_str(), 0644) != 0)
        return core::fail(fmt::format("chmod {}: {}", file.string(), std::strerror(errno)), core::errc::io);
    return {};
}

}  // namespace orvanta::display
