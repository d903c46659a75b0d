#pragma once
// The per-language display fonts of language_fonts.json: the record, its lookup and update, and
// reading and writing it at a path resolved against ORVANTA_CONFIG_DIR, the working folder or the
// executable's folder.
#include <map>
#include <string>
#include <string_view>

#include "core/error.hpp"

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
// Whether a resolved path lies in the executable's own folder or below it: the program's
// installation (/usr/lib/orvanta), whose shipped files the console reads.
bool inProgramFolder(std::string_view resolved);

// A missing file gives version 1 with no languages and no error (every language then draws in
// the default font); a damaged one the error.
core::Result<LanguageFontConfig> loadLanguageFontConfig(std::string_view path);
core::Status saveLanguageFontConfig(std::string_view path, const LanguageFontConfig& config);
std::string encodeLanguageFontConfig(const LanguageFontConfig& config);

}  // namespace orvanta::display
