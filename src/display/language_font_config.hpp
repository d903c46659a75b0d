#pragma once
// The per-language display fonts of language_fonts.json: the record, its lookup and update, and
// reading and writing it at a path resolved against ORVANTA_CONFIG_DIR, the working folder or the
// executable's folder. A missing file is seeded from the language defaults whose fonts are here.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/color.hpp"
#include "core/error.hpp"
#include "display/text/font_files.hpp"

namespace orvanta::display {

// The key of per-language maps: the pipeline's normalizedLangKey.
std::string languageKey(std::string_view language);

struct LanguageFontConfig {
    int Version = 1;
    std::map<std::string, std::string> Languages;

    void normalize();
    std::string get(std::string_view language) const;
    void set(std::string_view language, std::string_view path);
    bool operator==(const LanguageFontConfig&) const = default;
};

inline constexpr std::string_view kDefaultLanguageFontConfigPath = "configs/language_fonts.json";

std::string resolveLanguageFontConfigPath(std::string_view path);

// The shipped per-language defaults: for each language key the font files that serve it, the
// first one present winning.
const std::vector<std::pair<std::string, std::vector<std::string>>>& languageFontDefaults();
// The defaults reduced to the fonts among the options (stored as the matching file names).
LanguageFontConfig seededLanguageFontConfig(const std::vector<text::DisplayFontOption>& options);

// A missing file gives the seeded defaults and no error; a damaged one an empty record and the error.
core::Result<LanguageFontConfig> loadLanguageFontConfig(std::string_view path,
                                                        const std::vector<text::DisplayFontOption>& options);
core::Result<LanguageFontConfig> loadLanguageFontConfig(std::string_view path);
core::Status saveLanguageFontConfig(std::string_view path, const LanguageFontConfig& config);
std::string encodeLanguageFontConfig(const LanguageFontConfig& config);

}  // namespace orvanta::display
