#pragma once
// The one way a settings file is loaded: the operator's file when it can be read, else the
// embedded default of the same base name, and for the whole process a record of every settings
// file that did not load and why, which the console names at start-up.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "configs/embedded.hpp"
#include "core/error.hpp"

namespace orvanta::configs {

// Loads the settings file at path with decode (the document's text in, the record out):
// - a file that can be read is decoded;
// - a missing file: the embedded default of the same base name is decoded (a not_found error
//   when there is none);
// - a file that is there but cannot be read (a folder, a device or pipe, too large, no right to
//   read it): one log line "TAG PATH 读取失败，本次使用内置默认设置，文件保持原样: WHY", and the
//   embedded default is decoded (without one, the file's error is returned);
// - a file whose text does not decode: the decode's error is returned and the caller goes on as
//   the file's own rules say (it logs the fault; the file is never written over).
// Either way the file's outcome goes into the record below: a file that loads, or is missing,
// takes its name off.
template <class Record>
core::Result<Record> loadSettingsFile(const std::filesystem::path& path, std::string_view tag,
                                      const std::function<core::Result<Record>(const ConfigDocument&)>& decode,
                                      const EmbeddedReader& embedded = {});

// A settings file that did not load: its base name and why.
struct SettingsFileFault {
    std::string file;
    core::Error why;
};

// The settings files whose last load did not use them, in the order first found.
std::vector<SettingsFileFault> settingsFilesNotLoaded();
// For loaders of their own: the outcome of one load by the file's path (nullopt: it loaded, or is
// missing).
void noteSettingsLoad(const std::filesystem::path& path, std::optional<core::Error> notLoaded);

namespace detail {
core::Status loadSettingsDocument(const std::filesystem::path& path, std::string_view tag,
                                  const std::function<core::Status(const ConfigDocument&)>& decode,
                                  const EmbeddedReader& embedded);
}  // namespace detail

template <class Record>
core::Result<Record> loadSettingsFile(const std::filesystem::path& path, std::string_view tag,
                                      const std::function<core::Result<Record>(const ConfigDocument&)>& decode,
                                      const EmbeddedReader& embedded) {
    std::optional<Record> out;
    auto st = detail::loadSettingsDocument(
        path, tag,
        [&](const ConfigDocument& doc) -> core::Status {
            auto rec = decode(doc);
            if (!rec) return std::unexpected(rec.error());
            out.emplace(std::move(*rec));
            return {};
        },
        embedded);
    if (!st) return std::unexpected(st.error());
    return std::move(*out);
}

}  // namespace orvanta::configs
