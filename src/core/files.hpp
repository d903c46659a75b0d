#pragma once
// Files of the settings folder: atomic writes (temporary file, fsync, rename), mode 0600 in 0700.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace orvanta::core {

// ".orvanta" under $HOME, or the relative ".orvanta" without a home folder.
std::filesystem::path settingsDir();
// settingsDir() / name.
std::filesystem::path settingsFile(std::string_view name);

// The largest settings document, preference file or saved login the program reads: far above any
// real one, far below what would hurt (a link to /dev/zero, a log file renamed by mistake).
inline constexpr std::size_t kSettingsReadLimit = std::size_t{8} << 20;
// Fonts, pictures and icons.
inline constexpr std::size_t kAssetReadLimit = std::size_t{512} << 20;

// Reads a whole regular file of at most maxBytes, sized to the file in one allocation. A missing
// file is an error of kind not_found; a folder, device, pipe or socket, or a file larger than
// maxBytes, is an error of kind io naming the path and the reason. Never blocks on a named pipe.
Result<std::string> readFile(const std::filesystem::path& path, std::size_t maxBytes = kSettingsReadLimit);

// Creates the folder (and parents) with mode 0700 when missing.
Status ensureDir(const std::filesystem::path& dir);

// Writes through a temporary file of its own in the same folder ("<name>.tmp" plus a unique
// suffix, so two writers of one file never share it), fsyncs, renames over path and fsyncs the
// folder. The temporary file never outlives the call. The file ends with mode 0600 (an existing
// file is brought to 0600 too); its folder is created 0700.
Status writeFileAtomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace orvanta::core
