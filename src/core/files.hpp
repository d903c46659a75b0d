#pragma once
// Files of the settings folder: atomic writes (temporary file, fsync, rename), mode 0600 in 0700.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace orvanta::core {

// ".orvanta" under $HOME, or the relative ".orvanta" without a home folder.
std::filesystem::path settingsDir();
// settingsDir() / name.
std::filesystem::path settingsFile(std::string_view name);

// Reads a whole file; a missing file is an error of kind not_found.
Result<std::string> readFile(const std::filesystem::path& path);

// Creates the folder (and parents) with mode 0700 when missing.
Status ensureDir(const std::filesystem::path& dir);

// Writes through "<path>.tmp" in the same folder, fsyncs, renames over path and fsyncs the folder.
// The file ends with mode 0600 (an existing file is brought to 0600 too); its folder is created 0700.
Status writeFileAtomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace orvanta::core
