#pragma once
// Files of the settings folder: atomic writes (temporary file, fsync, rename), mode 0600 in 0700.
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
// A background picture's file: far above any photograph or poster a projector can show, far below
// what would take the console's memory and its start (the decoded picture is several times the
// file).
inline constexpr std::size_t kPictureFileLimit = std::size_t{160} << 20;

// Reads a whole regular file of at most maxBytes, sized to the file in one allocation. A missing
// file is an error of kind not_found; a folder, device, pipe or socket, or a file larger than
// maxBytes, is an error of kind io naming the path and the reason. Never blocks on a named pipe.
Result<std::string> readFile(const std::filesystem::path& path, std::size_t maxBytes = kSettingsReadLimit);

// Whether the file at path is at most maxBytes, without reading it: an error of kind io that says
// "file too large (N bytes, at most M)" when it is larger. A file that cannot be looked at passes:
// the reader that follows reports why.
Status checkFileSize(const std::filesystem::path& path, std::size_t maxBytes);

// Creates the folder (and parents) with mode 0700 when missing.
Status ensureDir(const std::filesystem::path& dir);

// Writes through a temporary file of its own in the same folder ("<name>.tmp-" plus six random
// letters and digits, so two writers of one file never share it), locked (flock) while the write
// holds it; fsyncs, renames over path and fsyncs the folder. The temporary file never outlives the
// call unless the process is killed during it. The file ends with mode 0600 (an existing file is
// brought to 0600 too); its folder is created 0700.
Status writeFileAtomic(const std::filesystem::path& path, std::string_view bytes);

inline constexpr std::string_view kTemporarySuffix = ".tmp-";
// A name writeFileAtomic gives its temporary files: "<name>.tmp-" and six letters or digits.
bool isTemporaryName(std::string_view name);
// Removes from dir (not below it) the temporary files that writes of the given files killed
// mid-way left behind: "<name>.tmp-" and six letters or digits for a name of ownNames, plain files
// only (never through a link), and only those no live write holds locked. Another program's file
// of that form is left alone. Returns what it removed.
std::vector<std::filesystem::path> removeStaleTemporaries(const std::filesystem::path& dir,
                                                          std::span<const std::string_view> ownNames);

}  // namespace orvanta::core
