/*
 * Settles which settings file to open: the caller's own path when it has text, else a named file
 * in the settings folder.
 */
#include "asr/local_config_dir.hpp"

#include "core/files.hpp"
#include "core/strings.hpp"

namespace orvanta::asr {

std::filesystem::path localConfigPath(std::string_view name) { return core::settingsFile(core::trim(name)); }

std::filesystem::path resolveConfigPath(std::string_view path, std::string_view defaultName) {
    std::string_view p = core::trim(path);
    if (p.empty()) return localConfigPath(defaultName).lexically_normal();
    // Trimming serves only the blank test; a path with text keeps its outer spaces.
    return std::filesystem::path(std::string(path)).lexically_normal();
}

}  // namespace orvanta::asr
