#pragma once
// Saving a recognition settings file without ever destroying one that did not load: a file that
// is there but cannot be read, does not parse or does not decode stays exactly as it is, and a
// save that only moves the region changes the region and nothing the operator wrote.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace orvanta::asr {

// The copy of a settings record that a save writes: keys, endpoints, workspaces and models
// (delivered by the account server or typed by the operator) never reach the disk this way.
template <class Record>
Record blankedForDisk(Record cfg) {
    cfg.APIKey.clear();
    cfg.BaseURL.clear();
    cfg.WorkspaceID.clear();
    cfg.Model.clear();
    return cfg;
}

// Checks that a parsed document decodes into the file's record (types of the known keys).
using SettingsCheck = std::function<core::Status(const nlohmann::json&)>;

// Loads a settings document through configs::loadSettingsFile (the file, else the embedded
// default of the same name) and checks it; the error names the file and the fault.
core::Result<nlohmann::json> loadSettingsDocument(const std::filesystem::path& path, std::string_view logTag,
                                                  const SettingsCheck& check);

// Parses and checks a settings document; the error names the file and the fault.
core::Result<nlohmann::json> decodeSettingsText(const std::filesystem::path& path, std::string_view text,
                                                const SettingsCheck& check);

// Why the file at path would not load: an error naming the file and the fault (its kind and
// position, never its content); no error when the file is missing or loads.
core::Status checkSettingsFileLoads(const std::filesystem::path& path, const SettingsCheck& check);

// Replaces the file with text, unless the file on disk does not load: then nothing is written and
// the error says why.
core::Status saveOverLoadableFile(const std::filesystem::path& path, const SettingsCheck& check, std::string_view text);

// Sets the text key in the document as it stands on disk, keeping every other key, value and the
// key order; a missing file is written as fullText. A file that does not load is left alone.
core::Status patchSettingsKey(const std::filesystem::path& path, const SettingsCheck& check, std::string_view key,
                              std::string_view value, std::string_view fullText);

}  // namespace orvanta::asr
