#pragma once
// Paths of the recognition settings files in the settings folder.
#include <filesystem>
#include <string_view>

namespace orvanta::asr {

// The settings folder joined with the trimmed file name.
std::filesystem::path localConfigPath(std::string_view name);

// The given path when it is not blank, else the named file of the settings folder; cleaned.
std::filesystem::path resolveConfigPath(std::string_view path, std::string_view defaultName);

}  // namespace orvanta::asr
