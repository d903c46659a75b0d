#pragma once
// Saving a recognition settings file without ever destroying one that did not load: a file that
// is there but cannot be read, does not parse or does not decode stays exactly as it is, and a
// save that only moves the region changes the region and nothing the operator wrote.
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace orvanta::asr {

// The keys no save writes: keys, endpoints, workspaces and models are either the operator's own
// (typed into the file, kept as they stand there) or delivered by the account server (never
// stored). A save sets the other keys in the document as it stands on disk.
inline constexpr std::string_view kKeysNeverSaved[] = {"api_key", "base_url", "workspace_id", "model"};

// The record as a file that does not exist yet is first written: without any of those keys' values.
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

// Sets each of keys to its value in encoded (removing it where encoded leaves it out) in the
// document as it stands on disk, keeping every other key, value and the key order; a missing file
// is written as fullText. A file that does not load is left alone. A key of kKeysNeverSaved is
// refused before anything is written.
core::Status patchSettingsKeys(const std::filesystem::path& path, const SettingsCheck& check,
                               const nlohmann::ordered_json& encoded, std::span<const std::string_view> keys,
                               std::string_view fullText);

}  // namespace orvanta::asr
